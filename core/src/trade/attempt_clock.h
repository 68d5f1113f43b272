#pragma once

// Where an order attempt lies on the venue's clock. An order found under a client id counts as
// the attempt's only when the venue created it no earlier than the attempt (identical orders of
// one two-second bucket share the id), so the attempt's wall time is moved onto the venue's clock
// first. The move must never be too far: an offset read too high puts the attempt after the
// order it sent a moment later, and its bracket is then dropped as an earlier order's.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "exchange/venue_http.h"

namespace ht {

// The least the Binance clock can be ahead of ours, from one reading of its time (the futures or
// the spot server time, as `path` names the API): the venue stamped its time somewhere within the
// reading's round trip, so the midpoint offset less half the round trip, and 1 ms less for both
// clocks' whole milliseconds. 0 when the time cannot be read.
boost::asio::awaitable<std::int64_t> least_binance_clock_offset(VenueHttp http,
                                                                std::string rest_base,
                                                                std::string path);

}  // namespace ht
