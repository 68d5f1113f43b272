/*
 * Reads the Binance server time once and turns it into a cautious lower bound of the clock offset.
 */
#include "trade/attempt_clock.h"

#include "exchange/binance/rest.h"
#include "net/coroutine_warnings.h"

namespace ht {

boost::asio::awaitable<std::int64_t> least_binance_clock_offset(VenueHttp http,
                                                                std::string rest_base,
                                                                std::string path) {
  const std::int64_t before = http.clock->wall_ms();
  const auto midpoint =
      co_await binance_server_clock_offset(http, std::move(rest_base), std::move(path));
  const std::int64_t round_trip = http.clock->wall_ms() - before;
  if (!midpoint) co_return 0;
  // The half is rounded up: a midpoint of 500 over a 101 ms round trip gives 500 - 51 - 1 = 448.
  co_return *midpoint - (round_trip + 1) / 2 - 1;
}

}  // namespace ht
