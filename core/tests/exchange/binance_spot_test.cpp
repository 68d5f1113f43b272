// The Binance spot client and its records against the Binance spot stand-in.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

#include "binance_fixture.h"
#include "exchange/binance_spot/orders.h"
#include "exchange/binance_spot/records.h"

namespace ht::binance_test::binance_spot_test {
namespace {

// Converts before dividing, so the fraction survives.
double to_double(testbed::Fixed v) { return static_cast<double>(v) / testbed::kOne; }

// Rounding comes before trimming: 0.123456789 becomes 0.12345679, and 0.000000001 rounds to
// 0.00000000 and is trimmed to "0". Only zeros behind the decimal point go, so 25000 keeps its
// own.
TEST(BinanceSpotNumbers, PrintEightDecimalsWithoutTrailingZerosAndFloorTheStopLimitToTheTick) {
  const std::pair<double, const char*> numbers[] = {
      {0.1, "0.1"},       {25000, "25000"},   {0.0015, "0.0015"},          {99.5, "99.5"},
      {0.000000001, "0"}, {42000.0, "42000"}, {0.123456789, "0.12345679"}, {1.2283, "1.2283"},
  };
  for (const auto& [value, text] : numbers) EXPECT_EQ(format_spot_number(value), text) << value;

  struct Stop {
    double stop;
    double tick;
    const char* limit;
  };
  // The limit lies 0.5 % below the stop and is cut down to the tick: 1.2345 * 0.995 = 1.2283275,
  // which gives 1.2283. The other rows land exactly on a tick (30000 gives 29850) and must not
  // lose one to floating-point error.
  for (const auto& s : {Stop{100, 0.01, "99.5"}, Stop{1.2345, 0.0001, "1.2283"},
                        Stop{30000, 0.01, "29850"}, Stop{29000, 0.01, "28855"}}) {
    EXPECT_EQ(format_spot_number(spot_stop_limit_price(s.stop, s.tick)), s.limit) << s.stop;
  }
}

// Gives the shared fixture a spot market and wraps the spot calls so that each test deals with a
// single Result.
class BinanceSpotTest : public StandInTest {
 protected:
  // The symbol is added before its price is set. Tests below depend on these start values: 100000
  // USDT is the base for the expected balances, and limit buys at 25000 rest because the mark is
  // 30000.
  void SetUp() override {
    StandInTest::SetUp();
    auto& b = testbed_.binance();
    b.add_symbol(Product::spot,
                 {"BTCUSDT", "BTC", "USDT", dec("0.01"), dec("0.00001"), dec("0.00001"), 0});
    spot().set_balance(kKey, "USDT", dec("100000"));
    spot_mark("30000");
  }

  testbed::Market& spot() { return testbed_.binance().market(Product::spot); }
  void spot_mark(const char* price) { spot().set_mark("BTCUSDT", dec(price)); }

  // Key and secret are those of the futures tests; only the base address changes, which sends the
  // requests to the spot market.
  VenueCredentials spot_credentials() {
    VenueCredentials c = credentials();
    c.rest_base = testbed_.binance().origin(Product::spot);
    return c;
  }

  // Side and type are passed on as given, so tests can use mixed case. An empty run() becomes an
  // error with a text of its own.
  Result<json::value> order(std::string side, std::string type, double qty,
                            std::optional<double> price, std::string id) {
    auto got = run(binance_spot_new_order(venue(), {spot_credentials(), "BTCUSDT", std::move(side),
                                                    std::move(type), qty, price, std::move(id)}));
    if (!got) return fail("test: no answer within the bound");
    return std::move(*got);
  }

  // The base is the id from which the legs' ids are formed with "-sl" and "-tp". The last argument
  // is the tick used to round the stop's limit price.
  Result<json::value> bracket(std::string base, double qty, std::optional<double> stop,
                              std::optional<double> take_profit) {
    auto got = run(binance_spot_place_bracket(
        venue(), {spot_credentials(), "BTCUSDT", std::move(base), qty, stop, take_profit, 0.01}));
    if (!got) return fail("test: no answer within the bound");
    return std::move(*got);
  }

