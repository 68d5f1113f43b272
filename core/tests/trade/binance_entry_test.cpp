#include "trade/binance_entry.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "entry_fixture.h"
#include "exchange/binance/orders.h"

namespace ht::entry_test::binance_entry_test {
namespace {

using testbed::Fault;
using testbed::Side;

TEST_F(EntryTest, ALimitEntryGoesOutAtTheTickAndStepWithGtcAndNoReplyForm) {
  RecordingPeer peer(runtime_.context(), kSecret);
  peer.answer("POST", "/fapi/v1/order", R"({"clientOrderId":"ht-1","status":"NEW"})");
  trade_->binance_keys.with([&](auto& keys) { keys = BinanceKeys{kKey, kSecret, peer.origin()}; });
  EntryRequest r;
  r.symbol = "BTCUSDT";
  r.side = "BUY";
  r.order_type = "LIMIT";
  r.price = 100.25;
  r.qty = 0.1129;
  r.qty_step = 0.001;
  r.price_tick = 0.5;
  auto placed = place(r);
  ASSERT_TRUE(placed.ok()) << placed.error();
  EXPECT_EQ(placed->order_id, "ht-1");
  EXPECT_EQ(placed->sl_status, "none");
  ASSERT_EQ(peer.seen().size(), 1u);
  const auto sent = peer.seen()[0];
  EXPECT_EQ(names(sent),
            (std::vector<std::string>{"symbol", "side", "type", "newClientOrderId", "quantity",
                                      "price", "timeInForce", "timestamp", "signature"}));
  EXPECT_EQ(param(sent, "price"), "100");
  EXPECT_EQ(param(sent, "quantity"), "0.112");
  EXPECT_EQ(param(sent, "timeInForce"), "GTC");
  EXPECT_EQ(param(sent, "newClientOrderId"),
            client_order_id("BTCUSDT", "BUY", "LIMIT", 100.0, std::nullopt, 0.112,
                            static_cast<std::uint64_t>(kStart)));
}

TEST_F(EntryTest, AFilledMarketEntryMovesItsStopAndLegsByTheSlippage) {
  mark("BTCUSDT", "100.5");
  auto placed = place(market_buy(true));
  ASSERT_TRUE(placed.ok()) << placed.error();
  EXPECT_EQ(placed->sl_status, "placed");
  EXPECT_EQ(placed->avg_price, 100.5);
  EXPECT_TRUE(placed->sign_ms && placed->rest_ms);
  std::vector<std::pair<testbed::OrderType, testbed::Fixed>> legs;
  for (const auto& c : open_conditionals("BTCUSDT")) legs.emplace_back(c.type, c.trigger);
  EXPECT_EQ(legs, (std::vector<std::pair<testbed::OrderType, testbed::Fixed>>{
                      {testbed::OrderType::stop_market, dec("99.5")},
                      {testbed::OrderType::take_profit_market, dec("101.5")},
                      {testbed::OrderType::take_profit_market, dec("102.5")}}));
  EXPECT_TRUE(trade_->pending.copy().empty());
}

// The stand-in takes the entry and then stalls, resets or answers 5xx: the entry is found by its
// client order id and protected once, without the durations of a reply of its own.
TEST_F(EntryTest, AnEntryTakenBeforeItsSendFailedIsFoundAndProtectedOnce) {
  const Fault::Action actions[] = {Fault::Action::hold, Fault::Action::reset,
                                   Fault::Action::respond};
  for (const auto action : actions) {
    SCOPED_TRACE(static_cast<int>(action));
    clock_.advance(2s);  // a fresh id bucket for each round
    const int trades_before = entry_trades("BTCUSDT", Side::buy);
    fault_after_commit(action);
    auto placed = place(market_buy());
    ASSERT_TRUE(placed.ok()) << placed.error();
    EXPECT_EQ(placed->sl_status, "placed");
    EXPECT_EQ(placed->order_id, entry_id(market_buy()));
    EXPECT_FALSE(placed->sign_ms);
    EXPECT_FALSE(placed->rest_ms);
    EXPECT_EQ(entry_trades("BTCUSDT", Side::buy), trades_before + 1);
    EXPECT_EQ(position("BTCUSDT"), dec("0.1"));
    EXPECT_EQ(resting_stop_losses("BTCUSDT"), 1);
    // Back to flat for the next round.
    testbed_.binance().market(Product::futures).cancel_all_conditionals(kKey, "BTCUSDT");
    open_position("BTCUSDT", Side::sell, "0.1");
    testbed_.faults().release();
  }
}

// The venue's time is read to place the attempt on its clock, and that reading may be slow on
// its way in: the venue stamps its time late and the midpoint offset comes out too high. The
// attempt must not move past the order it sent, or the entry taken before its reset is answered
// as failed and its bracket dropped, leaving the filled position without its stop.
TEST_F(EntryTest, ASlowTimeReadingDoesNotMoveTheAttemptPastItsOwnOrder) {
  fault_after_commit(Fault::Action::reset);
  Fault slow;
  slow.scope = testbed::binance::kFuturesScope;
  slow.method = "GET";
  slow.path = "/fapi/v1/time";
  slow.action = Fault::Action::hold;  // handled, and so stamped, only once released
  testbed_.faults().add(std::move(slow));
  auto placing = std::async(std::launch::async, [&] { return place(market_buy()); });
  ASSERT_TRUE(testbed::wait_for([&] { return testbed_.faults().held() > 0; }));
  clock_.advance(300ms);  // the reading took 300 ms, all of it before the venue answered
  EXPECT_EQ(testbed_.faults().release(), 1);
  auto placed = placing.get();
  ASSERT_TRUE(placed.ok()) << placed.error();
  EXPECT_EQ(placed->sl_status, "placed");
  EXPECT_EQ(position("BTCUSDT"), dec("0.1"));
  EXPECT_EQ(resting_stop_losses("BTCUSDT"), 1);
}

// Identical entries within one two-second bucket share their client id. When the second one's
// send fails before the venue took it, the look-up finds the first one: cancelled, or filled
// before this attempt began. Neither is this attempt's order, so the command fails with the
// send's own error, leaves no bracket and places no stop loss.
TEST_F(EntryTest, AnEarlierOrderOfTheSameIdIsNotTakenForAFailedSend) {
  const std::string unavailable = R"({"code":-1001,"msg":"Service unavailable."})";
  const std::string failed =
      "binance 503 Service Unavailable: Service unavailable. (code=Some(-1001))";
  // To the start of the next id bucket, so that half a second later is still the same bucket.
  const auto next_bucket = [&] {
    clock_.advance(std::chrono::milliseconds(2000 - clock_.wall_ms() % 2000));
  };
  {
    next_bucket();
    SCOPED_TRACE("an earlier CANCELED limit entry");
    EntryRequest limit = market_buy();
    limit.order_type = "LIMIT";
    limit.price = 90;
    limit.sl.reset();
    auto first = place(limit);
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(
        run(binance_cancel_order(venue(), credentials(), "BTCUSDT", first->order_id))->ok());
    clock_.advance(500ms);  // the same id bucket
    limit.sl = 85;
    script("POST", "/fapi/v1/order", 503, unavailable);
    auto second = place(limit);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), failed);
    EXPECT_TRUE(trade_->pending.copy().empty());
    EXPECT_EQ(load_pending_brackets(dir_.path() / "pending_brackets.json").size(), 0u);
  }
  {
    SCOPED_TRACE("an earlier FILLED market entry");
    next_bucket();
    EntryRequest bare = market_buy();
    bare.sl.reset();
    auto first = place(bare);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(position("BTCUSDT"), dec("0.1"));
    clock_.advance(500ms);
    script("POST", "/fapi/v1/order", 503, unavailable);
    auto second = place(market_buy());
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), failed);
    EXPECT_EQ(position("BTCUSDT"), dec("0.1"));
    EXPECT_EQ(resting_stop_losses("BTCUSDT"), 0);
    EXPECT_TRUE(trade_->pending.copy().empty());
  }
}

