#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/result.h"
#include "exchange/venue_credentials.h"

namespace ht {

// The Binance USD-M keys that signed futures and spot requests use.
struct BinanceKeys {
  std::string api_key;
  std::string api_secret;
  std::string rest_base;  // the live or the test-network REST origin, chosen when stored
};

// The shared record of the trading side, built once by the setup step before any command runs.
// Each mutable field has a lock of its own, held for one use and never across a request.
struct TradeState {
  std::filesystem::path risk_path;
  std::filesystem::path pending_path;  // pending_brackets.json beside the risk state

  // Absent until the key commands store or load them.
  struct {
    mutable std::mutex mutex;
    std::optional<BinanceKeys> keys;
  } binance_keys;
};

// Never fails: missing or unusable files leave their contents at the defaults.
std::shared_ptr<TradeState> load_trade_state(const std::filesystem::path& risk_path);

// A copy of the stored Binance keys, taken under their lock so that no request is made with the
// lock held; "API keys are not set" when none are stored.
Result<VenueCredentials> binance_credentials(const TradeState& state);

}  // namespace ht
