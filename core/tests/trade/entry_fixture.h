#pragma once

// place_order's Binance USD-M path against the Binance stand-in on loopback: the trade state as
// the setup step builds it (on the fixture's client and manual clock, with the account's keys
// stored), the critical alerts the windows would receive, the stand-in's faults, and the account
// stream's side of a fill played by the test.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../exchange/binance_fixture.h"
#include "entry_support.h"
#include "trade/binance_entry.h"
#include "trade/fill_handoff.h"
#include "trade/trade_state.h"
#include "trade_files.h"

namespace ht::entry_test {

using namespace binance_test;

class EntryTest : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    trade_ = load_trade_state(dir_.path() / "risk_state.json", http_, clock_);
    trade_->venue_timeout = 300ms;  // a stalled answer ends the send quickly
    trade_->binance_keys.with([&](auto& keys) { keys = BinanceKeys{kKey, kSecret, rest_base_}; });
    mark("BTCUSDT", "100");
  }

  // The client order id place_order gives that entry now.
  std::string entry_id(const EntryRequest& r) const {
    return client_order_id(r.symbol, r.side, r.order_type, std::nullopt, std::nullopt,
                           format_to_step(r.qty, r.qty_step),
                           static_cast<std::uint64_t>(clock_.wall_ms()));
  }

  Result<PlaceOrderResult> place(EntryRequest r) {
    auto result = run(place_binance_entry(app_, *trade_, std::move(r)));
    if (!result) return fail("place_order did not end in time");
    return std::move(*result);
  }

  // A fault on POST /fapi/v1/order that takes the order and then stalls, resets or answers 5xx.
  void fault_after_commit(testbed::Fault::Action action, int status = 503) {
    testbed::Fault f;
    f.scope = testbed::binance::kFuturesScope;
    f.method = "POST";
    f.path = "/fapi/v1/order";
    f.action = action;
    f.commit = true;
    f.status = status;
    f.body = R"({"code":-1001,"msg":"Internal error; unable to process your request."})";
    testbed_.faults().add(std::move(f));
  }

  // The account stream's part of a fill of the venue's order `order_id` (0: the frame named none):
  // the bracket it takes is armed as the stop-loss-after-fill step would arm it.
  void stream_sees_fill(const std::string& client_id, std::uint64_t order_id = 0) {
    auto bracket = take_bracket_for_fill(*trade_, client_id, order_id,
                                         static_cast<std::uint64_t>(clock_.wall_ms()));
    if (!bracket) return;
    const auto armed =
        filled_protection(*bracket, client_id, static_cast<std::uint64_t>(clock_.wall_ms()));
    auto http = trade_venue_http(*trade_);
    ASSERT_TRUE(http.ok());
    auto done = run(protect_entry(app_, *trade_, *http, *binance_credentials(*trade_), armed));
    ASSERT_TRUE(done && done->ok());
  }

  int entry_trades(const std::string& symbol, testbed::Side side) {
    auto account = testbed_.binance().market(Product::futures).account(kKey);
    int n = 0;
    for (const auto& t : account->trades) n += t.symbol == symbol && t.side == side;
    return n;
  }

  ht::test_support::TempDir dir_;
  AlertApp app_;
  std::shared_ptr<TradeState> trade_;
};

}  // namespace ht::entry_test
