// The reconcilers against the Binance stand-in on loopback (and, for what the stand-in's one-way
// account cannot show, a recording peer): what they publish, what they leave alone on failure,
// and the two money-safety rules of the brackets.

#include "trade/account_reconcile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <future>

#include "../exchange/binance_fixture.h"
#include "app/app_handle.h"
#include "exchange/binance/brackets.h"
#include "exchange/binance/orders.h"
#include "exchange/json_fields.h"
#include "net/coroutine_warnings.h"
#include "trade/account_followups.h"
#include "trade/trade_state.h"
#include "trade/user_stream.h"
#include "trade_files.h"

namespace ht::reconcile_test {
namespace {

using namespace binance_test;

// An application without windows that keeps every event it was asked to watch, in order.
class EventLog final : public AppHandle {
 public:
  EventLog() {
    for (const char* name : {"positionUpdate", "openOrdersSnapshot", "algoOrdersUpdate",
                             "orderUpdate", "criticalAlert", "balanceUpdate"}) {
      events().listen(name, [this, name](const std::string& payload) {
        std::lock_guard lock(mutex_);
        seen_.push_back({name, payload});
        changed_.notify_all();
      });
    }
  }
  std::optional<std::filesystem::path> app_data_dir() const override { return std::nullopt; }
  ManagedStates& states() override { return states_; }
  std::vector<std::pair<std::string, std::string>> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // Waits until `count` events have come; false when they do not come in time.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, testbed::kWait, [&] { return seen_.size() >= count; });
  }

 private:
  ManagedStates states_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, std::string>> seen_;
};

class Reconcile : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    trade_ = load_trade_state(dir_.path() / "risk_state.json", http_, clock_);
    app_.set_runtime(&runtime_);
  }
  VenueCredentials at(const std::string& origin) const {
    auto c = credentials();
    c.rest_base = origin;
    return c;
  }
  static boost::asio::awaitable<bool> ended(boost::asio::awaitable<void> task) {
    co_await std::move(task);
    co_return true;
  }
  void wait(boost::asio::awaitable<void> task) { ASSERT_TRUE(run(ended(std::move(task)))); }

  test_support::TempDir dir_;
  EventLog app_;
  std::shared_ptr<TradeState> trade_;
};

TEST_F(Reconcile, HedgeRowsIncomeAndFailedListsAgainstARecordingPeer) {
  RecordingPeer peer(runtime_.context(), kSecret);
  peer.answer("GET", "/fapi/v2/positionRisk",
              R"([{"positionAmt":"0.5","entryPrice":"60000","unRealizedProfit":"10",)"
              R"("liquidationPrice":"50000","positionSide":"LONG"},)"
              R"({"positionAmt":"-0.2","entryPrice":"61000","unRealizedProfit":"-4",)"
              R"("liquidationPrice":"70000","positionSide":"SHORT"}])");
  peer.answer("GET", "/fapi/v1/income",
              R"([{"income":"-12.5"},{"income":"30"},{"income":"oops"}])");
  peer.answer(
      "GET", "/fapi/v1/openAlgoOrders",
      R"({"orders":[{"symbol":"BTCUSDT","clientAlgoId":"hta-1","orderType":"STOP_MARKET",)"
      R"("side":"BUY","triggerPrice":61000,"createTime":5},{"clientAlgoId":"no-trigger"}]})");
  wait(reconcile_positions(app_, *trade_, venue(), at(peer.origin()), "BTCUSDT"));
  wait(reconcile_realized_loss(*trade_, venue(), at(peer.origin())));
  // openOrders answers 404 here: no snapshot at all, rather than an empty one.
  wait(reconcile_open_orders(app_, venue(), at(peer.origin())));
  ASSERT_EQ(app_.seen().size(), 1u);
  EXPECT_EQ(app_.seen()[0].second,
            R"({"symbol":"BTCUSDT","size":0.3,"entry":60000.0,"unrealizedPnl":6.0,)"
            R"("liqPrice":50000.0})");
  EXPECT_EQ(trade_->risk.copy().realized_loss_today_usd, 12.5);
  const auto income = peer.seen()[1];
  EXPECT_EQ(income.path, "/fapi/v1/income");
  EXPECT_EQ(income.params[0], (std::pair<std::string, std::string>{"incomeType", "REALIZED_PNL"}));
  EXPECT_EQ(income.params[1].second, std::to_string(kStart - kStart % 86'400'000));

  // The snapshot once the plain list answers too; the algo row without a trigger is left out.
  peer.answer("GET", "/fapi/v1/openOrders",
              R"([{"symbol":"BTCUSDT","clientOrderId":"ht-1","type":"LIMIT","side":"BUY",)"
              R"("price":"59000","origQty":"0.01","executedQty":"0","time":7}])");
  wait(reconcile_open_orders(app_, venue(), at(peer.origin())));
  EXPECT_EQ(app_.seen().back().second,
            R"([{"kind":"limit","symbol":"BTCUSDT","clientId":"ht-1","orderType":"LIMIT",)"
            R"("side":"BUY","price":59000.0,"qty":0.01,"filledQty":0.0,"time":7},)"
            R"({"kind":"algo","symbol":"BTCUSDT","clientId":"hta-1","orderType":"STOP_MARKET",)"
            R"("side":"BUY","price":61000.0,"qty":0.0,"filledQty":0.0,"time":5}])");

  // The test network has no daily-loss reconcile: no income request goes out.
  const auto asked = peer.seen().size();
  wait(reconcile_realized_loss(*trade_, venue(), at(peer.origin() + "/testnet")));
  EXPECT_EQ(peer.seen().size(), asked);
}

