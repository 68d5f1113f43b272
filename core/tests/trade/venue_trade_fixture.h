#pragma once

// The trade state of the tests that trade on more than one venue's stand-in: on the fixture's
// client and manual clock, with the endpoints the stand-ins answer on, a 5 s venue time-out and
// the Binance key stored. Each test stores its own keys for the other venues from `table_`.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

#include "../exchange/binance_fixture.h"
#include "entry_support.h"
#include "exchange/specs.h"
#include "net/endpoints.h"
#include "trade/trade_state.h"
#include "trade_files.h"

namespace ht::entry_test {

using namespace binance_test;

// The manual clock as the trading side sees it, counting the waits the trading side has parked on
// it. The stand-ins read the same time but are not counted. A test that moves time for a task
// that polls moves it only while the task sleeps, so that no request of the task is ever in flight
// across a move: the stand-in would refuse it as older than its receive window, as Binance does.
class SleepCountingClock final : public Clock {
 public:
  explicit SleepCountingClock(ManualClock& clock) : clock_(clock) {}

  std::int64_t wall_ms() const override { return clock_.wall_ms(); }
  SteadyTime steady() const override { return clock_.steady(); }
  bool manual() const override { return true; }
  std::shared_ptr<void> watch(std::function<void()> moved) override {
    auto watched = clock_.watch(std::move(moved));
    sleeping_->fetch_add(1);
    return {watched.get(), [watched, sleeping = sleeping_](void*) mutable {
              watched.reset();
              sleeping->fetch_sub(1);
            }};
  }

  // The waits parked now.
  int sleeping() const { return sleeping_->load(); }

 private:
  ManualClock& clock_;
  std::shared_ptr<std::atomic<int>> sleeping_ = std::make_shared<std::atomic<int>>(0);
};

class VenueTradeTest : public StandInTest {
 protected:
  // A spot buy's exit follow-up is detached and holds the trading state while it runs on the
  // runtime: stop the runtime before the clock and the data folder it uses go away.
  ~VenueTradeTest() override {
    runtime_.shutdown();
    if (trade_) trade_->http.release();
  }

  void SetUp() override {
    StandInTest::SetUp();
    ASSERT_TRUE(table_.apply_overrides(testbed_.endpoints_json()).ok());
    trade_ = load_trade_state(dir_.path() / "risk_state.json", http_, trade_clock_);
    trade_->venue_timeout = 5s;
    trade_->origins = spec_origins(table_);
    trade_->binance_keys.with([&](auto& keys) { keys = BinanceKeys{kKey, kSecret, rest_base_}; });
  }

  // Moves the clock one poll interval at a time until `done`, each move only once the trading
  // side sleeps and the next only once that sleep has ended; false when `done` did not come
  // within `polls` moves or a wait ran out.
  bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds interval,
                  int polls = 20) {
    for (int i = 0; i < polls; ++i) {
      if (!testbed::wait_for([&] { return done() || trade_clock_.sleeping() > 0; })) return false;
      if (done()) return true;
      clock_.advance(interval);
      if (!testbed::wait_for([&] { return trade_clock_.sleeping() == 0; })) return false;
    }
    return done();
  }

  SleepCountingClock trade_clock_{clock_};
  EndpointTable table_ = EndpointTable::defaults();
  ht::test_support::TempDir dir_;
  AlertApp app_;
  std::shared_ptr<TradeState> trade_;
};

}  // namespace ht::entry_test
