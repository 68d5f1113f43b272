#pragma once

// The candle commands that go through the maker's service and the candle cache.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/app_handle.h"
#include "base/result.h"
#include "candles/candle_cache.h"

namespace ht::ipc {

// The service's answer unchanged; the cache is not touched.
boost::asio::awaitable<Result<boost::json::value>> fetch_klines(AppHandle& app, std::string symbol,
                                                                std::string interval,
                                                                std::uint32_t limit,
                                                                std::optional<std::string> venue);
boost::asio::awaitable<Result<std::vector<CachedCandle>>> fetch_klines_cached(
    AppHandle& app, std::string symbol, std::string interval, std::uint32_t limit,
    std::optional<std::string> venue);
// The venue's own kline endpoint first, the service as the fallback; through the cache.
boost::asio::awaitable<Result<std::vector<CachedCandle>>> fetch_klines_fast(
    AppHandle& app, std::string symbol, std::string interval, std::uint32_t limit,
    std::optional<std::string> venue, std::optional<std::uint64_t> end_time);
// The cache alone: its last `limit` bars, none without a file.
Result<std::vector<CachedCandle>> read_klines_cache(AppHandle& app, const std::string& symbol,
                                                    const std::string& interval,
                                                    std::uint32_t limit,
                                                    const std::optional<std::string>& venue);

}  // namespace ht::ipc
