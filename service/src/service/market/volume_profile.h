#pragma once

#include <boost/json/fwd.hpp>
#include <cstdint>

namespace ht::service {

// The volume profile of closed Binance kline rows with taker-buy volume, for "/market/vprofile":
// {binSize, rows: [[price, buy, sell]], coversUntilMs}. Rows are `binSize` wide (about 0.05 % of
// the last close, rounded up to 1, 2 or 5 × 10^k) and sorted by price. Each bar's taker buys and
// the rest of its volume are spread evenly over the rows from its low to its high (a bar with no
// range puts them on its close's row), so the rows add up to the bars' volume. Bars still open at
// `now_ms`, and rows of any other shape, are left out; `coversUntilMs` is the end of the newest
// bar taken (0 with none), where a live profile takes over.
boost::json::object volume_profile(const boost::json::array& klines, std::int64_t now_ms);

}  // namespace ht::service