// The pictures of a symbol the reconciles show, asked for at once, can answer in any order. An
// ask sent before the change answers last: it is not shown over the newer answer, which would
// show no stop, or no position, until the next pass 7 s later.
TEST_F(Reconcile, AnOlderPictureAnsweringLastIsNotShown) {
  using Reconciler = boost::asio::awaitable<void> (*)(AppHandle&, TradeState&, VenueHttp,
                                                      VenueCredentials, std::string);
  struct Case {
    const char* path;
    const char* event;
    Reconciler reconcile;
    std::function<void()> change;
    const char* shows;  // in the newer answer only
  };
  const Case cases[] = {
      {"/fapi/v1/openAlgoOrders", "algoOrdersUpdate", &reconcile_algo_orders,
       [&] {
         ASSERT_TRUE(run(binance_place_stop_entry(venue(), credentials(), "BTCUSDT", "BUY",
                                                  "hta-s1", 0.01, 31000))
                         ->ok());
       },
       "hta-s1"},
      {"/fapi/v2/positionRisk", "positionUpdate", &reconcile_positions,
       [&] { open_position("BTCUSDT", testbed::Side::buy, "0.01"); }, R"("size":0.01)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    testbed::Fault late;
    late.scope = testbed::binance::kFuturesScope;
    late.method = "GET";
    late.path = c.path;
    late.action = testbed::Fault::Action::hold;
    late.commit = true;  // answered as the venue stood when asked
    testbed_.faults().add(late);
    auto older = std::async(std::launch::async, [&] {
      return run(ended(c.reconcile(app_, *trade_, venue(), credentials(), "BTCUSDT")));
    });
    ASSERT_TRUE(testbed::wait_for(
        [&] { return testbed_.faults().held(testbed::binance::kFuturesScope) == 1; }));
    c.change();
    wait(c.reconcile(app_, *trade_, venue(), credentials(), "BTCUSDT"));
    EXPECT_EQ(testbed_.faults().release(), 1);
    ASSERT_TRUE(older.get());

    std::vector<std::string> shown;
    for (const auto& [name, payload] : app_.seen()) {
      if (name == c.event) shown.push_back(payload);
    }
    ASSERT_FALSE(shown.empty());
    EXPECT_NE(shown.back().find(c.shows), std::string::npos) << shown.back();
  }
}

// A long open at 60000 and a BUY stop entry at 61000 resting with its stop at 60600: a stop-loss
// sent now would trigger at once and close the whole position, so none goes out until the stop
// entry has triggered.
TEST_F(Reconcile, RestingStopEntryIsNotArmedByAnotherPositionOfItsSide) {
  mark("BTCUSDT", "60000");
  open_position("BTCUSDT", testbed::Side::buy, "0.01");
  ASSERT_TRUE(
      run(binance_place_stop_entry(venue(), credentials(), "BTCUSDT", "BUY", "hta-s1", 0.01, 61000))
          ->ok());
  trade_->pending.with([](PendingMap& p) {
    p["hta-s1"] = PendingSl{"BTCUSDT", "BUY", 60600, std::nullopt, 0.1, 0.001};
  });
  wait(reconcile_positions(app_, *trade_, venue(), credentials(), "BTCUSDT"));
  EXPECT_EQ(resting_stop_losses("BTCUSDT"), 0);
  EXPECT_TRUE(trade_->pending.copy().contains("hta-s1"));

  mark("BTCUSDT", "61000");  // the stop entry triggers
  wait(reconcile_positions(app_, *trade_, venue(), credentials(), "BTCUSDT"));
  EXPECT_EQ(resting_stop_losses("BTCUSDT"), 1);
  EXPECT_TRUE(trade_->pending.copy().empty());
  const auto seen = app_.seen();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[seen.size() - 2].second, R"({"slStatus":"placed","symbol":"BTCUSDT"})");
  EXPECT_EQ(seen.back().first, "positionUpdate");  // after the stop loss
}

