// Protective legs and the market flatten against the Binance stand-in, and on the wire.

#include <gtest/gtest.h>

#include "binance_fixture.h"
#include "exchange/binance/brackets.h"
#include "exchange/binance/orders.h"
#include "exchange/binance/rest.h"

namespace ht::binance_test::binance_brackets_test {
namespace {

using testbed::Side;

// The comparison is exact and case-sensitive: "BUY" is closed by SELL, and anything else, even
// "buy", by BUY. Callers must pass the side in upper case.
TEST(BinanceBrackets, ClosesOnTheOtherSideOfExactlyBuy) {
  const std::pair<const char*, const char*> cases[] = {
      {"BUY", "SELL"}, {"SELL", "BUY"}, {"buy", "BUY"}, {"", "BUY"}};
  for (const auto& [entry, closing] : cases) EXPECT_EQ(closing_side(entry), closing) << entry;
}

// The rows mark where the notation changes: 0.0001 is still plain but 0.00001 becomes 1e-5, and
// 9999999999999998.0 is plain while 1e16 uses an exponent. Whole numbers in plain form keep ".0".
TEST(BinanceBrackets, WritesLadderQuantitiesAsTheDiagnosticLineShowsThem) {
  const std::pair<double, const char*> cases[] = {
      {1, "1.0"},           {0.01, "0.01"},
      {0.0001, "0.0001"},   {0.00001, "1e-5"},
      {1.5e-7, "1.5e-7"},   {1e16, "1e16"},
      {1.25e20, "1.25e20"}, {9999999999999998.0, "9999999999999998.0"},
      {0, "0.0"},           {-2.5, "-2.5"},
      {-0.00002, "-2e-5"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(debug_number(value), text);
}

class BinanceBracketsTest : public StandInTest {
 protected:
  // The fixture's wall time as an unsigned count of milliseconds. It is an argument of the leg
  // calls, and the test on the wire uses it again to rebuild the expected order ids.
  std::uint64_t now() const { return static_cast<std::uint64_t>(clock_.wall_ms()); }
};

TEST_F(BinanceBracketsTest, TheStopLossClosesTheWholePositionAtTheNearestTick) {
  open_position("BTCUSDT", Side::buy, "0.01");
  auto placed =
      run(binance_place_stop_loss(venue(), credentials(), "BTCUSDT", "BUY", 29000.07, 0.1, now()));
  // Two layers can fail: an empty optional means that the call gave no answer, and a Result
  // without a value carries the venue's error. The message tests the outer layer first, so it
  // never dereferences an empty optional.
  ASSERT_TRUE(placed && placed->ok()) << (placed ? placed->error() : "no answer");
  const auto legs = open_conditionals("BTCUSDT");
  ASSERT_EQ(legs.size(), 1u);
  EXPECT_EQ(legs[0].side, Side::sell);
  EXPECT_EQ(legs[0].type, testbed::OrderType::stop_market);
  EXPECT_TRUE(legs[0].close_position);
  // 29000.07 / 0.1 = 290000.7 rounds to 290001 ticks, hence 29000.1.
  EXPECT_EQ(legs[0].trigger, dec("29000.1"));
  // "ht-": a protective leg, which the edits replace, never a stop entry of the program ("hta-").
  EXPECT_TRUE(legs[0].client_id.starts_with("ht-")) << legs[0].client_id;

  // Triggering closes the position.
  mark("BTCUSDT", "29000");
  // The mark of 29000 is below the sell stop at 29000.1, so the leg fires. It was sent without a
  // quantity, so reaching zero shows that it closed the whole 0.01.
  EXPECT_EQ(position("BTCUSDT"), 0);
}

// The terminal's clock has drifted from the exchange's: Binance refuses every signed request for
// its timestamp (-1021), yet reads and the protective legs go through once the exchange's time is
// read.
TEST_F(BinanceBracketsTest, LegsRefusedForADriftedClockArePlacedOnTheExchangesTime) {
  struct Case {
    const char* symbol;
    std::int64_t drift_ms;
    const char* refusal;
    double stop;
    double target;
    double tick;
  };
  // One clock runs seven seconds behind and the other a second and a half ahead, because the
  // exchange words the two refusals differently. Each row uses its own symbol, which keeps the
  // positions and legs of the two cases apart.
  const Case cases[] = {
      {"BTCUSDT", -7'000, "Timestamp for this request is outside of the recvWindow.", 29000, 31000,
       0.1},
      {"ETHUSDT", 1'500, "Timestamp for this request was 1000ms ahead of the server's time.", 1900,
       2100, 0.01},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    open_position(c.symbol, Side::buy, "0.02");
    // Declared before http, which keeps a pointer to it and therefore must not outlive it.
    ManualClock drifted(clock_.wall_ms() + c.drift_ms);
    const VenueHttp http{http_, &drifted, 5s};
    // A new order goes once and is refused; a read is sent again on the exchange's time.
    auto entry = run(binance_signed_request(
        http, credentials(), "POST", "/fapi/v1/order",
        {{"symbol", c.symbol}, {"side", "BUY"}, {"type", "MARKET"}, {"quantity", "0.001"}}));
    ASSERT_TRUE(entry.has_value());
    // The refusal has to reach the caller. A new order isn't repeated on its own, which is the
    // safer choice for a request that changes the account.
    ASSERT_FALSE(entry->ok());
    EXPECT_EQ(entry->error(),
              std::string("binance 400 Bad Request: ") + c.refusal + " (code=Some(-1021))");
    // The same drifted clock is used here, so this read would be refused too if the time were not
    // corrected.
    auto balance = run(binance_balance(http, credentials()));
    ASSERT_TRUE(balance && balance->ok()) << (balance ? balance->error() : "no answer");

    // Taken from the drifted clock, as the terminal itself would do; the legs must go through in
    // spite of that.
    const auto at = static_cast<std::uint64_t>(drifted.wall_ms());
    auto stop =
        run(binance_place_stop_loss(http, credentials(), c.symbol, "BUY", c.stop, c.tick, at));
    ASSERT_TRUE(stop && stop->ok()) << (stop ? stop->error() : "no answer");
    auto target = run(binance_place_tp_leg(http, credentials(), c.symbol, "BUY", c.target, 0.01,
                                           c.tick, 0.001, at));
    ASSERT_TRUE(target && target->ok()) << (target ? target->error() : "no answer");
    // One stop and one target. Had either been sent twice or lost on the way, the count would
    // differ.
    EXPECT_EQ(open_conditionals(c.symbol).size(), 2u);
  }
}

TEST_F(BinanceBracketsTest, ATakeProfitLegTakesItsQuantityDownToTheStep) {
  open_position("BTCUSDT", Side::buy, "0.02");
  auto placed = run(binance_place_tp_leg(venue(), credentials(), "BTCUSDT", "BUY", 31000.04, 0.0137,
                                         0.1, 0.001, now()));
  ASSERT_TRUE(placed && placed->ok()) << (placed ? placed->error() : "no answer");
  const auto legs = open_conditionals("BTCUSDT");
  ASSERT_EQ(legs.size(), 1u);
  EXPECT_EQ(legs[0].type, testbed::OrderType::take_profit_market);
  // The quantity is cut, not rounded to the nearest step: 0.0137 / 0.001 = 13.7 gives 13 steps, so
  // 0.013. Rounding up could ask for more than the caller wanted to close.
  EXPECT_EQ(legs[0].qty, dec("0.013"));
  // The trigger is rounded to the nearest tick instead: 31000.04 / 0.1 = 310000.4 gives 310000
  // ticks, so 31000.
  EXPECT_EQ(legs[0].trigger, dec("31000"));
  // A leg with a quantity is marked reduce-only, so it can't open a position on the other side,
  // and it doesn't claim the whole position.
  EXPECT_TRUE(legs[0].reduce_only);
  EXPECT_FALSE(legs[0].close_position);
  EXPECT_TRUE(legs[0].client_id.starts_with("ht-")) << legs[0].client_id;
}

TEST_F(BinanceBracketsTest, ARefusedLadderLegIsReportedAndTheLaterLegsAreStillPlaced) {
  open_position("BTCUSDT", Side::buy, "0.03");
  // The middle leg is below the mark: a SELL take-profit there would trigger at once.
  const std::vector<TpLegInput> legs = {{31000, 0.01}, {29000, 0.01}, {32000, 0.01}};
  // The capture has to start before the ladder runs and ends with GetCapturedStderr, which also
  // gives stderr back to later output.
  testing::internal::CaptureStderr();
  auto failures = run(
      binance_place_tp_ladder(venue(), credentials(), "BTCUSDT", "BUY", legs, 0.1, 0.001, now()));
  const std::string written = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(failures.has_value());
  const std::string refusal =
      "binance 400 Bad Request: Order would immediately trigger. (code=Some(-2021))";
  // The returned list holds the failed legs alone, each with its price and the exchange's text, so
  // an empty list means that the whole ladder was placed.
  ASSERT_EQ(*failures, std::vector<std::string>{"TP @ 29000: " + refusal});
  // Legs are numbered from zero here: the middle one of three is 1, and 2 is the index of the
  // last. The quantity is shown in the debug_number form, wrapped in "Some".
  EXPECT_EQ(written, "[trade] TP ladder leg 1/2 @ 29000 (qty Some(0.01)) failed (non-fatal): " +
                         refusal + "\n");

  const auto placed = open_conditionals("BTCUSDT");
  // Legs one and three are on the book, which shows that the refusal in between did not end the
  // loop.
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[0].trigger, dec("31000"));
  EXPECT_EQ(placed[0].qty, dec("0.01"));
  EXPECT_TRUE(placed[0].reduce_only);
  // The last leg closes whatever remains, whatever its qty says.
  EXPECT_EQ(placed[1].trigger, dec("32000"));
  EXPECT_TRUE(placed[1].close_position);
}

TEST_F(BinanceBracketsTest, LaddersOfOneOrNoLegs) {
  open_position("ETHUSDT", Side::sell, "1");
  // An empty ladder is no error: it reports no failures and places nothing.
  auto none = run(
      binance_place_tp_ladder(venue(), credentials(), "ETHUSDT", "SELL", {}, 0.01, 0.001, now()));
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(open_conditionals("ETHUSDT").empty());

  auto one = run(binance_place_tp_ladder(venue(), credentials(), "ETHUSDT", "SELL", {{1800, 0.5}},
                                         0.01, 0.001, now()));
  ASSERT_TRUE(one.has_value());
  EXPECT_TRUE(one->empty());
  const auto legs = open_conditionals("ETHUSDT");
  ASSERT_EQ(legs.size(), 1u);
  EXPECT_EQ(legs[0].side, Side::buy);
  // A single leg is also the last one, so it closes the whole short of 1 although its quantity
  // says 0.5.
  EXPECT_TRUE(legs[0].close_position);
}

TEST_F(BinanceBracketsTest, FlattenCancelsEverythingAndClosesWithReduceOnlyMarketOrders) {
  struct Case {
    const char* symbol;
    Side side;
    const char* amount;
    const char* closing;
  };
  // A long and a short, so that both closing directions are covered.
  const Case cases[] = {{"BTCUSDT", Side::buy, "0.2", "SELL"},
                        {"ETHUSDT", Side::sell, "0.25", "BUY"}};
  for (const auto& c : cases) {
    open_position(c.symbol, c.side, c.amount);
    // A resting limit and a protective leg that the flatten must take away first.
    OrderArgs limit{c.symbol, c.side == Side::buy ? "BUY" : "SELL",  "LIMIT",      "ht-rest",
                    0.01,     c.side == Side::buy ? 1000.0 : 9000.0, std::nullopt, false,
                    false};
    // The limit prices of 1000 for a buy and 9000 for a sell lie far from the market, so the order
    // rests instead of filling and is still there for the flatten to cancel.
    ASSERT_TRUE(run(binance_new_order(venue(), credentials(), limit))->ok());
    // The stop is likewise far away, below the market for the long and above it for the short, so
    // it stays open until it is cancelled.
    ASSERT_TRUE(run(binance_place_stop_loss(venue(), credentials(), c.symbol,
                                            c.side == Side::buy ? "BUY" : "SELL",
                                            c.side == Side::buy ? 100.0 : 9900.0, 0.01, now()))
                    ->ok());

    auto replies = run(binance_market_flatten(venue(), credentials(), c.symbol));
    ASSERT_TRUE(replies && replies->ok()) << (replies ? replies->error() : "no answer");
    // The replies belong to the closing orders, one for each open position; the cancels add none.
    ASSERT_EQ((*replies)->size(), 1u) << c.symbol;
    const auto& order = (**replies)[0].as_object();
    EXPECT_EQ(order.at("side"), c.closing);
    EXPECT_EQ(order.at("type"), "MARKET");
    // Reduce-only keeps the closing order from opening the opposite position if the size has
    // shrunk in the meantime.
    EXPECT_EQ(order.at("reduceOnly"), true);
    EXPECT_EQ(order.at("status"), "FILLED");
    EXPECT_EQ(position(c.symbol), 0) << c.symbol;
    // Conditional orders and ordinary ones are held in separate lists, so both have to be looked
    // at to show that nothing is left.
    EXPECT_TRUE(open_conditionals(c.symbol).empty());
    EXPECT_TRUE(testbed_.binance().market(Product::futures).open_orders(kKey, c.symbol).empty());
  }

  // A flat symbol is still cleaned up, and nothing is sent to close it.
  ASSERT_TRUE(
      run(binance_place_stop_entry(venue(), credentials(), "BTCUSDT", "BUY", "hta-1", 0.01, 35000))
          ->ok());
  auto flat = run(binance_market_flatten(venue(), credentials(), "BTCUSDT"));
  ASSERT_TRUE(flat && flat->ok());
  // No reply, as no order was sent. The check below shows that the program's own stop entry
  // "hta-1" is cancelled as well, not just the protective "ht-" legs.
  EXPECT_TRUE((*flat)->empty());
  EXPECT_TRUE(open_conditionals("BTCUSDT").empty());
}

TEST_F(BinanceBracketsTest, FlattenStopsWhenTheFirstCancelIsRefused) {
  open_position("BTCUSDT", Side::buy, "0.1");
  ASSERT_TRUE(
      run(binance_place_stop_loss(venue(), credentials(), "BTCUSDT", "BUY", 25000, 0.1, now()))
          ->ok());
  // The scripted refusal hits the first step of the flatten. It serves one request, as the second
  // flatten below gets past the same route.
  script("DELETE", "/fapi/v1/allOpenOrders", 400, R"({"code":-1003,"msg":"Too many requests."})");
  auto r = run(binance_market_flatten(venue(), credentials(), "BTCUSDT"));
  ASSERT_TRUE(r.has_value());
  // The refusal is returned as the error of the whole call, so the caller learns that the position
  // is still open.
  ASSERT_FALSE(r->ok());
  EXPECT_EQ(r->error(), "binance 400 Bad Request: Too many requests. (code=Some(-1003))");
  // No conditional cancel, no position read, no order.
  EXPECT_EQ(position("BTCUSDT"), dec("0.1"));
  // The protective stop must survive the aborted flatten, or the open position would be left
  // without one.
  EXPECT_EQ(open_conditionals("BTCUSDT").size(), 1u);

  // A refused conditional cancel alone does not stop the close.
  script("DELETE", "/fapi/v1/algoOpenOrders", 503, R"({"code":-1008,"msg":"busy"})");
  // Closing the position matters more than clearing the conditional orders, so this second flatten
  // carries on after the 503 and succeeds.
  auto closed = run(binance_market_flatten(venue(), credentials(), "BTCUSDT"));
  ASSERT_TRUE(closed && closed->ok()) << (closed ? closed->error() : "no answer");
  EXPECT_EQ(position("BTCUSDT"), 0);
}

// Hedge-mode rows of both signs, which the stand-in's one-way account cannot hold at once: the
// requests are checked on the wire instead.
TEST_F(BinanceBracketsTest, FlattenSendsOneReduceOnlyMarketOrderPerOpenRowInRowOrder) {
  // Answers with fixed replies and records each request, which makes the order of calls, the
  // parameters and the signatures visible.
  RecordingPeer peer(runtime_.context(), kSecret);
  peer.answer("DELETE", "/fapi/v1/allOpenOrders", R"({"code":200,"msg":"done"})");
  peer.answer("DELETE", "/fapi/v1/algoOpenOrders", R"({"code":200,"msg":"done"})");
  peer.answer("GET", "/fapi/v2/positionRisk",
              R"([{"symbol":"BTCUSDT","positionSide":"LONG","positionAmt":"0.200"},
                  {"symbol":"BTCUSDT","positionSide":"SHORT","positionAmt":"-0.100"},
                  {"symbol":"BTCUSDT","positionSide":"BOTH","positionAmt":"0.000"}])");
  peer.answer("POST", "/fapi/v1/order", R"({"status":"FILLED"})");
  VenueCredentials c = credentials();
  // Sends the requests to the recording peer through a copy of the credentials, leaving those of
  // the fixture as they were.
  c.rest_base = peer.origin();
  auto replies = run(binance_market_flatten(venue(), c, "BTCUSDT"));
  ASSERT_TRUE(replies && replies->ok()) << (replies ? replies->error() : "no answer");
  // Of the three rows, the one with amount 0.000 has nothing to close, so two orders are sent.
  EXPECT_EQ((*replies)->size(), 2u);

  const auto seen = peer.seen();
  // Two cancels, one position read and two orders. The size is asserted before the loops below
  // index into route and seen.
  ASSERT_EQ(seen.size(), 5u);
  // Orders are cancelled before the positions are read, so that a resting order can't fill after
  // the read and change the amount to be closed.
  const std::pair<const char*, const char*> route[] = {{"DELETE", "/fapi/v1/allOpenOrders"},
                                                       {"DELETE", "/fapi/v1/algoOpenOrders"},
                                                       {"GET", "/fapi/v2/positionRisk"},
                                                       {"POST", "/fapi/v1/order"},
                                                       {"POST", "/fapi/v1/order"}};
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method, route[i].first);
    EXPECT_EQ(seen[i].path, route[i].second);
    EXPECT_TRUE(seen[i].signature_valid) << seen[i].query;
    EXPECT_EQ(seen[i].api_key, kKey);
  }
  // The order of the names is part of the check. The signature stands last because it covers the
  // parameters before it.
  const std::vector<std::string> order_names = {"symbol",           "side",      "type",
                                                "newClientOrderId", "quantity",  "reduceOnly",
                                                "newOrderRespType", "timestamp", "signature"};
  // The sign of the amount picks the side and is then dropped: "0.200" is closed by SELL 0.2 and
  // "-0.100" by BUY 0.1. Trailing zeros don't go out.
  const std::pair<const char*, const char*> orders[] = {{"SELL", "0.2"}, {"BUY", "0.1"}};
  for (std::size_t i = 0; i < 2; ++i) {
    // The first three recorded requests are the two cancels and the read, so the orders start at
    // index 3.
    const auto& s = seen[3 + i];
    EXPECT_EQ(names(s), order_names);
    EXPECT_EQ(param(s, "side"), orders[i].first);
    EXPECT_EQ(param(s, "quantity"), orders[i].second);
    EXPECT_EQ(param(s, "type"), "MARKET");
    EXPECT_EQ(param(s, "reduceOnly"), "true");
    EXPECT_EQ(param(s, "newOrderRespType"), "RESULT");
    // The id is derived from symbol, side, the tag "FLAT", size and time, so the same inputs give
    // the same id again. The two orders differ in side and size, which enter it.
    EXPECT_EQ(param(s, "newClientOrderId"),
              client_order_id("BTCUSDT", orders[i].first, "FLAT", std::nullopt, std::nullopt,
                              i == 0 ? 0.2 : 0.1, now()));
  }
  EXPECT_EQ(names(seen[0]), (std::vector<std::string>{"symbol", "timestamp", "signature"}));
}

