#pragma once

#include <chrono>

#include "net/clock.h"
#include "net/http_client.h"

namespace ht {

// A venue request's bound, connecting included. Binance refuses a signed request that arrives
// more than its receive window (5 s by default) after its timestamp, so an answer that takes
// longer than this is not worth waiting for. The client bounds connecting on its own as well.
inline constexpr std::chrono::milliseconds kVenueRequestTimeout{10'000};

// What every venue request travels with: the trade state's one HTTP client, the clock its
// timestamps come from, and the bound of one exchange. Cheap to copy.
struct VenueHttp {
  net::HttpClient client;
  const Clock* clock = &system_clock();
  std::chrono::milliseconds timeout = kVenueRequestTimeout;
};

}  // namespace ht
