#include "ipc/market.h"

#include "app/runtime.h"
#include "candles/service_klines.h"
#include "net/clock.h"
#include "net/endpoints.h"

// GCC 12 inlines a coroutine frame's operator delete and then takes the frame pointer for a
// pointer into the frame, warning about a free that never happens that way.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
#endif

namespace ht::ipc {
namespace {

// The service's origin from the endpoint table, read once. HALVERN_API_ORIGIN, which points the
// session calls elsewhere, does not move the candle requests.
Result<std::string> service_base() {
  static const Result<std::string> base = []() -> Result<std::string> {
    auto endpoints = load_endpoints();
    if (!endpoints) return fail(endpoints.error());
    return endpoints->origin(endpoint::service_api);
  }();
  return base;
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
  co_return co_await fetch_service_klines(app.runtime().context(), *base, std::move(symbol),
                                          std::move(interval), limit, v);
}

boost::asio::awaitable<Result<std::vector<CachedCandle>>> fetch_klines_cached(
    AppHandle& app, std::string symbol, std::string interval, std::uint32_t limit,
    std::optional<std::string> venue) {
  const auto base = service_base();
  if (!base) co_return fail(base.error());
  co_return co_await fetch_cached_service_klines(app.runtime().context(), *base, app.app_data_dir(),
                                                 system_clock(), std::move(symbol),
                                                 std::move(interval), limit, venue.value_or(""));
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
