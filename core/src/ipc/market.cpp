#include "ipc/market.h"

#include "app/runtime.h"
#include "candles/klines_direct.h"
#include "candles/service_klines.h"
#include "net/clock.h"
#include "net/coroutine_warnings.h"
#include "net/endpoints.h"

// GCC 12 inlines a coroutine frame's operator delete and then takes the frame pointer for a
// pointer into the frame, warning about a free that never happens that way.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
#endif

namespace ht::ipc {
namespace {

// The endpoint table, read once: the venues' kline endpoints and the service's origin.
// HALVERN_API_ORIGIN, which points the session calls elsewhere, does not move the candle
// requests.
const Result<EndpointTable>& candle_endpoints() {
  static const Result<EndpointTable> endpoints = load_endpoints();
  return endpoints;
}

Result<std::string> service_base() {
  const auto& endpoints = candle_endpoints();
  if (!endpoints) return fail(endpoints.error());
  return endpoints->origin(endpoint::service_api);
}

}  // namespace

boost::asio::awaitable<Result<boost::json::value>> fetch_klines(AppHandle& app, std::string symbol,
                                                                std::string interval,
                                                                std::uint32_t limit,
                                                                std::optional<std::string> venue) {
  const std::string v = venue.value_or("");
  if (auto checked = check_candle_request(symbol, interval, v); !checked) {
    co_return fail(checked.error());
  }
  const auto base = service_base();
  if (!base) co_return fail(base.error());
  auto http = app.runtime().http();
  if (!http) co_return fail(http.error());
  co_return co_await fetch_service_klines(std::move(*http), *base, std::move(symbol),
                                          std::move(interval), limit, v);
}

boost::asio::awaitable<Result<std::vector<CachedCandle>>> fetch_klines_cached(
    AppHandle& app, std::string symbol, std::string interval, std::uint32_t limit,
    std::optional<std::string> venue) {
  const auto base = service_base();
  if (!base) co_return fail(base.error());
  auto http = app.runtime().http();
  if (!http) co_return fail(http.error());
  co_return co_await fetch_cached_service_klines(std::move(*http), *base, app.app_data_dir(),
                                                 system_clock(), std::move(symbol),
                                                 std::move(interval), limit, venue.value_or(""));
}

boost::asio::awaitable<Result<std::vector<CachedCandle>>> fetch_klines_fast(
    AppHandle& app, std::string symbol, std::string interval, std::uint32_t limit,
    std::optional<std::string> venue, std::optional<std::uint64_t> end_time) {
  const auto& endpoints = candle_endpoints();
  if (!endpoints) co_return fail(endpoints.error());
  auto http = app.runtime().http();
  if (!http) co_return fail(http.error());
  // Named, not a temporary in the co_await: GCC 12 destroys such temporaries twice.
  DirectKlineRequest request{std::move(symbol), std::move(interval), limit, std::move(venue),
                             end_time};
  auto base = endpoints->origin(endpoint::service_api);
  co_return co_await fetch_direct_klines(std::move(*http), *endpoints, std::move(base),
                                         app.app_data_dir(), system_clock(), kline_cooldowns(),
                                         std::move(request));
}

Result<std::vector<CachedCandle>> read_klines_cache(AppHandle& app, const std::string& symbol,
                                                    const std::string& interval,
                                                    std::uint32_t limit,
                                                    const std::optional<std::string>& venue) {
  const std::string v = venue.value_or("");
  if (auto checked = check_candle_request(symbol, interval, v); !checked) {
    return fail(checked.error());
  }
  return keep_last_candles(
      read_candle_cache(candle_cache_path(app.app_data_dir(), symbol, interval, v)), limit);
}

}  // namespace ht::ipc