// An identical entry of the same id bucket after the first one filled unseen (no account stream
// ran): the venue takes the id again, since its first order is no longer open. The second entry's
// bracket takes the id, and the first one's is armed at once: its position gets its stop, and
// the second entry keeps a bracket for its own fill.
TEST_F(EntryTest, AnIdTakenAgainAfterItsEntryFilledKeepsBothEntriesProtected) {
  clock_.advance(std::chrono::milliseconds(2000 - clock_.wall_ms() % 2000));
  EntryRequest limit = market_buy();
  limit.order_type = "LIMIT";
  limit.price = 90;
  auto first = place(limit);
  ASSERT_TRUE(first.ok()) << first.error();
  auto& futures = testbed_.binance().market(Product::futures);
  futures.set_mark("BTCUSDT", dec("90"));  // the first entry fills
  futures.set_mark("BTCUSDT", dec("100"));
  ASSERT_EQ(position("BTCUSDT"), dec("0.1"));
  EXPECT_EQ(resting_stop_losses("BTCUSDT"), 0);

  clock_.advance(500ms);  // the same id bucket
  limit.sl = 85;
  auto second = place(limit);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->order_id, first->order_id);
  EXPECT_EQ(second->sl_status, "pending_fill");
  EXPECT_EQ(resting_stop_losses("BTCUSDT"), 1);
  const auto pending = trade_->pending.copy();
  ASSERT_EQ(pending.count(second->order_id), 1u);
  EXPECT_EQ(pending.at(second->order_id).sl_price, 85);
}