  // Reads the orders back over the signed API and maps them with the code under test. No answer,
  // an error or a reply that is not an array also gives an empty vector.
  std::vector<OpenOrder> open_orders() {
    auto got = run(binance_signed_request(venue(), spot_credentials(), "GET", "/api/v3/openOrders",
                                          {{"symbol", std::string("BTCUSDT")}}));
    std::vector<OpenOrder> out;
    if (!got || !got->ok() || !(*got)->is_array()) return out;
    for (const auto& row : (*got)->get_array()) out.push_back(binance_spot_open_order_row(row));
    return out;
  }

  // An asset without an entry counts as an empty balance, so callers need no check of their own.
  testbed::Balance balance(const std::string& asset) {
    auto account = spot().account(kKey);
    auto it = account->balances.find(asset);
    return it == account->balances.end() ? testbed::Balance{} : it->second;
  }
};

// Covers one filled, one resting and three refused orders. The refusals come from two places: a
// missing price or a malformed id is caught by the client and has no status in its text, while a
// lack of balance is reported by the exchange.
TEST_F(BinanceSpotTest, OrdersUpperCaseSideAndTypeAndSendPriceOnlyWithALimit) {
  // A "market" order with a price: the stand-in refuses a price or a time in force on MARKET.
  auto bought = order("buy", "market", 0.01, 29000.0, "ht-spot-1");
  ASSERT_TRUE(bought.ok()) << bought.error();
  EXPECT_EQ(bought->at("side"), "BUY");
  EXPECT_EQ(bought->at("type"), "MARKET");
  EXPECT_EQ(bought->at("status"), "FILLED");
  ASSERT_TRUE(bought->at("fills").is_array());  // FULL reply
  EXPECT_EQ(bought->at("fills").as_array().size(), 1u);

  // 25000 is below the mark of 30000, so the buy rests. The reply writes price and quantity with
  // eight decimals, although the client sends numbers without trailing zeros.
  auto rested = order("buy", "limit", 0.0015, 25000.0, "ht-spot-2");
  ASSERT_TRUE(rested.ok()) << rested.error();
  EXPECT_EQ(rested->at("timeInForce"), "GTC");
  EXPECT_EQ(rested->at("price"), "25000.00000000");
  EXPECT_EQ(rested->at("origQty"), "0.00150000");

  // The mixed-case "Limit" must still be recognised as a limit order, or the missing price would
  // go unnoticed.
  auto refused = order("BUY", "Limit", 0.01, std::nullopt, "ht-spot-3");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "a LIMIT order needs a price");
  // The exchange's own refusal reads like a futures one.
  auto over = order("SELL", "MARKET", 5, std::nullopt, "ht-spot-4");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(),
            "binance 400 Bad Request: Account has insufficient balance for requested action. "
            "(code=Some(-2010))");
  // Checked before anything is sent.
  EXPECT_EQ(order("BUY", "MARKET", 0.01, std::nullopt, "ht spot").error(),
            "binance: a spot client order id is 1 to 36 characters of letters, digits, _ and -");
}

