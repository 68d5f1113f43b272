#pragma once

// The stored keys of OKX, Bybit and Bitget as the venue clients sign with them, copied under the
// key lock so that no request is made while it is held.

#include <string_view>

#include "app/result.h"
#include "exchange/venue_credentials.h"

namespace ht {

struct TradeState;

// The keys stored under `venue`, or "<venue> keys are not set".
Result<VenueCredentials> venue_credentials(const TradeState& state, std::string_view venue);

// As venue_credentials; OKX and Bitget also need the passphrase their signatures carry.
Result<VenueCredentials> okx_credentials(const TradeState& state);
Result<VenueCredentials> bybit_credentials(const TradeState& state);
Result<VenueCredentials> bitget_credentials(const TradeState& state);

// The keys of "okx", "bybit" or "bitget" by the venue's name, as the three functions above give
// them; any other name as venue_credentials gives it.
Result<VenueCredentials> contract_venue_credentials(const TradeState& state,
                                                    std::string_view venue);

}  // namespace ht