// The bracket is on disk, unconfirmed, before the entry leaves: a crash during the send cannot
// lose it. The reply confirms it.
TEST_F(EntryTest, TheBracketIsWrittenAheadOfTheSendAndConfirmedByTheReply) {
  EntryRequest limit = market_buy();
  limit.order_type = "LIMIT";
  limit.price = 90;
  fault_after_commit(Fault::Action::hold);
  std::optional<PendingMap> during;
  std::thread watcher([&] {
    const auto until = std::chrono::steady_clock::now() + testbed::kWait;
    while (std::chrono::steady_clock::now() < until) {
      auto on_disk = load_pending_brackets(dir_.path() / "pending_brackets.json");
      if (!on_disk.empty()) {
        during = std::move(on_disk);
        return;
      }
      std::this_thread::yield();
    }
  });
  auto placed = place(limit);
  watcher.join();
  testbed_.faults().release();
  ASSERT_TRUE(placed.ok()) << placed.error();
  ASSERT_TRUE(during);
  ASSERT_EQ(during->size(), 1u);
  EXPECT_TRUE(during->begin()->second.unconfirmed);
  EXPECT_EQ(during->begin()->second.sent_ms, static_cast<std::uint64_t>(clock_.wall_ms()));
  const auto after = load_pending_brackets(dir_.path() / "pending_brackets.json");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after.begin()->first, placed->order_id);
  EXPECT_FALSE(after.begin()->second.unconfirmed);
}

TEST_F(EntryTest, AnEntryNotTakenFailsWithItsOwnError) {
  script("POST", "/fapi/v1/order", 400, R"({"code":-2019,"msg":"Margin is insufficient."})");
  auto placed = place(market_buy());
  ASSERT_FALSE(placed.ok());
  EXPECT_EQ(placed.error(), "binance 400 Bad Request: Margin is insufficient. (code=Some(-2019))");
  EXPECT_EQ(position("BTCUSDT"), 0);
}

// The account stream reports the fill while the reply still says NEW: the legs are placed once,
// by whichever side takes the bracket.
TEST_F(EntryTest, AFillSeenBeforeTheReplyArmsTheLegsOnce) {
  const auto scripted_new = [&] {
    Fault f;
    f.scope = testbed::binance::kFuturesScope;
    f.method = "POST";
    f.path = "/fapi/v1/order";
    f.commit = true;
    f.status = 200;
    f.body = R"({"clientOrderId":")" + entry_id(market_buy()) + R"(","status":"NEW"})";
    testbed_.faults().add(std::move(f));
  };
  // The frame comes first: the command finds the early fill and places the legs itself.
  scripted_new();
  stream_sees_fill(entry_id(market_buy()));
  auto placed = place(market_buy(true));
  ASSERT_TRUE(placed.ok()) << placed.error();
  EXPECT_EQ(placed->sl_status, "placed");
  EXPECT_EQ(resting_stop_losses("BTCUSDT"), 1);
  EXPECT_EQ(open_conditionals("BTCUSDT").size(), 3u);
  EXPECT_TRUE(trade_->early_fills.copy().empty());

  // The frame comes after: the command leaves the bracket, the stream arms it.
  testbed_.binance().market(Product::futures).cancel_all_conditionals(kKey, "BTCUSDT");
  open_position("BTCUSDT", Side::sell, "0.1");
  clock_.advance(2s);
  scripted_new();
  placed = place(market_buy(true));
  ASSERT_TRUE(placed.ok()) << placed.error();
  EXPECT_EQ(placed->sl_status, "pending_fill");
  EXPECT_EQ(trade_->pending.copy().size(), 1u);
  EXPECT_EQ(resting_stop_losses("BTCUSDT"), 0);
  stream_sees_fill(entry_id(market_buy()));
  EXPECT_EQ(resting_stop_losses("BTCUSDT"), 1);
  EXPECT_EQ(open_conditionals("BTCUSDT").size(), 3u);
  EXPECT_TRUE(trade_->pending.copy().empty());
}

