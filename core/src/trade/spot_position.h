#pragma once

// A Binance spot holding seen as a position: Binance spot keeps no positions, so the size is the
// coins held, the entry their average cost from the account's own trades, and the profit the
// difference to the last price. Also the small spot lookups the spot order paths share: whether
// the stored key may trade spot, the symbol's trading rules and the holding of its base asset.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <span>
#include <string>

#include "base/result.h"
#include "exchange/binance_spot/records.h"
#include "exchange/specs.h"
#include "exchange/venue_credentials.h"
#include "exchange/venue_http.h"
#include "trade/venue_position.h"

namespace ht {

struct TradeState;

// The command `spot_trading_allowed`: whether the stored Binance key may trade spot (the shared
// check of the spot entry, one answer per key for ten minutes). "Binance API keys are not set"
// without a key; a failed check is its text.
boost::asio::awaitable<Result<bool>> spot_trading_allowed(TradeState& trade);

// The base asset's free plus locked amount: coins reserved by the resting exits count as held.
// An asset the account does not list is 0.
boost::asio::awaitable<Result<double>> spot_base_free_balance(VenueHttp http,
                                                              VenueCredentials credentials,
                                                              std::string symbol);

// The average cost of what the trades (oldest first) leave held: a buy averages in, a sell lowers
// the holding, and a holding sold down to nothing starts the average afresh. 0 when nothing is
// held.
double spot_average_cost(std::span<const SpotTradeRow> rows);

// The position of `holding` coins at `price` with the average cost `avg_cost`: flat (all zeros)
// when it is worth less than 1 USDT at the higher of the two prices; otherwise long, its entry the
// average cost (the price when there is none), marked to the price. No liquidation price.
PositionUpdateFrame spot_position_frame(std::string symbol, double holding, double avg_cost,
                                        double price);

// The "binance-spot" branch of venue_position at the call's time `now_ms`. The holding is marked
// to the ticker's last price, or to its average cost when the ticker gives no price above zero.
boost::asio::awaitable<Result<VenuePositionSnapshot>> spot_venue_position(TradeState& trade,
                                                                          VenueHttp http,
                                                                          std::string symbol,
                                                                          std::uint64_t now_ms);

}  // namespace ht