// Records what is sent for each combination of stop and take-profit. The peer's replies are empty
// objects because only the requests are judged.
TEST_F(BinanceSpotTest, SendsTheBracketShapesInTheirWireOrder) {
  RecordingPeer peer(runtime_.context(), kSecret);
  peer.answer("POST", "/api/v3/order", "{}");
  peer.answer("POST", "/api/v3/orderList/oco", "{}");
  VenueCredentials c = credentials();
  c.rest_base = peer.origin();
  // Only the two optional prices vary; base id, quantity and tick stay fixed, so differences
  // between the recorded requests come from the shape alone.
  auto place = [&](std::optional<double> stop, std::optional<double> tp) {
    auto got =
        run(binance_spot_place_bracket(venue(), {c, "BTCUSDT", "ht-b", 0.5, stop, tp, 0.01}));
    return got ? std::move(*got) : Result<json::value>(fail("no answer"));
  };
  // With neither price there is nothing to place: the result is a success holding null, and no
  // request goes out.
  auto none = place(std::nullopt, std::nullopt);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->is_null());
  EXPECT_TRUE(peer.seen().empty());

  ASSERT_TRUE(place(100.0, 120.0).ok());
  ASSERT_TRUE(place(100.0, std::nullopt).ok());
  ASSERT_TRUE(place(std::nullopt, 120.0).ok());
  const auto seen = peer.seen();
  // Guards the indexing below and shows that each bracket takes a single request, even the one
  // with two legs.
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& s : seen) EXPECT_TRUE(s.signature_valid) << s.path;
  EXPECT_EQ(seen[0].path, "/api/v3/orderList/oco");
  // For a sell, the take-profit is the leg above the market and the stop the leg below. The names
  // are compared as an ordered list, so a reordered parameter fails as much as a missing one.
  EXPECT_EQ(names(seen[0]),
            (std::vector<std::string>{"symbol", "side", "quantity", "aboveType", "abovePrice",
                                      "aboveClientOrderId", "belowType", "belowStopPrice",
                                      "belowPrice", "belowTimeInForce", "belowClientOrderId",
                                      "listClientOrderId", "timestamp", "signature"}));
  EXPECT_EQ(param(seen[0], "belowStopPrice"), "100");
  // 100 less 0.5 % is 99.5, already on the 0.01 tick.
  EXPECT_EQ(param(seen[0], "belowPrice"), "99.5");
  EXPECT_EQ(param(seen[0], "abovePrice"), "120");
  // Each leg gets the base id with its own suffix and the list keeps the plain base, so a leg can
  // be recognised later by its id.
  EXPECT_EQ(param(seen[0], "aboveClientOrderId"), "ht-b-tp");
  EXPECT_EQ(param(seen[0], "belowClientOrderId"), "ht-b-sl");
  EXPECT_EQ(param(seen[0], "listClientOrderId"), "ht-b");

  // A stop alone is a single order, yet it keeps the "-sl" suffix and carries both a trigger and a
  // limit price.
  EXPECT_EQ(names(seen[1]), (std::vector<std::string>{
                                "symbol", "side", "type", "quantity", "stopPrice", "price",
                                "timeInForce", "newClientOrderId", "timestamp", "signature"}));
  EXPECT_EQ(param(seen[1], "type"), "STOP_LOSS_LIMIT");
  EXPECT_EQ(param(seen[1], "newClientOrderId"), "ht-b-sl");

  // A take-profit alone is an ordinary limit order with the "-tp" suffix, so it has no stopPrice.
  EXPECT_EQ(names(seen[2]),
            (std::vector<std::string>{"symbol", "side", "type", "quantity", "newClientOrderId",
                                      "newOrderRespType", "timeInForce", "price", "timestamp",
                                      "signature"}));
  EXPECT_EQ(param(seen[2], "newClientOrderId"), "ht-b-tp");
  EXPECT_EQ(param(seen[2], "newOrderRespType"), "FULL");
}

