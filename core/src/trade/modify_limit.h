#pragma once

// Moves a resting LIMIT entry on Binance USD-M futures to a new price in place (the exchange's
// amend keeps the order and its id, so there is no gap between a cancel and a new order), and
// moves the entry's waiting bracket by the same distance so that its stop and targets keep their
// distance from the entry.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "base/result.h"

namespace ht {

struct TradeState;

// The price goes to the nearest tick (a tie down) and the quantity down to the lot step. A
// quantity above the order's current one adds exposure like a new entry, so it must pass the
// risk gate's position cap first (the part still to fill at the new price beside the symbol's
// position at that price); the order is looked up for that, and a failed look-up sends nothing.
// Once the exchange has taken the amend and `old_price` is above 0, the bracket stored under
// `order_id` (if any) moves by the rounded price less `old_price` and the brackets are saved.
// A refused amend moves nothing and answers the exchange's text.
boost::asio::awaitable<Status> modify_limit(TradeState& trade, std::string symbol,
                                            std::string order_id, std::string side, double qty,
                                            double new_price, std::optional<double> old_price,
                                            double price_tick, double qty_step);

}  // namespace ht