// A stop entry cancelled while no stream was watching is no longer resting, yet it never
// triggered: another position of its side gets neither its bracket nor, when that stop would
// trigger at once, the flatten that follows a refused stop; the bracket goes.
TEST_F(Reconcile, CancelledStopEntryIsNotArmedByAnotherPositionOfItsSide) {
  mark("BTCUSDT", "60000");
  open_position("BTCUSDT", testbed::Side::buy, "0.01");
  ASSERT_TRUE(
      run(binance_place_stop_entry(venue(), credentials(), "BTCUSDT", "BUY", "hta-c1", 0.01, 61000))
          ->ok());
  trade_->pending.with([](PendingMap& p) {
    p["hta-c1"] = PendingSl{"BTCUSDT", "BUY", 60600, std::nullopt, 0.1, 0.001};
  });
  ASSERT_TRUE(run(binance_cancel_algo_order(venue(), credentials(), "hta-c1"))->ok());
  wait(reconcile_positions(app_, *trade_, venue(), credentials(), "BTCUSDT"));
  EXPECT_EQ(resting_stop_losses("BTCUSDT"), 0);
  EXPECT_EQ(position("BTCUSDT"), dec("0.01"));
  EXPECT_TRUE(trade_->pending.copy().empty());
}

// A resting limit entry fills while no stream is watching: the next pass finds the fill by the
// entry's client order id and places its stop; an entry cancelled meanwhile drops its bracket.
TEST_F(Reconcile, PlainEntryFilledUnseenGetsItsStopAtTheNextPass) {
  mark("BTCUSDT", "60000");
  OrderArgs entry{"BTCUSDT", "BUY",        "LIMIT", "ht-limit1", 0.01,
                  59900.0,   std::nullopt, false,   false};
  ASSERT_TRUE(run(binance_new_order(venue(), credentials(), entry))->ok());
  OrderArgs other{"BTCUSDT", "BUY",        "LIMIT", "ht-limit2", 0.01,
                  59000.0,   std::nullopt, false,   false};
  ASSERT_TRUE(run(binance_new_order(venue(), credentials(), other))->ok());
  const PendingSl bracket{"BTCUSDT", "BUY", 59500, std::nullopt, 0.1, 0.001};
  trade_->pending.with([&](PendingMap& p) {
    p["ht-limit1"] = bracket;
    p["ht-limit2"] = bracket;
    p["ht-unknown"] = bracket;
  });
  wait(reconcile_plain_brackets(app_, *trade_, venue(), credentials()));
  // Both still resting; the unknown entry's bracket is gone.
  EXPECT_EQ(resting_stop_losses("BTCUSDT"), 0);
  EXPECT_EQ(trade_->pending.copy().size(), 2u);

  mark("BTCUSDT", "59900");  // the first entry fills
  ASSERT_TRUE(run(binance_cancel_all_orders(venue(), credentials(), "BTCUSDT")).has_value());
  wait(reconcile_plain_brackets(app_, *trade_, venue(), credentials()));
  EXPECT_EQ(resting_stop_losses("BTCUSDT"), 1);
  EXPECT_TRUE(trade_->pending.copy().empty());
  EXPECT_EQ(load_pending_brackets(dir_.path() / "pending_brackets.json").size(), 0u);
}