TEST_F(BinanceSpotTest, AnOcoBracketRestsAsOneListAndItsStopSellsTheHolding) {
  ASSERT_TRUE(order("BUY", "MARKET", 0.01, std::nullopt, "ht-entry").ok());
  // Read after the buy and before the bracket, because resting sell orders lock coins and would
  // lower the free amount.
  const double held = to_double(balance("BTC").free);
  // The buy's fee comes off the coins bought, so less than 0.01 is free; the bracket offers
  // 0.00999 to stay within the holding.
  auto placed = bracket("ht-entry-0", 0.00999, 29000.0, 31000.0);
  ASSERT_TRUE(placed.ok()) << placed.error();
  EXPECT_EQ(placed->at("contingencyType"), "OCO");
  EXPECT_EQ(placed->at("listClientOrderId"), "ht-entry-0");

  auto rows = open_orders();
  ASSERT_EQ(rows.size(), 2u);
  // Keyed by client order id, so the checks do not depend on the order in which the exchange lists
  // the legs.
  std::map<std::string, OpenOrder> by_id;
  for (auto& r : rows) by_id[r.order_id] = r;
  // The stop leg shows as a LIMIT at its trigger, the take-profit at its limit price.
  EXPECT_EQ(by_id.at("ht-entry-0-sl").type, "LIMIT");
  EXPECT_DOUBLE_EQ(by_id.at("ht-entry-0-sl").price, 29000);
  EXPECT_DOUBLE_EQ(by_id.at("ht-entry-0-tp").price, 31000);
  EXPECT_EQ(by_id.at("ht-entry-0-tp").side, "SELL");
  EXPECT_DOUBLE_EQ(by_id.at("ht-entry-0-tp").qty, 0.00999);

  // The price falls through the stop: the stop-limit at 28855 sells and the list ends.
  spot_mark("28900");
  EXPECT_TRUE(open_orders().empty());
  // The holding falls by one leg's quantity only, so the take-profit ended without selling. The
  // tolerance absorbs the rounding of the subtraction in doubles.
  EXPECT_NEAR(to_double(balance("BTC").free), held - 0.00999, 1e-9);
}

