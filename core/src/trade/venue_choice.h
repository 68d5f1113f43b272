#pragma once

// The venue argument of the trading commands, decided before anything else is read or sent.

#include <optional>
#include <string>

#include "app/result.h"

namespace ht {

// The venue lower-cased: absent, empty or "binance" gives "binance" (USD-M futures);
// "binance-spot", "okx", "bybit" and "bitget" give themselves; any other value fails with
// "trading on <venue> is not implemented yet", naming it lower-cased.
Result<std::string> trading_venue(const std::optional<std::string>& venue);

}  // namespace ht
