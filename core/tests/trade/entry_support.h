#pragma once

#include <boost/json/parse.hpp>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_handle.h"
#include "trade/binance_entry.h"
#include "trade/pending_brackets.h"

namespace ht::entry_test {

// An application without windows that keeps the critical alerts the windows would show.
class AlertApp final : public AppHandle {
 public:
  AlertApp() {
    events().listen("criticalAlert", [this](const std::string& payload) {
      std::lock_guard lock(mutex_);
      alerts_.push_back(boost::json::parse(payload).as_string().c_str());
    });
  }
  std::optional<std::filesystem::path> app_data_dir() const override { return std::nullopt; }
  ManagedStates& states() override { return states_; }
  std::vector<std::string> alerts() {
    std::lock_guard lock(mutex_);
    return alerts_;
  }

 private:
  ManagedStates states_;
  std::mutex mutex_;
  std::vector<std::string> alerts_;
};

// A MARKET BUY of 0.1 BTCUSDT ($10, above the venue's $5 minimum order) at a mark of 100 with a
// stop at 99 and, when asked, two take-profit legs.
inline EntryRequest market_buy(bool with_legs = false) {
  EntryRequest r;
  r.symbol = "BTCUSDT";
  r.side = "BUY";
  r.order_type = "MARKET";
  r.qty = 0.1;
  r.sl = 99;
  if (with_legs) r.tps = std::vector<TpLegInput>{{101, 0.05}, {102, 0}};
  r.qty_step = 0.001;
  r.price_tick = 0.1;
  r.mark_price = 100;
  r.ref_price = 100;
  return r;
}

// The protection of a filled entry as the account stream arms it from the bracket it took.
inline EntryProtection filled_protection(const PendingSl& bracket, const std::string& client_id,
                                         std::uint64_t now_ms) {
  return {bracket.symbol,  bracket.entry_side, bracket.sl_price,
          bracket.tp_legs, bracket.price_tick, bracket.qty_step,
          now_ms,          "FILLED",           client_id};
}

}  // namespace ht::entry_test