// Each shape of exit, sent on a clock 7 s behind the exchange's (past the 5 s receive window):
// refused with -1021 at first, then placed on the exchange's time.
TEST_F(BinanceSpotTest, ExitsRefusedForADriftedClockArePlacedOnTheExchangesTime) {
  // Three brackets of 0.009 need 0.027 BTC together, and the two legs of the OCO share one
  // quantity, so 0.03 covers them even after the fee.
  ASSERT_TRUE(order("BUY", "MARKET", 0.03, std::nullopt, "ht-drift").ok());
  // Only the client gets this late clock; the exchange side stays on clock_, which creates the
  // drift.
  ManualClock behind(clock_.wall_ms() - 7'000);
  const VenueHttp http{http_, &behind, 5s};
  struct Case {
    const char* base;
    std::optional<double> stop;
    std::optional<double> take_profit;
  };
  const Case cases[] = {{"ht-drift-0", 29000.0, 31000.0},
                        {"ht-drift-1", 29000.0, std::nullopt},
                        {"ht-drift-2", std::nullopt, 31000.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    auto placed = run(binance_spot_place_bracket(
        http, {spot_credentials(), "BTCUSDT", c.base, 0.009, c.stop, c.take_profit, 0.01}));
    ASSERT_TRUE(placed && placed->ok()) << (placed ? placed->error() : "no answer");
  }
  // A set makes the comparison independent of listing order. Four ids are expected from three
  // brackets because the OCO has two legs.
  std::set<std::string> ids;
  for (const auto& row : open_orders()) ids.insert(row.order_id);
  EXPECT_EQ(ids, (std::set<std::string>{"ht-drift-0-sl", "ht-drift-0-tp", "ht-drift-1-sl",
                                        "ht-drift-2-tp"}));
}

// Both buys lie below the mark and so stay open to be cancelled.
TEST_F(BinanceSpotTest, CancelsByClientIdAndCancelAllWithNothingOpenIsSuccess) {
  ASSERT_TRUE(order("BUY", "LIMIT", 0.01, 25000.0, "ht-rest-1").ok());
  ASSERT_TRUE(order("BUY", "LIMIT", 0.01, 24000.0, "ht-rest-2").ok());
  auto one = run(binance_spot_cancel_order(venue(), spot_credentials(), "BTCUSDT", "ht-rest-1"));
  ASSERT_TRUE(one && one->ok()) << (one ? one->error() : "no answer");
  EXPECT_EQ((*one)->at("status"), "CANCELED");
  // Cancelling it again is Binance's -2011, passed on.
  auto again = run(binance_spot_cancel_order(venue(), spot_credentials(), "BTCUSDT", "ht-rest-1"));
  ASSERT_TRUE(again && !again->ok());
  // Looks only for the code, so the wording of the exchange's message may differ.
  EXPECT_NE(again->error().find("(code=Some(-2011))"), std::string::npos) << again->error();

  auto all = run(binance_spot_cancel_all(venue(), spot_credentials(), "BTCUSDT"));
  ASSERT_TRUE(all && all->ok());
  ASSERT_TRUE((*all)->is_array());
  // Only ht-rest-2 is left, since ht-rest-1 was cancelled on its own above.
  EXPECT_EQ((*all)->as_array().size(), 1u);
  auto nothing = run(binance_spot_cancel_all(venue(), spot_credentials(), "BTCUSDT"));
  ASSERT_TRUE(nothing && nothing->ok()) << (nothing ? nothing->error() : "no answer");
  // Null marks the case in which there was nothing to cancel, as opposed to an array of cancelled
  // orders.
  EXPECT_TRUE((*nothing)->is_null());
  // Both the lower-case letters and the slash break the rule for symbols.
  EXPECT_EQ(run(binance_spot_cancel_all(venue(), spot_credentials(), "btc/usdt"))->error(),
            "binance: a symbol is upper-case letters and digits only");
}

TEST_F(BinanceSpotTest, ReadsTheBalanceOfOneAsset) {
  // The resting buy locks 0.1 * 25000 = 2500 USDT, which leaves 97500 of the 100000 free.
  ASSERT_TRUE(order("BUY", "LIMIT", 0.1, 25000.0, "ht-lock").ok());
  auto usdt = run(binance_spot_account(venue(), spot_credentials(), "USDT"));
  ASSERT_TRUE(usdt && usdt->ok()) << (usdt ? usdt->error() : "no answer");
  EXPECT_DOUBLE_EQ((*usdt)->free, 97500);
  EXPECT_DOUBLE_EQ((*usdt)->locked, 2500);
  // Not held (and omitted as zero), or named in another case: 0 and 0.
  for (const char* asset : {"ETH", "usdt"}) {
    // An asset that is not listed is a success with zero amounts, not an error; the match is
    // case-sensitive, so "usdt" misses the USDT entry.
    auto none = run(binance_spot_account(venue(), spot_credentials(), asset));
    ASSERT_TRUE(none && none->ok());
    EXPECT_EQ((*none)->free, 0);
    EXPECT_EQ((*none)->locked, 0);
  }
}

TEST_F(BinanceSpotTest, ClosedTradesFromTheAccountsFillsAtTheRunningAverageCost) {
  // The buys' fees come off the coins bought: a little more is held so the sell of 2 is covered.
  spot().set_balance(kKey, "BTC", dec("0.002"));
  spot_mark("100");
  ASSERT_TRUE(order("BUY", "MARKET", 1, std::nullopt, "ht-b1").ok());
  // Taken before the clock moves on, so it equals the time of the first fill and can be compared
  // with open_time.
  const std::int64_t first_buy = clock_.wall_ms();
  clock_.advance(1s);
  spot_mark("110");
  ASSERT_TRUE(order("BUY", "MARKET", 1, std::nullopt, "ht-b2").ok());
  clock_.advance(1s);
  // The clock does not move between here and the sell, so the sell's time equals the start and
  // must still count. The two buys are earlier and only supply the cost.
  const std::int64_t start = clock_.wall_ms();
  spot_mark("120");
  auto sold = order("SELL", "MARKET", 2, std::nullopt, "ht-s1");
  ASSERT_TRUE(sold.ok()) << sold.error();

  auto trades = run(
      binance_signed_request(venue(), spot_credentials(), "GET", "/api/v3/myTrades",
                             {{"symbol", std::string("BTCUSDT")}, {"limit", std::string("1000")}}));
  ASSERT_TRUE(trades && trades->ok() && (*trades)->is_array());
  const auto& array = (*trades)->as_array();
  const auto rows = binance_spot_trade_rows({array.data(), array.size()});
  // Two buys and one sell, one fill each. The 0.002 BTC set by hand has no fill, so it plays no
  // part in the average.
  ASSERT_EQ(rows.size(), 3u);
  const auto closed = binance_spot_closed_trades("BTCUSDT", rows, start);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].ext_id, fmt::format("spot-{}", sold->at("orderId").as_int64()));
  EXPECT_EQ(closed[0].side, "LONG");
  // The cost is (100 + 110) / 2 = 105, and the profit is (120 - 105) * 2 = 30 with no fee taken
  // off. The position opens at the first buy, not the latest.
  EXPECT_DOUBLE_EQ(closed[0].entry, 105);
  EXPECT_DOUBLE_EQ(closed[0].exit, 120);
  EXPECT_DOUBLE_EQ(closed[0].qty, 2);
  EXPECT_DOUBLE_EQ(closed[0].pnl_usd, 30);
  EXPECT_EQ(closed[0].open_time, first_buy);
}

