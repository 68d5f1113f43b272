#pragma once

// The trade state of the tests that trade on more than one venue's stand-in: on the fixture's
// client and manual clock, with the endpoints the stand-ins answer on, a 5 s venue time-out and
// the Binance key stored. Each test stores its own keys for the other venues from `table_`.

#include <gtest/gtest.h>

#include <memory>

#include "../exchange/binance_fixture.h"
#include "entry_support.h"
#include "exchange/specs.h"
#include "net/endpoints.h"
#include "trade/trade_state.h"
#include "trade_files.h"

namespace ht::entry_test {

using namespace binance_test;

class VenueTradeTest : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    ASSERT_TRUE(table_.apply_overrides(testbed_.endpoints_json()).ok());
    trade_ = load_trade_state(dir_.path() / "risk_state.json", http_, clock_);
    trade_->venue_timeout = 5s;
    trade_->origins = spec_origins(table_);
    trade_->binance_keys.with([&](auto& keys) { keys = BinanceKeys{kKey, kSecret, rest_base_}; });
  }

  EndpointTable table_ = EndpointTable::defaults();
  ht::testing::TempDir dir_;
  AlertApp app_;
  std::shared_ptr<TradeState> trade_;
};

}  // namespace ht::entry_test
