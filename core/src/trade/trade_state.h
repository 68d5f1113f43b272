#pragma once

#include <filesystem>
#include <memory>

namespace ht {

// The shared record of the trading side, built once by the setup step before any command runs.
struct TradeState {
  std::filesystem::path risk_path;
  std::filesystem::path pending_path;  // pending_brackets.json beside the risk state
};

// Never fails: missing or unusable files leave their contents at the defaults.
std::shared_ptr<TradeState> load_trade_state(const std::filesystem::path& risk_path);

}  // namespace ht
