// The Bitget client: its signature and reply check, its wire form on a recording peer, and its
// operations against the Bitget stand-in.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "binance_fixture.h"
#include "exchange/bitget/endpoints.h"
#include "exchange/bitget/rest.h"
#include "venue_peer.h"

namespace ht::binance_test::bitget_test {
namespace {

using venue_test::done;

constexpr const char* kBitgetKey = "bitget-test-key";
constexpr const char* kBitgetSecret = "bitget-test-secret";
constexpr const char* kBitgetPass = "bitget-pass";

// The parsed body decides before the HTTP status does: a 500 whose code is the text "00000"
// passes, while a 200 whose code is the number 0 fails and is reported with "?" for its code.
TEST(BitgetReplyCheck, SucceedsOnlyOnTheTextCodeFiveZeros) {
  struct Case {
    int status;
    std::string body;
    const char* error;  // empty: success
  };
  // An empty msg stays empty after the colon, but a missing msg becomes "unknown error". When the
  // body is blank or not JSON, the error text is built from the HTTP status instead; "\r\n" counts
  // as blank, and "<html>" is quoted in the message.
  const Case cases[] = {
      {200, R"({"code":"00000","msg":"success","data":{}})", ""},
      {500, R"({"code":"00000","msg":"success"})", ""},
      {400, R"({"code":"40037","msg":""})", "bitget 40037: "},
      {200, R"({"code":0,"msg":"zero as a number"})", "bitget ?: zero as a number"},
      {200, R"({"code":"40009"})", "bitget 40009: unknown error"},
      {401, "",
       "bitget HTTP 401 Unauthorized: key rejected (wrong key/passphrase, or IP not "
       "whitelisted)"},
      {429, "\r\n", "bitget HTTP 429: too many requests"},
      {502, "<html>", "bitget HTTP 502 Bad Gateway: response is not JSON (<html>)"},
  };
  for (const auto& c : cases) {
    auto got = bitget_check_response({c.status, "", {}, c.body});
    if (*c.error == '\0') {
      EXPECT_TRUE(got.ok()) << c.body;
    } else {
      // ASSERT ends the whole test here, not just this case, because the next line reads an error
      // that a successful result would not hold.
      ASSERT_FALSE(got.ok()) << c.body;
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

class BitgetTest : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    auto& b = testbed_.bitget();
    b.add_account({kBitgetKey, kBitgetSecret, kBitgetPass, dec("10000")});
    // Both names get the same rules and the same mark of 30000. Demo credentials trade under
    // SBTCSUSDT, so without the second entry the demo test would have no symbol to trade.
    for (const char* symbol : {"BTCUSDT", "SBTCSUSDT"}) {
      b.add_symbol({symbol, "BTC", "USDT", dec("0.1"), dec("0.001"), dec("0.001"), 0});
      b.market().set_mark(symbol, dec("30000"));
    }
    // The origin is read after the overrides are applied; taken earlier, it would be the default
    // address and not the one the testbed serves.
    auto table = EndpointTable::defaults();
    ASSERT_TRUE(table.apply_overrides(testbed_.endpoints_json()).ok());
    bitget_base_ = table.origin(endpoint::bitget_rest);
  }

  // Moves the mark of the live symbol alone; SBTCSUSDT stays at the 30000 set in SetUp.
  void bitget_mark(const char* price) {
    testbed_.bitget().market().set_mark("BTCUSDT", dec(price));
  }

  VenueCredentials bitget(std::string base = {}, bool demo = false) const {
    VenueCredentials c;
    c.api_key = kBitgetKey;
    c.api_secret = kBitgetSecret;
    c.passphrase = kBitgetPass;
    c.rest_base = base.empty() ? bitget_base_ : base;
    c.demo = demo;
    return c;
  }

  // Sets just what every order here needs. Price, stop, target, reduce_only and position_mode keep
  // the defaults of BitgetOrder until a test sets them. The symbol is the live name even for demo
  // orders, since the client translates it.
  static BitgetOrder order(const char* side, const char* type, double size, const char* id) {
    BitgetOrder o;
    o.symbol = "BTCUSDT";
    o.side = side;
    o.order_type = type;
    o.size = size;
    o.client_oid = id;
    return o;
  }

  // The position's live stop and target plans as Bitget lists them; with `hold_side`, only the
  // plans naming the position so.
  std::vector<std::pair<std::string, std::string>> plans(bool demo = false,
                                                         std::string_view hold_side = {}) {
    // This goes through the raw request call, so the demo symbol and product type are spelt out
    // here.
    auto reply = done(run(
        bitget_request(venue(), bitget({}, demo), "GET", "/api/v2/mix/order/orders-plan-pending",
                       demo ? "symbol=SBTCSUSDT&productType=SUSDT-FUTURES&planType=profit_loss"
                            : "symbol=BTCUSDT&productType=USDT-FUTURES&planType=profit_loss",
                       "")));
    // A fatal assertion cannot be used in a function that returns a value. A failed reply is
    // therefore recorded as a test failure, and the caller gets an empty list.
    EXPECT_TRUE(reply.ok()) << reply.error();
    std::vector<std::pair<std::string, std::string>> out;
    if (!reply) return out;
    const auto& list = reply->at("data").at("entrustedList");
    // An entrustedList that is not an array is read as no plans.
    if (!list.is_array()) return out;
    for (const auto& p : list.as_array()) {
      if (!hold_side.empty() && p.at("holdSide").as_string() != hold_side) continue;
      out.emplace_back(p.at("planType").as_string(), p.at("triggerPrice").as_string());
    }
    // Sorting by plan type, then by price text, makes the result independent of the order in the
    // reply: "pos_loss" comes before "pos_profit" in each expected list.
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string bitget_base_;
};

// The peer gives the same successful reply with empty data to each request, so the test looks at
// what was sent rather than at what came back.
TEST_F(BitgetTest, SignsPathQueryAndBodyAndSendsTheDemoNames) {
  venue_test::JsonPeer peer(runtime_.context(), R"({"code":"00000","data":{}})");
  // The mode cache lives for the process: a mode an earlier peer on the same port left must not
  // change the bodies.
  bitget_note_position_mode(bitget(peer.origin(), true), BitgetPositionMode::one_way);
  // The mode is noted for the live credentials as well as the demo ones, because one order goes
  // out with each.
  bitget_note_position_mode(bitget(peer.origin()), BitgetPositionMode::one_way);
  BitgetOrder entry = order("buy", "limit", 0.01, "ht-1");
  entry.price = 65000;
  entry.take_profit = 70000;
  ASSERT_TRUE(done(run(bitget_place_order(venue(), bitget(peer.origin(), true), entry))).ok());
  BitgetOrder close = order("sell", "market", 0.5, "ht-2");
  close.reduce_only = true;
  ASSERT_TRUE(done(run(bitget_place_order(venue(), bitget(peer.origin()), close))).ok());
  // The empty data object holds no balance, so the call fails after its request has gone out; that
  // request is examined below as seen[2].
  ASSERT_FALSE(done(run(bitget_available_balance(venue(), bitget(peer.origin())))).ok());
  ASSERT_TRUE(done(run(bitget_request(venue(), bitget(peer.origin()), "GET", "/api/v2/public/time",
                                      "", "")))
                  .ok());

  const auto seen = peer.seen();
  // Exactly four requests also shows that no order led to an extra read of the position mode, not
  // even the reduce-only close, because one-way was already noted.
  ASSERT_EQ(seen.size(), 4u);
  // The keys are in alphabetical order and the numbers go out as text without trailing zeros, so
  // 65000 becomes "65000". The unset stop loss leaves no key behind. BTCUSDT turns into SBTCSUSDT,
  // and the margin coin and product type change with it.
  EXPECT_EQ(
      seen[0].body,
      R"({"clientOid":"ht-1","marginCoin":"SUSDT","marginMode":"crossed","orderType":"limit",)"
      R"("presetStopSurplusPrice":"70000","price":"65000","productType":"SUSDT-FUTURES",)"
      R"("side":"buy","size":"0.01","symbol":"SBTCSUSDT"})");
  // A market order carries no price key, and reduceOnly appears because the order asked for it;
  // the opening order above has no such key.
  EXPECT_EQ(
      seen[1].body,
      R"({"clientOid":"ht-2","marginCoin":"USDT","marginMode":"crossed","orderType":"market",)"
      R"("productType":"USDT-FUTURES","reduceOnly":"YES","side":"sell","size":"0.5",)"
      R"("symbol":"BTCUSDT"})");
  // The clock has not been advanced in this test, so each request is stamped with kStart.
  const std::string ts = std::to_string(kStart);
  // Demo keys send exactly the headers live keys send.
  EXPECT_EQ(venue_test::headers_of(seen[0], {"ACCESS-", "Content-Type", "paptrading"}),
            (std::vector<std::pair<std::string, std::string>>{
                {"ACCESS-KEY", kBitgetKey},
                {"ACCESS-SIGN",
                 venue_test::openssl_hmac(
                     kBitgetSecret, ts + "POST/api/v2/mix/order/place-order" + seen[0].body, true)},
                {"ACCESS-TIMESTAMP", ts},
                {"ACCESS-PASSPHRASE", kBitgetPass},
                {"Content-Type", "application/json"}}));
  EXPECT_EQ(seen[2].target,
            "/api/v2/mix/account/account?symbol=BTCUSDT&productType=USDT-FUTURES&marginCoin=USDT");
  // For a GET the signed text ends with the target exactly as sent, "?" and query included;
  // signing the path alone would give another value.
  EXPECT_EQ(venue_test::headers_of(seen[2], {"ACCESS-SIGN"}).at(0).second,
            venue_test::openssl_hmac(kBitgetSecret, ts + "GET" + seen[2].target, true));
  // An empty query: no "?" in the URL or in the signed text.
  EXPECT_EQ(seen[3].target, "/api/v2/public/time");
  EXPECT_EQ(venue_test::headers_of(seen[3], {"ACCESS-SIGN"}).at(0).second,
            venue_test::openssl_hmac(kBitgetSecret, ts + "GET/api/v2/public/time", true));
}

// The peer answers by route: two position rows, a leverage that the test changes midway, and a
// refusal for each stop or target placement.
TEST_F(BitgetTest, FoldsRowsReadsLeverageAndStopsAtARefusedStopLoss) {
  venue_test::JsonPeer peer(runtime_.context(), "");
  // The answer function captures this by reference, so a later assignment changes the next reply
  // without installing a new function.
  std::string leverage = "12.5";
  peer.answer([&](const venue_test::JsonPeer::Seen& s) {
    json::value data = json::object{};
    std::string code = "00000";
    if (s.target.starts_with("/api/v2/mix/position/single-position")) {
      data = json::array{json::object{{"holdSide", "long"},
                                      {"posMode", "hedge_mode"},
                                      {"total", "1"},
                                      {"openPriceAvg", "100"},
                                      {"liquidationPrice", "50"},
                                      {"unrealizedPL", "2"}},
                         json::object{{"holdSide", "short"},
                                      {"posMode", "hedge_mode"},
                                      {"total", "3"},
                                      {"openPriceAvg", "110"},
                                      {"liquidationPrice", "150"},
                                      {"unrealizedPL", "-1"}}};
    } else if (s.target.starts_with("/api/v2/mix/account/account")) {
      data = json::object{{"crossedMarginLeverage", leverage}};
    } else if (s.target == "/api/v2/mix/order/place-tpsl-order") {
      code = "40915";
    }
    // The code alone decides success, so "refused" can stand as the msg of the successful replies
    // too.
    return net::ServerResponse{
        200,
        "application/json",
        {},
        json::serialize(json::object{{"code", code}, {"msg", "refused"}, {"data", data}})};
  });
  auto position = done(run(bitget_single_position(venue(), bitget(peer.origin()), "BTCUSDT")));
  ASSERT_TRUE(position.ok()) << position.error();
  // The rows fold into one net position: 1 long less 3 short is -2. Entry 110 and liquidation
  // price 150 are those of the short row, the larger side, and the unrealized results add up, 2 -
  // 1 = 1.
  EXPECT_DOUBLE_EQ(position->frame.size, -2);
  EXPECT_DOUBLE_EQ(position->frame.entry, 110);
  EXPECT_DOUBLE_EQ(position->frame.liq_price, 150);
  EXPECT_DOUBLE_EQ(position->frame.unrealized_pnl, 1);
  EXPECT_EQ(position->mode, BitgetPositionMode::hedge);

  // Bitget's leverage arrives as text and may have a fraction; 12.5 becomes 13 and is not cut to
  // 12.
  EXPECT_EQ(*done(run(bitget_get_leverage(venue(), bitget(peer.origin()), "BTCUSDT"))), 13u);
  // A leverage of zero is treated as missing data and gives an error, so a caller does not get 0
  // to size or divide with.
  leverage = "0";
  EXPECT_EQ(done(run(bitget_get_leverage(venue(), bitget(peer.origin()), "BTCUSDT"))).error(),
            "bitget: no leverage data");

  // For the net short, a stop at 120 and a target at 90 lie on the proper sides of the entry. Both
  // are given so that the count below can show the target was held back once the stop was refused.
  auto moved = done(run(bitget_move_stop(venue(), bitget(peer.origin()), "BTCUSDT", 120.0, 90.0)));
  EXPECT_EQ(moved.error(), "bitget 40915: refused");
  int placed = 0;
  for (const auto& s : peer.seen()) {
    if (s.target == "/api/v2/mix/order/place-tpsl-order") {
      ++placed;
      // The net position is short, and a hedge-mode account names it "short".
      EXPECT_EQ(json::parse(s.body).at("holdSide"), "short");
      EXPECT_EQ(json::parse(s.body).at("planType"), "pos_loss");
    }
  }
  EXPECT_EQ(placed, 1);  // no take-profit after the refused stop-loss
}

TEST_F(BitgetTest, TradesAPositionAndMovingItsStopLeavesExactlyOneStop) {
  BitgetOrder entry = order("buy", "market", 0.01, "ht-entry-1");
  entry.stop_loss = 29000;
  entry.take_profit = 31000;
  auto placed = done(run(bitget_place_order(venue(), bitget(), entry)));
  ASSERT_TRUE(placed.ok()) << placed.error();
  EXPECT_EQ(placed->at("data").at("clientOid"), "ht-entry-1");
  auto position = done(run(bitget_single_position(venue(), bitget(), "BTCUSDT")));
  ASSERT_TRUE(position.ok()) << position.error();
  EXPECT_DOUBLE_EQ(position->frame.size, 0.01);
  EXPECT_DOUBLE_EQ(position->frame.entry, 30000);
  EXPECT_EQ(position->mode, BitgetPositionMode::one_way);
  EXPECT_EQ(plans(), (std::vector<std::pair<std::string, std::string>>{{"pos_loss", "29000"},
                                                                       {"pos_profit", "31000"}}));

  // A missing target means "leave it as it is": the stop goes from 29000 to 29500 and the target
  // stays at 31000. A second pos_loss row would mean the old stop was left beside the new one.
  auto moved = done(run(bitget_move_stop(venue(), bitget(), "BTCUSDT", 29500.0, std::nullopt)));
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(plans(), (std::vector<std::pair<std::string, std::string>>{{"pos_loss", "29500"},
                                                                       {"pos_profit", "31000"}}));
  // A long cannot have its stop at 30500 while the mark is 30000. After the refusal the old stop
  // must still stand, or the position would be left without one, and the 32000 target must not
  // have been applied.
  auto refused = done(run(bitget_move_stop(venue(), bitget(), "BTCUSDT", 30500.0, 32000.0)));
  EXPECT_EQ(refused.error(),
            "bitget 40915: The stop loss price must be lower than the current price");
  EXPECT_EQ(plans(), (std::vector<std::pair<std::string, std::string>>{{"pos_loss", "29500"},
                                                                       {"pos_profit", "31000"}}));
  // With neither price given, the call still succeeds and yields a JSON object.
  EXPECT_TRUE(done(run(bitget_move_stop(venue(), bitget(), "BTCUSDT", std::nullopt, std::nullopt)))
                  ->is_object());

  // A buy limit at 25000, far below the mark of 30000, does not fill, so there is an open order to
  // list and cancel.
  BitgetOrder rest = order("buy", "limit", 0.002, "ht-rest-1");
  rest.price = 25000;
  ASSERT_TRUE(done(run(bitget_place_order(venue(), bitget(), rest))).ok());
  auto orders = done(run(bitget_open_orders(venue(), bitget(), "BTCUSDT")));
  ASSERT_TRUE(orders.ok());
  ASSERT_EQ(orders->size(), 1u);
  // The listed order_id is the client order id, which is the same value the cancel call takes.
  EXPECT_EQ(orders->at(0).order_id, "ht-rest-1");
  EXPECT_DOUBLE_EQ(orders->at(0).price, 25000);
  ASSERT_TRUE(done(run(bitget_cancel_order(venue(), bitget(), "BTCUSDT", "ht-rest-1"))).ok());
  // Cancelling twice is not smoothed over: the second attempt returns the exchange's own refusal
  // to the caller.
  EXPECT_EQ(done(run(bitget_cancel_order(venue(), bitget(), "BTCUSDT", "ht-rest-1"))).error(),
            "bitget 40768: Order does not exist");
  EXPECT_TRUE(done(run(bitget_open_orders(venue(), bitget(), "BTCUSDT")))->empty());

  ASSERT_TRUE(done(run(bitget_set_leverage(venue(), bitget(), "BTCUSDT", 10))).ok());
  EXPECT_EQ(*done(run(bitget_get_leverage(venue(), bitget(), "BTCUSDT"))), 10u);
  auto available = done(run(bitget_available_balance(venue(), bitget())));
  ASSERT_TRUE(available.ok()) << available.error();
  // The balance falls by the entry's fee alone: 0.01 * 30000 * 0.0006 = 0.18, which leaves
  // 9999.82. The margin held by the open position is not taken off this figure.
  EXPECT_NEAR(*available, 10000 - 0.01 * 30000 * 0.0006, 1e-9);

  // The clock moves on so that the close falls later than the opening at kStart; the ext_id
  // checked below is built from the opening time.
  clock_.advance(1s);
  bitget_mark("30500");
  auto flat = done(run(bitget_flatten(venue(), bitget(), "BTCUSDT")));
  ASSERT_TRUE(flat.ok()) << flat.error();
  EXPECT_EQ(flat->size(), 2u);
  EXPECT_EQ(done(run(bitget_single_position(venue(), bitget(), "BTCUSDT")))->frame.size, 0);
  // With no position there is no side to attach a stop to, so the move fails with the client's own
  // message, which has no Bitget code.
  EXPECT_EQ(done(run(bitget_move_stop(venue(), bitget(), "BTCUSDT", 1.0, std::nullopt))).error(),
            "bitget: no open position to move the stop on");
  // Nothing left to close: "No position to close" is success.
  auto again = done(run(bitget_flatten(venue(), bitget(), "BTCUSDT")));
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->size(), 1u);

  // kStart is in milliseconds and 86'400'000 is one day, so taking off the remainder gives
  // midnight UTC of the starting day as the beginning of the range.
  auto closed = done(run(bitget_closed_positions(venue(), bitget(), kStart - kStart % 86'400'000)));
  ASSERT_TRUE(closed.ok()) << closed.error();
  ASSERT_EQ(closed->size(), 1u);
  EXPECT_EQ(closed->at(0).ext_id, fmt::format("bitget_BTCUSDT_{}", kStart));
  EXPECT_DOUBLE_EQ(closed->at(0).qty, 0.01);
  EXPECT_DOUBLE_EQ(closed->at(0).exit, 30500);
  EXPECT_EQ(closed->at(0).side, "LONG");
}

// A plan names the position "buy"/"sell" in one-way mode and "long"/"short" in hedge mode; the
// stand-in refuses the other spelling, so the stop is placed only when the mode is read right.
TEST_F(BitgetTest, MovesTheStopInTheAccountsPositionMode) {
  // A failed read yields the error text in place of the mode, so the comparison that follows fails
  // and prints the reason.
  const auto account_mode = [&] {
    auto reply =
        done(run(bitget_request(venue(), bitget(), "GET", "/api/v2/mix/account/account",
                                "symbol=BTCUSDT&productType=USDT-FUTURES&marginCoin=USDT", "")));
    return reply ? std::string(reply->at("data").at("posMode").as_string()) : reply.error();
  };
  const auto take = [&](testbed::Side side) {
    testbed::NewOrder n;
    n.account = kBitgetKey;
    n.symbol = "BTCUSDT";
    n.side = side;
    n.qty = dec("0.01");
    ASSERT_TRUE(testbed_.bitget().market().place(n).ok());
  };
  // A new account trades one-way.
  EXPECT_EQ(account_mode(), "one_way_mode");
  take(testbed::Side::buy);
  auto moved = done(run(bitget_move_stop(venue(), bitget(), "BTCUSDT", 29000.0, std::nullopt)));
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(plans(), (std::vector<std::pair<std::string, std::string>>{{"pos_loss", "29000"}}));
  // The long is closed first, so the mode is switched on a flat account and the short below is a
  // position of its own.
  ASSERT_TRUE(done(run(bitget_flatten(venue(), bitget(), "BTCUSDT"))).ok());

  auto set =
      done(run(bitget_request(venue(), bitget(), "POST", "/api/v2/mix/account/set-position-mode",
                              "", R"({"posMode":"hedge_mode","productType":"USDT-FUTURES"})")));
  ASSERT_TRUE(set.ok()) << set.error();
  EXPECT_EQ(account_mode(), "hedge_mode");
  take(testbed::Side::sell);
  // For a short the stop lies above the mark and the target below it, so 31000 and 29000 change
  // places compared with a long.
  moved = done(run(bitget_move_stop(venue(), bitget(), "BTCUSDT", 31000.0, 29000.0)));
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(plans(), (std::vector<std::pair<std::string, std::string>>{{"pos_loss", "31000"},
                                                                       {"pos_profit", "29000"}}));
}

// One-way orders trade their own side, a close with reduceOnly; hedge orders carry tradeSide and
// name the position's side, so the close of a long is a "buy". The mode is learnt from the cache
// or from a refusal, except before a close in hedge form: a one-way account would take that close
// as an order adding to the position, so the mode is read for it.
TEST_F(BitgetTest, SendsEachOrderInTheAccountsPositionMode) {
  venue_test::JsonPeer peer(runtime_.context(), "");
  // The peer plays an account in this mode. Each case sets it apart from what the client has
  // cached, which is how the two are made to disagree.
  std::string mode = "hedge_mode";
  bool account_fails = false;
  peer.answer([&](const venue_test::JsonPeer::Seen& s) {
    json::object reply{{"code", "00000"}, {"msg", "success"}, {"data", json::object{}}};
    if (s.target.starts_with("/api/v2/mix/account/account")) {
      reply["data"] = json::object{{"posMode", mode}};
      if (account_fails) reply = {{"code", "40010"}, {"msg", "Request timed out"}};
    } else if (s.target == "/api/v2/mix/order/place-order") {
      // In one-way mode the peer accepts any order, even one in hedge form. A wrongly shaped close
      // would thus succeed here, and the recorded requests are what reveal it.
      const auto body = json::parse(s.body).as_object();
      // "ht-held" stands for a refusal that no mode cures.
      if ((mode == "hedge_mode" && !body.contains("tradeSide")) ||
          body.at("clientOid") == "ht-held") {
        reply = {{"code", "40774"}, {"msg", "unilateral position type"}};
      }
    }
    return net::ServerResponse{200, "application/json", {}, json::serialize(reply)};
  });
  // One set of credentials serves the whole test, so the cached mode carries over from each order
  // to the next.
  const auto credentials = bitget(peer.origin());
  bitget_note_position_mode(credentials, BitgetPositionMode::one_way);

  // The wire column lists the expected requests in order, with "-" for a key that is absent from
  // the body.
  struct Case {
    const char* what;
    const char* account_mode;
    const char* side;
    bool close;
    std::optional<BitgetPositionMode> read_by_caller;
    std::vector<std::string> wire;  // "read" for the account reply
    const char* error;              // empty: success
  };
  // The order of the cases matters, since each starts with the mode the one before left in the
  // cache. The first begins with one-way and learns hedge, the fifth reads one-way again, and the
  // last needs that one-way mode to be refused once more.
  const Case cases[] = {
      {"cached one-way, account hedge: refused, read, sent again",
       "hedge_mode",
       "buy",
       false,
       std::nullopt,
       {"buy tradeSide=- reduceOnly=-", "read", "buy tradeSide=open reduceOnly=-"},
       ""},
      {"cached hedge: an opening order needs no read",
       "hedge_mode",
       "sell",
       false,
       std::nullopt,
       {"sell tradeSide=open reduceOnly=-"},
       ""},
      {"cached hedge: a close reads the mode; selling off a long is a buy",
       "hedge_mode",
       "sell",
       true,
       std::nullopt,
       {"read", "buy tradeSide=close reduceOnly=-"},
       ""},
      {"the mode the caller read with the position",
       "hedge_mode",
       "buy",
       true,
       BitgetPositionMode::hedge,
       {"sell tradeSide=close reduceOnly=-"},
       ""},
      {"cached hedge, account one-way again: the read keeps the close a close",
       "one_way_mode",
       "sell",
       true,
       std::nullopt,
       {"read", "sell tradeSide=- reduceOnly=YES"},
       ""},
      {"cached one-way, account hedge: a close is refused, read, sent again",
       "hedge_mode",
       "sell",
       true,
       std::nullopt,
       {"sell tradeSide=- reduceOnly=YES", "read", "buy tradeSide=close reduceOnly=-"},
       ""},
  };
  // This index outlives each call of sent_since. The peer keeps its full record, so the index is
  // what limits a result to the requests made since the previous call.
  std::size_t from = 0;
  const auto sent_since = [&] {
    std::vector<std::string> out;
    const auto seen = peer.seen();
    for (; from < seen.size(); ++from) {
      // A GET in this test is taken to be the account read, without a look at its target.
      if (seen[from].method == "GET") {
        out.push_back("read");
        continue;
      }
      const auto body = json::parse(seen[from].body).as_object();
      const auto text = [&](const char* key) {
        const auto* v = body.if_contains(key);
        return v == nullptr ? std::string("-") : std::string(v->as_string());
      };
      out.push_back(fmt::format("{} tradeSide={} reduceOnly={}", text("side"), text("tradeSide"),
                                text("reduceOnly")));
    }
    return out;
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mode = c.account_mode;
    BitgetOrder o = order(c.side, "market", 0.01, fmt::format("ht-{}", ++n).c_str());
    o.reduce_only = c.close;
    // When this holds a value, the client uses it and skips the read that a close in hedge form
    // would otherwise need.
    o.position_mode = c.read_by_caller;
    auto placed = done(run(bitget_place_order(venue(), credentials, o)));
    EXPECT_TRUE(placed.ok()) << placed.error();
    EXPECT_EQ(sent_since(), c.wire);
  }

  // A refusal the mode does not explain is sent once; a close whose mode cannot be read is not
  // sent at all.
  BitgetOrder held = order("buy", "market", 0.01, "ht-held");
  EXPECT_EQ(done(run(bitget_place_order(venue(), credentials, held))).error(),
            "bitget 40774: unilateral position type");
  EXPECT_EQ(sent_since(), (std::vector<std::string>{"buy tradeSide=open reduceOnly=-", "read"}));
  account_fails = true;
  // The cache still says hedge, so this close needs a read first. When that read fails, its error
  // is returned and no order follows.
  BitgetOrder close = order("sell", "market", 0.01, "ht-unread");
  close.reduce_only = true;
  EXPECT_EQ(done(run(bitget_place_order(venue(), credentials, close))).error(),
            "bitget 40010: Request timed out");
  EXPECT_EQ(sent_since(), std::vector<std::string>{"read"});
}

// The whole round of a position, entry with its stop and target, a resting take-profit leg, a
// partial close and the flatten, in each mode and across switches of the mode.
TEST_F(BitgetTest, TradesAPositionInEitherPositionMode) {
  // Doubled braces are fmt's escape for a literal brace; the single pair takes the mode.
  const auto set_mode = [&](const char* mode) {
    return done(run(
        bitget_request(venue(), bitget(), "POST", "/api/v2/mix/account/set-position-mode", "",
                       fmt::format(R"({{"posMode":"{}","productType":"USDT-FUTURES"}})", mode))));
  };
  // A failed read gives -1e9, a size that no expectation here can match, so it cannot pass for a
  // flat position.
  const auto held = [&] {
    auto position = done(run(bitget_single_position(venue(), bitget(), "BTCUSDT")));
    return position ? position->frame.size : -1e9;
  };
  auto& market = testbed_.bitget().market();
  struct Case {
    const char* mode;
    bool buy;
    const char* hold_side;  // as the position's plans name it
  };
  // Hedge after one-way meets a cached one-way mode, one-way after hedge a cached hedge mode. The
  // stand-in keeps a closed position's plans listed, so each round reads its own by hold side.
  const Case cases[] = {{"one_way_mode", true, "buy"},
                        {"hedge_mode", false, "short"},
                        {"hedge_mode", true, "long"},
                        {"one_way_mode", false, "sell"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.mode, c.buy ? "long" : "short"));
    auto set = set_mode(c.mode);
    ASSERT_TRUE(set.ok()) << set.error();
    const double sign = c.buy ? 1 : -1;
    const char* opening = c.buy ? "buy" : "sell";
    const char* closing = c.buy ? "sell" : "buy";

    // The size of 0.02 leaves room for the partial close: 0.01 goes then, and 0.01 is left for the
    // flatten.
    BitgetOrder entry = order(opening, "market", 0.02, fmt::format("ht-e{}", ++n).c_str());
    // The sign mirrors the prices around the mark of 30000: a long gets a stop at 29000 and a
    // target at 31000, a short the reverse.
    entry.stop_loss = 30000 - sign * 1000;
    entry.take_profit = 30000 + sign * 1000;
    auto placed = done(run(bitget_place_order(venue(), bitget(), entry)));
    ASSERT_TRUE(placed.ok()) << placed.error();
    // The leg follows the entry as the entry path sends it, with no position read between that
    // would refresh the cached mode.
    BitgetOrder leg = order(closing, "limit", 0.005, fmt::format("ht-tp{}", n).c_str());
    // The leg rests beyond the target, at 32000 for a long and 28000 for a short, so it does not
    // fill at the mark of 30000.
    leg.price = 30000 + sign * 2000;
    leg.reduce_only = true;
    auto rested = done(run(bitget_place_order(venue(), bitget(), leg)));
    ASSERT_TRUE(rested.ok()) << rested.error();
    // An unchanged size shows that the leg neither filled nor added to the position.
    EXPECT_DOUBLE_EQ(held(), sign * 0.02);
    EXPECT_EQ(plans(false, c.hold_side), (std::vector<std::pair<std::string, std::string>>{
                                             {"pos_loss", c.buy ? "29000" : "31000"},
                                             {"pos_profit", c.buy ? "31000" : "29000"}}));
    const auto resting = market.open_orders(kBitgetKey, "BTCUSDT");
    ASSERT_EQ(resting.size(), 1u);
    EXPECT_EQ(resting[0].side, c.buy ? testbed::Side::sell : testbed::Side::buy);
    EXPECT_TRUE(resting[0].reduce_only);

    BitgetOrder part = order(closing, "market", 0.01, fmt::format("ht-p{}", n).c_str());
    part.reduce_only = true;
    auto closed = done(run(bitget_place_order(venue(), bitget(), part)));
    ASSERT_TRUE(closed.ok()) << closed.error();
    EXPECT_DOUBLE_EQ(held(), sign * 0.01);

    // The flatten has two things to clear in each round: the remaining 0.01 and the resting leg. A
    // leg left behind would also spoil the count of open orders in the next round.
    auto flat = done(run(bitget_flatten(venue(), bitget(), "BTCUSDT")));
    ASSERT_TRUE(flat.ok()) << flat.error();
    EXPECT_EQ(held(), 0);
    EXPECT_TRUE(market.open_orders(kBitgetKey, "BTCUSDT").empty());
    clock_.advance(1s);
  }
}

TEST_F(BitgetTest, TheDemoAccountTradesItsOwnSymbolsAndFailuresCarryNoSecrets) {
  // The order names BTCUSDT, and the demo flag makes the client trade SBTCSUSDT. The position read
  // maps the name back, so callers see the plain symbol in both environments.
  auto placed =
      done(run(bitget_place_order(venue(), bitget({}, true), order("sell", "market", 0.01, "d1"))));
  ASSERT_TRUE(placed.ok()) << placed.error();
  auto position = done(run(bitget_single_position(venue(), bitget({}, true), "BTCUSDT")));
  ASSERT_TRUE(position.ok());
  EXPECT_DOUBLE_EQ(position->frame.size, -0.01);
  EXPECT_EQ(position->frame.symbol, "BTCUSDT");
  ASSERT_TRUE(done(run(bitget_flatten(venue(), bitget({}, true), "BTCUSDT"))).ok());
  auto closed =
      done(run(bitget_closed_positions(venue(), bitget({}, true), kStart - kStart % 86'400'000)));
  ASSERT_TRUE(closed.ok());
  ASSERT_EQ(closed->size(), 1u);
  EXPECT_EQ(closed->at(0).symbol, "BTCUSDT");  // SBTCSUSDT in the plain form
  EXPECT_EQ(closed->at(0).side, "SHORT");

  // The key is known but the secret is not the account's, so the refusal concerns the signature;
  // the message contains neither of them.
  VenueCredentials wrong = bitget();
  wrong.api_secret = "nope";
  EXPECT_EQ(done(run(bitget_available_balance(venue(), wrong))).error(),
            "bitget 40009: sign signature error");
  // Nothing is expected to listen on port 1, so the connection fails. The error is a fixed text
  // without the address.
  EXPECT_EQ(done(run(bitget_available_balance(venue(), bitget("http://127.0.0.1:1")))).error(),
            "network: request to Bitget failed");
  VenueCredentials broken = bitget();
  // A line break in a header value would end the header and start another, so the request has to
  // fail. The error does not repeat the passphrase.
  broken.passphrase = "p\r\nX-Injected: 1";
  EXPECT_EQ(done(run(bitget_available_balance(venue(), broken))).error(),
            "network: request to Bitget failed");
  // The space makes the id invalid. The message is the client's own and has no Bitget code.
  EXPECT_EQ(
      done(run(bitget_place_order(venue(), bitget(), order("buy", "market", 1, "ht id")))).error(),
      "bitget: a client order id is 1 to 64 letters, digits, _ and -");
}

}  // namespace
}  // namespace ht::binance_test::bitget_test