TEST_F(EntryTest, ARefusedStopLossFlattensThePosition) {
  script("POST", "/fapi/v1/algoOrder", 400,
         R"({"code":-2021,"msg":"Order would immediately trigger."})");
  ::testing::internal::CaptureStderr();
  auto placed = place(market_buy(true));
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(placed.ok()) << placed.error();
  EXPECT_EQ(placed->sl_status, "failed_position_flattened");
  EXPECT_EQ(position("BTCUSDT"), 0);
  EXPECT_TRUE(open_conditionals("BTCUSDT").empty());  // no take-profit legs either
  EXPECT_NE(log.find("[trade] SL placement failed after fill, flattening: binance 400 Bad "
                     "Request: Order would immediately trigger. (code=Some(-2021))\n"),
            std::string::npos)
      << log;
  EXPECT_TRUE(app_.alerts().empty());
}

// Binance refuses the stop for its timestamp once (-1021): it is sent again on the exchange's
// time and rests, so the position stays open and protected instead of being closed.
TEST_F(EntryTest, AStopLossRefusedForItsTimestampOnceIsSentAgainAndProtects) {
  script("POST", "/fapi/v1/algoOrder", 400,
         R"({"code":-1021,"msg":"Timestamp for this request is outside of the recvWindow."})");
  auto placed = place(market_buy(true));
  ASSERT_TRUE(placed.ok()) << placed.error();
  EXPECT_EQ(placed->sl_status, "placed");
  EXPECT_EQ(position("BTCUSDT"), dec("0.1"));
  EXPECT_EQ(resting_stop_losses("BTCUSDT"), 1);
  EXPECT_EQ(open_conditionals("BTCUSDT").size(), 3u);
  EXPECT_TRUE(app_.alerts().empty());
}

TEST_F(EntryTest, AStopLossAndAFlattenBothRefusedRaiseTheCriticalAlert) {
  script("POST", "/fapi/v1/algoOrder", 400,
         R"({"code":-2021,"msg":"Order would immediately trigger."})");
  script("DELETE", "/fapi/v1/allOpenOrders", 400, R"({"code":-1003,"msg":"Too many requests."})");
  auto placed = place(market_buy());
  ASSERT_FALSE(placed.ok());
  const std::string stop_error =
      "binance 400 Bad Request: Order would immediately trigger. (code=Some(-2021))";
  const std::string flatten_error =
      "binance 400 Bad Request: Too many requests. (code=Some(-1003))";
  EXPECT_EQ(placed.error(), "CRITICAL: SL not placed, auto-close failed: " + flatten_error);
  EXPECT_EQ(app_.alerts(), std::vector<std::string>{"SL was not placed (" + stop_error +
                                                    ") AND flatten failed (" + flatten_error +
                                                    ") \u2014 position BTCUSDT is UNPROTECTED, "
                                                    "close it manually"});
  EXPECT_EQ(position("BTCUSDT"), dec("0.1"));
}

// The same command twice within one id bucket: both market entries fill, and the position keeps
// one stop and one set of targets (the second entry's replacing the first's), so it stays open
// and protected instead of being closed or stacked with a second bracket.
TEST_F(EntryTest, ADoubleClickLeavesThePositionOpenAndProtected) {
  auto first = place(market_buy(true));
  ASSERT_TRUE(first.ok()) << first.error();
  auto second = place(market_buy(true));
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->sl_status, "placed");
  EXPECT_EQ(position("BTCUSDT"), dec("0.2"));
  EXPECT_EQ(resting_stop_losses("BTCUSDT"), 1);
  EXPECT_EQ(open_conditionals("BTCUSDT").size(), 3u);  // and the two legs
  EXPECT_TRUE(app_.alerts().empty());
}

