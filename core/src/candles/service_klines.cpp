/*
 * Gets candle rows from the service over HTTP, either as raw JSON or as bars merged into the cache
 * file. The cached route reads the file first to size the request, awaits the raw route, and
 * merges and saves only once an array has come back. Both are coroutines, and every failure up to
 * that point ends them early with an error result.
 */
#include "candles/service_klines.h"

#include <fmt/format.h>

#include <boost/json/parse.hpp>
#include <cstdio>

#include "exchange/binance/rest.h"
#include "net/await.h"
#include "net/clock.h"
#include "net/coroutine_warnings.h"
#include "net/http_client.h"
#include "net/url_parts.h"

namespace ht {

// The service assembles a page from the venues itself, which may take a while; still, a call
// must end with an answer.
constexpr std::chrono::seconds kServiceKlinesTimeout{30};

// The parameters are taken by value so that the coroutine frame owns them across the await.
boost::asio::awaitable<Result<boost::json::value>> fetch_service_klines(
    net::HttpClient http, std::string base, std::string symbol, std::string interval,
    std::uint32_t limit, std::string venue) {
  net::HttpRequest request;
  request.timeout = kServiceKlinesTimeout;
  request.url = fmt::format("{}/market/klines?symbol={}&interval={}&limit={}", base,
                            net::percent_encode(symbol), net::percent_encode(interval), limit);
  // An empty venue sends no parameter at all rather than one with an empty value.
  if (!venue.empty()) request.url += "&venue=" + net::percent_encode(venue);
  auto response = co_await net::fetch(http, std::move(request));
  if (!response) co_return fail(response.error());
  if (response->status < 200 || response->status > 299) {
    co_return fail("GET /market/klines -> " + http_status_text(response->status));
  }
  // With an error code passed in, malformed JSON is reported through `ec` instead of an exception.
  boost::system::error_code ec;
  auto value = boost::json::parse(response->body, ec);
  if (ec) co_return fail(ec.message());
  co_return value;
}

// `clock` is the one parameter held by reference and must outlive the coroutine.
boost::asio::awaitable<Result<std::vector<CachedCandle>>> fetch_cached_service_klines(
    net::HttpClient http, std::string base, std::optional<std::filesystem::path> data_dir,
    Clock& clock, std::string symbol, std::string interval, std::uint32_t limit,
    std::string venue) {
  if (auto checked = check_candle_request(symbol, interval, venue); !checked) {
    co_return fail(checked.error());
  }
  const auto path = candle_cache_path(data_dir, symbol, interval, venue);
  const auto cached = read_candle_cache(path);
  const auto seconds = interval_seconds(interval);
  const auto n = candle_request_size(cached, seconds, limit, clock.wall_ms());
  // `symbol` and `interval` are copied because the log line below still reads them; `http` is not
  // used again and can be moved.
  auto answer = co_await fetch_service_klines(std::move(http), base, symbol, interval, n, venue);
  if (!answer) co_return fail(answer.error());
  const auto* rows = answer->if_array();
  if (rows == nullptr) co_return fail("expected array of kline rows");
  std::vector<CachedCandle> fresh;
  fresh.reserve(rows->size());
  for (const auto& row : *rows) {
    // A row that does not parse is skipped on its own, so it does not cost the rest of the page.
    if (auto candle = parse_kline_row(row)) fresh.push_back(*candle);
  }
  auto merged = merge_candles(cached, fresh, seconds);
  if (auto saved = write_candle_cache(path, merged); !saved) {
    std::fprintf(stderr, "[candle_cache] save failed for %s|%s: %s\n", symbol.c_str(),
                 interval.c_str(), saved.error().c_str());
  }
  // Trimming comes after the save and touches the reply only, so a request with a small limit does
  // not shorten what is handed to the cache.
  co_return keep_last_candles(std::move(merged), limit);
}

}  // namespace ht
