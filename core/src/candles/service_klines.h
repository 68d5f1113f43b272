#pragma once

// Candles from the maker's service: "/market/klines" in the Binance row layout.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "candles/candle_cache.h"
#include "net/http_client.h"

namespace ht {

class Clock;

// One GET of "<base>/market/klines?symbol=…&interval=…&limit=…[&venue=…]" with the values
// percent-encoded, on the shared client, bounded by 30 s (connecting by the client's own bound). A
// 2xx answer is its parsed JSON, whatever its shape; another status fails with
// "GET /market/klines -> <code> <reason>"; a transport failure or a body that is not JSON with
// the client's own text.
boost::asio::awaitable<Result<boost::json::value>> fetch_service_klines(
    net::HttpClient http, std::string base, std::string symbol, std::string interval,
    std::uint32_t limit, std::string venue);

// fetch_klines_cached: the bars missed since the newest cached one (plus a margin) from the
// service, merged into the cache file, which is then rewritten; the last `limit` bars. An error
// of the service, or an answer that is not an array ("expected array of kline rows"), leaves the
// file untouched. A failed save is logged and the reply still comes.
boost::asio::awaitable<Result<std::vector<CachedCandle>>> fetch_cached_service_klines(
    net::HttpClient http, std::string base, std::optional<std::filesystem::path> data_dir,
    Clock& clock, std::string symbol, std::string interval, std::uint32_t limit, std::string venue);

}  // namespace ht