// A stop loss the venue refuses (here one that would trigger at once) closes the position at
// market with one alert, and no take-profit leg goes out.
TEST_F(Reconcile, RefusedStopLossClosesThePositionWithOneAlert) {
  mark("BTCUSDT", "60000");
  open_position("BTCUSDT", testbed::Side::buy, "0.01");
  PendingSl bracket{"BTCUSDT", "BUY", 60600, std::vector<TpLegInput>{{62000, 0}}, 0.1, 0.001};
  wait(place_sl_after_fill(bracket, app_, venue(), credentials()));
  EXPECT_EQ(position("BTCUSDT"), dec("0"));
  EXPECT_TRUE(open_conditionals("BTCUSDT").empty());
  const auto seen = app_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, "criticalAlert");
  EXPECT_TRUE(seen[0].second.starts_with(R"("SL for BTCUSDT was not placed (binance 400)"))
      << seen[0].second;
  EXPECT_TRUE(seen[0].second.ends_with(R"(— the position was closed automatically")"));
}

// Two fills of the same bracket within one id bucket: the position stays open, unalerted, under
// one stop and one target (the venue holds one closing order of each kind per direction).
TEST_F(Reconcile, TwoFillsOfOneBracketWithinOneIdBucketKeepOneStopAndOneTarget) {
  mark("BTCUSDT", "60000");
  const PendingSl bracket{"BTCUSDT", "BUY", 59000, std::vector<TpLegInput>{{61000, 0}}, 0.1, 0.001};
  open_position("BTCUSDT", testbed::Side::buy, "0.01");
  wait(place_sl_after_fill(bracket, app_, venue(), credentials()));
  open_position("BTCUSDT", testbed::Side::buy, "0.01");
  wait(place_sl_after_fill(bracket, app_, venue(), credentials()));
  EXPECT_EQ(position("BTCUSDT"), dec("0.02"));
  EXPECT_EQ(resting_stop_losses("BTCUSDT"), 1);
  EXPECT_EQ(open_conditionals("BTCUSDT").size(), 2u);  // and the one closing target
  for (const auto& [name, payload] : app_.seen()) EXPECT_NE(name, "criticalAlert") << payload;
}

// A stop refused for any reason while an earlier close-position stop of its side rests leaves the
// position open under that stop, which covers all of it, instead of closing it.
TEST_F(Reconcile, AStopRefusedWhileAnotherRestsLeavesThePositionUnderIt) {
  mark("BTCUSDT", "60000");
  const PendingSl bracket{"BTCUSDT", "BUY", 59000, std::nullopt, 0.1, 0.001};
  open_position("BTCUSDT", testbed::Side::buy, "0.01");
  wait(place_sl_after_fill(bracket, app_, venue(), credentials()));
  script("POST", "/fapi/v1/algoOrder", 400, R"({"code":-1003,"msg":"Too many requests."})");
  open_position("BTCUSDT", testbed::Side::buy, "0.01");
  wait(place_sl_after_fill(bracket, app_, venue(), credentials()));
  EXPECT_EQ(position("BTCUSDT"), dec("0.02"));
  EXPECT_EQ(resting_stop_losses("BTCUSDT"), 1);
  for (const auto& [name, payload] : app_.seen()) EXPECT_NE(name, "criticalAlert") << payload;
}

// The sweep one second after a symbol went flat: the leftover stop loss goes, the program's
// pending stop entry stays, and nothing goes while the venue still shows a position.
TEST_F(Reconcile, FlatSymbolSweepKeepsStopEntriesAndRereadsThePosition) {
  mark("BTCUSDT", "60000");
  open_position("BTCUSDT", testbed::Side::buy, "0.01");
  ASSERT_TRUE(
      run(binance_place_stop_loss(venue(), credentials(), "BTCUSDT", "BUY", 59000, 0.1, kStart))
          ->ok());
  ASSERT_TRUE(run(binance_place_stop_entry(venue(), credentials(), "BTCUSDT", "BUY", "hta-keep",
                                           0.01, 61000))
                  ->ok());
  trade_->position_amounts.with([](auto& amounts) { amounts["BTCUSDT"] = 0; });
  const auto sweep = [&] {
    auto done = std::async(std::launch::async, [&] {
      return run(ended(sweep_leftover_exits(*trade_, "BTCUSDT", venue(), credentials(),
                                            static_cast<std::uint64_t>(clock_.wall_ms()))));
    });
    while (done.wait_for(20ms) != std::future_status::ready) clock_.advance(250ms);
    ASSERT_TRUE(done.get());
  };
  sweep();  // the venue still holds the long: nothing is swept
  EXPECT_EQ(open_conditionals("BTCUSDT").size(), 2u);
  open_position("BTCUSDT", testbed::Side::sell, "0.01");
  sweep();
  const auto left = open_conditionals("BTCUSDT");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].client_id, "hta-keep");
}

