#pragma once

// The key tests: a stored key is proven by one read-only balance request to its venue, so that
// the key forms keep only keys that the venue accepts. Nothing here writes to a venue.

#include <boost/asio/awaitable.hpp>
#include <string>

#include "base/result.h"

namespace ht {
struct TradeState;
}  // namespace ht

namespace ht::ipc {

// The USDT wallet balance of the stored Binance USD-M key ("API keys are not set" without one);
// a failed read answers the venue client's text.
boost::asio::awaitable<Result<double>> test_api_keys(TradeState& trade);

// The USDT balance of the venue's stored key, the venue in any letter case: "binance-spot" the
// free USDT of the Binance key's spot account (0 when it holds none), "bybit" the unified
// wallet's walletBalance, "okx" its available USDT and "bitget" its available balance. Without a
// key "<venue> keys are not set" (Binance spot: "Binance API keys are not set"); another venue
// "trading on <venue> is not supported yet".
boost::asio::awaitable<Result<double>> test_venue_api_keys(TradeState& trade, std::string venue);

}  // namespace ht::ipc
