#include "trade/venue_keys.h"

#include <fmt/format.h>

#include "trade/trade_state.h"

namespace ht {
namespace {

Result<VenueCredentials> with_passphrase(const TradeState& state, std::string_view venue) {
  auto credentials = venue_credentials(state, venue);
  if (credentials && credentials->passphrase.empty()) {
    return fail(fmt::format("{}: a passphrase is required (set it together with the key)", venue));
  }
  return credentials;
}

}  // namespace

Result<VenueCredentials> venue_credentials(const TradeState& state, std::string_view venue) {
  return state.venue_keys.with(
      [&](const std::map<std::string, VenueCredentials>& keys) -> Result<VenueCredentials> {
        auto it = keys.find(std::string(venue));
        if (it == keys.end()) return fail(fmt::format("{} keys are not set", venue));
        return it->second;
      });
}

Result<VenueCredentials> okx_credentials(const TradeState& state) {
  return with_passphrase(state, "okx");
}

Result<VenueCredentials> bybit_credentials(const TradeState& state) {
  return venue_credentials(state, "bybit");
}

Result<VenueCredentials> bitget_credentials(const TradeState& state) {
  return with_passphrase(state, "bitget");
}

Result<VenueCredentials> contract_venue_credentials(const TradeState& state,
                                                    std::string_view venue) {
  if (venue == "okx") return okx_credentials(state);
  if (venue == "bybit") return bybit_credentials(state);
  if (venue == "bitget") return bitget_credentials(state);
  return venue_credentials(state, venue);
}

}  // namespace ht