// watch_position keeps the symbol for every later pass and re-reads it at once: its position,
// then its conditional orders.
TEST_F(Reconcile, WatchPositionAddsTheSymbolAndReconcilesItNow) {
  watch_position(app_, "ETHUSDT");  // no keys yet: only watched
  EXPECT_TRUE(std::ranges::binary_search(watched_symbols_snapshot(), std::string("ETHUSDT")));
  trade_->binance_keys.with([&](auto& keys) { keys = BinanceKeys{kKey, kSecret, rest_base_}; });
  ASSERT_TRUE(app_.states().manage(trade_));
  open_position("ETHUSDT", testbed::Side::sell, "0.5");
  watch_position(app_, "ETHUSDT");
  ASSERT_TRUE(app_.wait_for(2));
  const auto seen = app_.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, "positionUpdate");
  EXPECT_TRUE(seen[0].second.starts_with(R"({"symbol":"ETHUSDT","size":-0.5,)")) << seen[0].second;
  EXPECT_EQ(seen[1].second, R"({"symbol":"ETHUSDT","orders":[]})");
}

// A stop that rested only between two passes still counts: the stream's word that it rests
// makes its later loss a new alert, however briefly it stood.
TEST_F(Reconcile, APositionThatLosesItsStopAgainIsAnnouncedAgain) {
  mark("BTCUSDT", "60000");
  OrderArgs entry{"BTCUSDT",    "BUY",        "MARKET", "ht-bare2", 0.01,
                  std::nullopt, std::nullopt, false,    false};
  ASSERT_TRUE(run(binance_new_order(venue(), credentials(), entry))->ok());
  const auto alerts = [&] {
    int n = 0;
    for (const auto& [name, payload] : app_.seen()) n += name == "criticalAlert";
    return n;
  };
  wait(reconcile_bare_positions(app_, *trade_, venue(), credentials()));
  ASSERT_EQ(alerts(), 1);

  auto placed = run(binance_place_stop_loss(venue(), credentials(), "BTCUSDT", "BUY", 59000, 0.1,
                                            static_cast<std::uint64_t>(clock_.wall_ms())));
  ASSERT_TRUE(placed && placed->ok());
  const std::string client_id(placed->value().at("clientAlgoId").as_string());
  // The account stream's report of the new stop, as Binance writes it
  // (https://developers.binance.com/docs/derivatives/usds-margined-futures/user-data-streams/Event-Algo-Order-Update).
  const std::string frame =
      R"({"e":"ALGO_UPDATE","T":1,"E":1,"o":{"caid":")" + client_id +
      R"(","aid":1,"at":"CONDITIONAL","o":"STOP_MARKET","s":"BTCUSDT","S":"SELL","ps":"BOTH",)"
      R"("f":"GTC","q":"0","X":"NEW","tp":"59000","p":"0","cp":true,"R":false}})";
  wait(user_stream_handle_frame(frame, app_, *trade_, venue(), credentials()));
  auto cancelled = run(binance_cancel_algo_order(venue(), credentials(), client_id));
  ASSERT_TRUE(cancelled && cancelled->ok());

  wait(reconcile_bare_positions(app_, *trade_, venue(), credentials()));
  EXPECT_EQ(alerts(), 2);
  wait(reconcile_bare_positions(app_, *trade_, venue(), credentials()));
  EXPECT_EQ(alerts(), 2);
}

}  // namespace
}  // namespace ht::reconcile_test