TEST_F(EntryTest, AStopEntryStoresItsBracketUnderItsAlgoId) {
  EntryRequest r = market_buy(true);
  r.order_type = "STOP_MARKET";
  r.price = 105.04;
  r.sl.reset();
  auto placed = place(r);
  ASSERT_TRUE(placed.ok()) << placed.error();
  EXPECT_EQ(placed->sl_status, "none");
  EXPECT_EQ(placed->avg_price, 0);
  EXPECT_FALSE(placed->sign_ms);
  const auto id = algo_client_id(client_order_id("BTCUSDT", "BUY", "SE", std::nullopt, 105.0, 0.1,
                                                 static_cast<std::uint64_t>(kStart)));
  EXPECT_EQ(placed->order_id, id);
  const auto pending = trade_->pending.copy();
  ASSERT_EQ(pending.size(), 1u);
  // Kept with the venue's algo id, so that only its own stream updates take it.
  PendingSl expected{"BTCUSDT", "BUY", std::nullopt, r.tps, 0.1, 0.001};
  const auto conditionals = open_conditionals("BTCUSDT");
  ASSERT_EQ(conditionals.size(), 1u);
  expected.order_id = static_cast<std::uint64_t>(conditionals[0].id);
  EXPECT_EQ(pending.at(id), expected);
  EXPECT_EQ(*parse_pending_brackets(test_support::read_text(dir_.path() / "pending_brackets.json")),
            pending);

  // Without a trigger price the entry is refused after the risk gate.
  r.price.reset();
  auto refused = place(r);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "a stop entry needs its trigger price");
}

TEST_F(EntryTest, AStopEntryTakenBeforeItsSendStalledIsFoundByItsAlgoId) {
  Fault f;
  f.scope = testbed::binance::kFuturesScope;
  f.method = "POST";
  f.path = "/fapi/v1/algoOrder";
  f.action = Fault::Action::hold;
  f.commit = true;
  testbed_.faults().add(std::move(f));
  EntryRequest r = market_buy();
  r.order_type = "STOP_MARKET";
  r.price = 105;
  auto placed = place(r);
  ASSERT_TRUE(placed.ok()) << placed.error();
  EXPECT_EQ(placed->sl_status, "pending_fill");
  EXPECT_EQ(open_conditionals("BTCUSDT").size(), 1u);
  EXPECT_EQ(trade_->pending.copy().count(placed->order_id), 1u);
  testbed_.faults().release();
}

// The order type goes out as given: only an exact "MARKET" asks for the RESULT reply form; a
// LIMIT without a price (its notional from the mark) goes without price and time in force.
TEST_F(EntryTest, TheOrderTypeAndPriceDecideTheReplyFormAndTimeInForce) {
  RecordingPeer peer(runtime_.context(), kSecret);
  peer.answer("POST", "/fapi/v1/order", R"({"clientOrderId":"ht-1","status":"NEW"})");
  trade_->binance_keys.with([&](auto& keys) { keys = BinanceKeys{kKey, kSecret, peer.origin()}; });
  EntryRequest lower = market_buy();
  lower.order_type = "market";
  lower.sl.reset();
  EntryRequest limit = market_buy();
  limit.order_type = "LIMIT";
  limit.sl.reset();
  for (const auto& r : {lower, limit}) ASSERT_TRUE(place(r).ok());
  const auto seen = peer.seen();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& s : seen) {
    EXPECT_EQ(param(s, "newOrderRespType"), "<absent>");
    EXPECT_EQ(param(s, "price"), "<absent>");
    EXPECT_EQ(param(s, "timeInForce"), "<absent>");
  }
  EXPECT_EQ(param(seen[0], "type"), "market");
}

// An empty ladder with a single take-profit: that one leg closes the whole position.
TEST_F(EntryTest, ASingleTakeProfitClosesThePosition) {
  EntryRequest r = market_buy();
  r.tps = std::vector<TpLegInput>{};
  r.tp = 101;
  auto placed = place(r);
  ASSERT_TRUE(placed.ok()) << placed.error();
  const auto legs = open_conditionals("BTCUSDT");
  ASSERT_EQ(legs.size(), 2u);
  EXPECT_EQ(legs[1].type, testbed::OrderType::take_profit_market);
  EXPECT_TRUE(legs[1].close_position);
  EXPECT_EQ(legs[1].trigger, dec("101"));
}

TEST_F(EntryTest, RefusalsBeforeAnythingIsSent) {
  EntryRequest r = market_buy();
  r.mark_price.reset();
  EXPECT_EQ(place(r).error(),
            "cannot estimate the order notional without a price (mark_price not passed for "
            "MARKET/STOP_MARKET)");
  r = market_buy();
  r.qty = 200;  // $20000 against the $10000 cap
  EXPECT_EQ(place(r).error(), "position $20000.00 exceeds the $10000.00 limit");
  trade_->binance_keys.with([](auto& keys) { keys.reset(); });
  EXPECT_EQ(place(market_buy()).error(), "API keys are not set");
  EXPECT_EQ(position("BTCUSDT"), 0);
}

}  // namespace
}  // namespace ht::entry_test::binance_entry_test