// A myTrades row as Binance writes it.
json::value fill(std::int64_t time, std::int64_t order, const char* price, const char* qty,
                 bool buyer) {
  // Price and quantity are strings, as in the exchange's JSON, so the parser's conversion from
  // text is exercised too.
  return json::object{{"time", time}, {"orderId", order}, {"price", price},
                      {"qty", qty},   {"isBuyer", buyer}, {"commission", "0"}};
}

std::vector<SpotTradeRow> rows_of(const json::array& array) {
  // Passes a pointer and a length over the array's elements, so the array must live until the call
  // returns.
  return binance_spot_trade_rows({array.data(), array.size()});
}

TEST(BinanceSpotRecords, MergesFillsOfOneSellWhileItsRecordIsTheLast) {
  // The start is 5, so the buys at 1 and 2 give an average cost of 105 and the fills at 10 and 11,
  // which share order 7, form one record.
  const json::array merged{fill(1, 1, "100", "1", true), fill(2, 2, "110", "1", true),
                           fill(10, 7, "120", "1", false), fill(11, 7, "121", "1", false)};
  auto one = binance_spot_closed_trades("BTCUSDT", rows_of(merged), 5);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_DOUBLE_EQ(one[0].qty, 2);
  // The exit is weighted by quantity, (120 + 121) / 2 = 120.5, and the profits add up: 15 + 16 =
  // 31. The close time moves to the last merged fill.
  EXPECT_DOUBLE_EQ(one[0].exit, 120.5);
  EXPECT_DOUBLE_EQ(one[0].pnl_usd, 31);
  EXPECT_EQ(one[0].close_time, 11);

  // Another sell's fill in between: the first order's later fill starts a second record.
  const json::array split{fill(1, 1, "100", "3", true), fill(10, 7, "120", "1", false),
                          fill(11, 8, "130", "1", false), fill(12, 7, "121", "1", false)};
  auto three = binance_spot_closed_trades("BTCUSDT", rows_of(split), 5);
  ASSERT_EQ(three.size(), 3u);
  // The first and third records carry the same ext_id, so the id alone does not identify a record.
  EXPECT_EQ(three[0].ext_id, "spot-7");
  EXPECT_EQ(three[1].ext_id, "spot-8");
  EXPECT_EQ(three[2].ext_id, "spot-7");
}