namespace ht::reconcile_test {
namespace {

// Brackets a run wrote ahead of entries and never settled, as the next start finds them: an entry
// the venue took rests and keeps its bracket (now confirmed), one that filled gets its stop, one
// the venue never saw and an earlier order of the same id (created before the attempt) drop
// theirs.
TEST_F(Reconcile, UnconfirmedBracketsAreResolvedByTheirEntriesClientIds) {
  mark("BTCUSDT", "60000");
  const auto sent = static_cast<std::uint64_t>(clock_.wall_ms());
  OrderArgs resting{"BTCUSDT", "BUY",        "LIMIT", "ht-rest", 0.01,
                    59000.0,   std::nullopt, false,   false};
  const auto rested = run(binance_new_order(venue(), credentials(), resting));
  ASSERT_TRUE(rested && rested->ok());
  const auto rest_id = static_cast<std::uint64_t>(json_i64(json_member(**rested, "orderId")));
  OrderArgs filled{"BTCUSDT",    "BUY",        "MARKET", "ht-fill", 0.01,
                   std::nullopt, std::nullopt, false,    false};
  ASSERT_TRUE(run(binance_new_order(venue(), credentials(), filled))->ok());
  PendingSl bracket{"BTCUSDT", "BUY", 59500, std::nullopt, 0.1, 0.001};
  bracket.unconfirmed = true;
  bracket.sent_ms = sent;
  PendingSl later = bracket;
  later.sent_ms = sent + 1000;  // the venue's order predates this attempt
  trade_->pending.with([&](PendingMap& p) {
    p["ht-rest"] = bracket;
    p["ht-fill"] = bracket;
    p["ht-lost"] = bracket;
  });
  save_pending_brackets(*trade_);
  wait(reconcile_plain_brackets(app_, *trade_, venue(), credentials()));
  auto left = load_pending_brackets(dir_.path() / "pending_brackets.json");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left.begin()->first, "ht-rest");
  EXPECT_FALSE(left.begin()->second.unconfirmed);
  // Kept with the venue's id of its order, so that only that order's stream updates take it.
  EXPECT_NE(rest_id, 0u);
  EXPECT_EQ(left.begin()->second.order_id, rest_id);
  EXPECT_EQ(resting_stop_losses("BTCUSDT"), 1);

  // Once more for an order older than the attempt that wrote the bracket.
  trade_->pending.with([&](PendingMap& p) { p["ht-rest"] = later; });
  wait(reconcile_plain_brackets(app_, *trade_, venue(), credentials()));
  EXPECT_TRUE(trade_->pending.copy().empty());

  // A confirmed bracket read from a file written before the id was kept learns it at a pass.
  PendingSl confirmed = bracket;
  confirmed.unconfirmed = false;
  confirmed.sent_ms = 0;
  trade_->pending.with([&](PendingMap& p) { p["ht-rest"] = confirmed; });
  wait(reconcile_plain_brackets(app_, *trade_, venue(), credentials()));
  left = load_pending_brackets(dir_.path() / "pending_brackets.json");
  ASSERT_EQ(left.count("ht-rest"), 1u);
  EXPECT_EQ(left.at("ht-rest").order_id, rest_id);
}

// An open position with no stop resting and no bracket waiting is announced once, however many
// passes see it; a protected one is not.
TEST_F(Reconcile, ABarePositionRaisesOneCriticalAlert) {
  mark("BTCUSDT", "60000");
  OrderArgs entry{"BTCUSDT",    "BUY",        "MARKET", "ht-bare", 0.01,
                  std::nullopt, std::nullopt, false,    false};
  ASSERT_TRUE(run(binance_new_order(venue(), credentials(), entry))->ok());
  const auto alerts = [&] {
    int n = 0;
    for (const auto& [name, payload] : app_.seen()) n += name == "criticalAlert";
    return n;
  };
  wait(reconcile_bare_positions(app_, *trade_, venue(), credentials()));
  wait(reconcile_bare_positions(app_, *trade_, venue(), credentials()));
  EXPECT_EQ(alerts(), 1);
  ASSERT_TRUE(run(binance_place_stop_loss(venue(), credentials(), "BTCUSDT", "BUY", 59000, 0.1,
                                          static_cast<std::uint64_t>(clock_.wall_ms())))
                  ->ok());
  wait(reconcile_bare_positions(app_, *trade_, venue(), credentials()));
  EXPECT_EQ(alerts(), 1);
  EXPECT_TRUE(trade_->bare_alerted.copy().empty());
}

}  // namespace
}  // namespace ht::reconcile_test