TEST_F(BinanceBracketsTest, LegsGoOutWithTheirParametersInWireOrder) {
  RecordingPeer peer(runtime_.context(), kSecret);
  // The legs and the stop entry share this one route; the peer answers each of them alike, as the
  // test looks at what was sent.
  peer.answer("POST", "/fapi/v1/algoOrder", R"({"algoId":1})");
  VenueCredentials c = credentials();
  c.rest_base = peer.origin();
  // The entry side is SELL, so the leg buys. 100.08 / 0.05 = 2001.6 rounds to 2002 ticks, which is
  // 100.1.
  ASSERT_TRUE(
      run(binance_place_stop_loss(venue(), c, "BTCUSDT", "SELL", 100.08, 0.05, now()))->ok());
  // 90.01 / 0.05 = 1800.2 rounds to 1800 ticks, so the trigger goes out as 90, without decimals.
  ASSERT_TRUE(
      run(binance_place_tp_leg(venue(), c, "BTCUSDT", "SELL", 90.01, 2.0, 0.05, 0.001, now()))
          ->ok());
  // Without a quantity the leg closes the whole position, so closePosition takes the place of
  // quantity and reduceOnly. A tick and step of 0 must leave the price of 80 unchanged and not
  // lead to a division by zero.
  ASSERT_TRUE(
      run(binance_place_tp_leg(venue(), c, "BTCUSDT", "SELL", 80, std::nullopt, 0, 0, now()))
          ->ok());
  // A stop entry opens a position, so it carries a quantity but neither reduceOnly nor
  // closePosition, and the caller supplies its id.
  ASSERT_TRUE(
      run(binance_place_stop_entry(venue(), c, "BTCUSDT", "BUY", "hta-5", 0.25, 2500.5))->ok());
  const auto seen = peer.seen();
  ASSERT_EQ(seen.size(), 4u);
  using Names = std::vector<std::string>;
  // closePosition goes out without a quantity, as the leg covers whatever size is open when it
  // triggers.
  EXPECT_EQ(names(seen[0]), (Names{"algoType", "symbol", "side", "type", "closePosition",
                                   "triggerPrice", "clientAlgoId", "timestamp", "signature"}));
  EXPECT_EQ(param(seen[0], "side"), "BUY");
  EXPECT_EQ(param(seen[0], "triggerPrice"), "100.1");
  EXPECT_EQ(names(seen[1]),
            (Names{"algoType", "symbol", "side", "type", "triggerPrice", "clientAlgoId", "quantity",
                   "reduceOnly", "timestamp", "signature"}));
  EXPECT_EQ(param(seen[1], "type"), "TAKE_PROFIT_MARKET");
  EXPECT_EQ(param(seen[1], "triggerPrice"), "90");
  EXPECT_EQ(param(seen[1], "quantity"), "2");
  EXPECT_EQ(names(seen[2]), (Names{"algoType", "symbol", "side", "type", "triggerPrice",
                                   "clientAlgoId", "closePosition", "timestamp", "signature"}));
  EXPECT_EQ(param(seen[2], "triggerPrice"), "80");
  EXPECT_EQ(names(seen[3]), (Names{"algoType", "symbol", "side", "type", "quantity", "triggerPrice",
                                   "clientAlgoId", "timestamp", "signature"}));
  EXPECT_EQ(param(seen[3], "quantity"), "0.25");
  EXPECT_EQ(param(seen[3], "triggerPrice"), "2500.5");
  // The signature is checked for each kind of leg, since a parameter added after signing or moved
  // afterwards would make it invalid.
  for (const auto& s : seen) EXPECT_TRUE(s.signature_valid) << s.query;
}

}  // namespace
}  // namespace ht::binance_test::binance_brackets_test
