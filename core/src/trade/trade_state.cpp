#include "trade/trade_state.h"

namespace ht {

std::shared_ptr<TradeState> load_trade_state(const std::filesystem::path& risk_path) {
  auto state = std::make_shared<TradeState>();
  state->risk_path = risk_path;
  state->pending_path = std::filesystem::path(risk_path).replace_filename("pending_brackets.json");
  return state;
}

Result<VenueCredentials> binance_credentials(const TradeState& state) {
  std::lock_guard lock(state.binance_keys.mutex);
  const auto& keys = state.binance_keys.keys;
  if (!keys) return fail("API keys are not set");
  VenueCredentials credentials;
  credentials.api_key = keys->api_key;
  credentials.api_secret = keys->api_secret;
  credentials.rest_base = keys->rest_base;
  return credentials;
}

}  // namespace ht