// In "reset" the entry must be 200 and not the 150 that averaging both buys would give. In
// "partial" one of two coins is left when a sell of 5 arrives, and the record is capped at that 1.
TEST(BinanceSpotRecords, EarlierSellsLowerTheHoldingAndUnusableRowsAreDropped) {
  const struct {
    const char* name;
    json::array rows;
    // Zero means that no record is expected; entry and qty are then not looked at.
    std::size_t records;
    double entry;
    double qty;
  } cases[] = {
      // Sold out before the start: the average cost starts again from the next buy.
      {"reset",
       {fill(1, 1, "100", "1", true), fill(2, 2, "150", "1", false), fill(3, 3, "200", "1", true),
        fill(10, 4, "210", "1", false)},
       1,
       200,
       1},
      // Half sold before the start: the rest keeps its cost.
      {"partial",
       {fill(1, 1, "100", "2", true), fill(2, 2, "150", "1", false),
        fill(10, 4, "210", "5", false)},
       1,
       100,
       1},
      {"a sell with nothing held", {fill(10, 4, "210", "1", false)}, 0, 0, 0},
      // qty "0", no qty and no price are dropped; rows come out in time order.
      {"unusable and unsorted",
       {fill(10, 4, "210", "1", false), fill(1, 1, "100", "1", true), fill(2, 9, "100", "0", true),
        json::object{{"time", 3}, {"price", "1"}, {"isBuyer", true}},
        json::object{{"time", 4}, {"qty", "1"}, {"isBuyer", true}}},
       1,
       100,
       1},
  };
  for (const auto& c : cases) {
    auto rows = rows_of(c.rows);
    auto closed = binance_spot_closed_trades("BTCUSDT", rows, 5);
    ASSERT_EQ(closed.size(), c.records) << c.name;
    // With no records there is no closed[0] to read.
    if (c.records == 0) continue;
    EXPECT_DOUBLE_EQ(closed[0].entry, c.entry) << c.name;
    EXPECT_DOUBLE_EQ(closed[0].qty, c.qty) << c.name;
  }
  // Two rows share time 5 and come as orders 2 and 1. The expected result keeps that sequence
  // behind the row of time 1, so the sort must be stable and must not break ties by order id.
  const json::array same_time{fill(5, 2, "1", "1", true), fill(5, 1, "2", "1", true),
                              fill(1, 3, "3", "1", true)};
  auto sorted = rows_of(same_time);
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(sorted[0].order_id, 3);
  EXPECT_EQ(sorted[1].order_id, 2);
  EXPECT_EQ(sorted[2].order_id, 1);
}

TEST(BinanceSpotRecords, MapsAnOpenOrderRow) {
  // A stop row is shown by its trigger: the price comes from stopPrice, 95.5, and not from the
  // limit of 95, and the type is reduced to LIMIT. The quantity is the original one, with the
  // filled part kept separately.
  auto stop = binance_spot_open_order_row(json::parse(
      R"({"symbol":"BTCUSDT","clientOrderId":"ht-1-sl","side":"SELL","type":"STOP_LOSS_LIMIT",
          "price":"95.00000000","stopPrice":"95.50000000","origQty":"0.5","executedQty":"0.1",
          "status":"NEW","time":1700000000000})"));
  EXPECT_EQ(stop.order_id, "ht-1-sl");
  EXPECT_EQ(stop.type, "LIMIT");
  EXPECT_DOUBLE_EQ(stop.price, 95.5);
  EXPECT_DOUBLE_EQ(stop.qty, 0.5);
  EXPECT_DOUBLE_EQ(stop.filled_qty, 0.1);
  EXPECT_EQ(stop.status, "NEW");
  EXPECT_EQ(stop.created_at, 1700000000000);
  // Fields missing from the row fall back to defaults, such as an empty order id.
  auto market = binance_spot_open_order_row(json::parse(R"({"type":"MARKET","price":7})"));
  EXPECT_EQ(market.type, "MARKET");
  EXPECT_DOUBLE_EQ(market.price, 7);  // a JSON number reads as well
  EXPECT_EQ(market.order_id, "");
  // Even a value that is not an object gives a row, with LIMIT as the default type.
  EXPECT_EQ(binance_spot_open_order_row(json::value(nullptr)).type, "LIMIT");
}

}  // namespace
}  // namespace ht::binance_test::binance_spot_test
