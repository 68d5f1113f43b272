#pragma once

// Binance spot replies turned into the terminal's records, so that the position snapshot of
// "binance-spot" shows resting orders and the day's closed trades like the futures venues do.
// Spot has no positions: a holding is always long, and every sell closes part of it at the
// running average cost. Pure functions; none fails.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "exchange/records.h"

namespace boost::json {
class value;
}

namespace ht {

// One fill of the account on a symbol (a row of /api/v3/myTrades).
struct SpotTradeRow {
  std::int64_t time = 0;
  std::int64_t order_id = 0;
  double price = 0;
  double qty = 0;  // base-asset units
  bool is_buyer = false;
};

// One order of /api/v3/openOrders. The id is the client order id; a stop order shows as a LIMIT
// at its trigger, every type but MARKET as LIMIT.
OpenOrder binance_spot_open_order_row(const boost::json::value& order);

// From position `at` on, the next element that makes a usable row (qty and price above 0), with
// `at` moved past it; nothing at the end.
std::optional<SpotTradeRow> binance_spot_trade_row(std::span<const boost::json::value> rows,
                                                   std::size_t& at);

// Every usable row, sorted by time (stable: equal times keep the reply's order).
std::vector<SpotTradeRow> binance_spot_trade_rows(std::span<const boost::json::value> rows);

// The sells at or after `start_ms` as closed trades against the running average cost of every
// earlier buy. Consecutive fills of one sell order merge into one record "spot-<orderId>"; a sell
// larger than the holding closes only what is held.
std::vector<VenueClosedTrade> binance_spot_closed_trades(std::string_view symbol,
                                                         std::span<const SpotTradeRow> rows,
                                                         std::int64_t start_ms);

}  // namespace ht
