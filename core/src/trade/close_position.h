#pragma once

// Closing a position at market on every venue: all of it with the symbol's resting orders
// (`flatten`), or a share of it (`close_partial`). Both answer null once done, also when there
// was nothing to close.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "base/result.h"

namespace ht {

class AppHandle;
struct TradeState;

// Binance USD-M: cancels the symbol's orders (a failure ends it; the position stays), then its
// conditional orders (a failure is passed over), then closes every position row with a
// reduce-only MARKET order; waiting brackets are dropped only for the entries whose cancel was
// confirmed. Binance spot: the permission check, the instrument rules, the cancel-all (a failure
// ends it), then the free coins sold at market ("ht-flat-<ms>") unless they step to nothing or
// below the minimum quantity. OKX, Bybit, Bitget: the venue's flatten, where a failed cancel-all
// is only a line on standard error and no position is not an error.
boost::asio::awaitable<Status> flatten(TradeState& trade, std::string symbol,
                                       std::optional<std::string> venue);

// Binance USD-M: every non-zero position row reduced by the same share (`fraction` clamped to
// 0.01..1) with a reduce-only MARKET order of the share stepped down to `qty_step`; a share that
// steps to nothing answers "<share>% of <amount> is below the minimum step <step> — nothing to
// close". Bybit, OKX, Bitget: one reduce-only market order ("ht-part-<ms>") for the share
// (clamped to 0..1) of the position, "the position share is smaller than the lot step" when it
// steps to nothing. Binance spot: the resting exits are lifted, the share of the free coins is
// sold ("ht-part-<ms>") and the old stop and first take-profit are placed again for the coins
// left ("ht-rearm-<ms>"); when they cannot be placed again the windows get a "criticalAlert"
// naming the unprotected holding.
boost::asio::awaitable<Status> close_partial(AppHandle& app, TradeState& trade, std::string symbol,
                                             double fraction, double qty_step,
                                             std::optional<std::string> venue);

}  // namespace ht
