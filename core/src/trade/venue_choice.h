#pragma once

// The venue argument of the trading commands, decided before anything else is read or sent, and
// the stored keys of the venue chosen.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "exchange/venue_credentials.h"

namespace ht {

struct TradeState;

// The venue lower-cased letter by letter: absent, empty or "binance" gives "binance" (USD-M
// futures); "binance-spot", "okx", "bybit" and "bitget" give themselves; any other value fails
// with "trading on <venue> is not implemented yet", naming it lower-cased.
Result<std::string> trading_venue(const std::optional<std::string>& venue);

// The stored keys a chosen venue's requests are signed with, copied under their lock, or that
// venue's own text when none are stored ("API keys are not set", "Binance API keys are not set",
// "<venue> keys are not set" and the passphrase texts).
Result<VenueCredentials> trading_venue_keys(const TradeState& trade, std::string_view venue);

}  // namespace ht
