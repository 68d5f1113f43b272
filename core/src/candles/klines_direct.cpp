/*
 * Fetches one series of candles, trying the venue's own endpoint first and the service second, and
 * keeps the cache file current on the way. The request is checked, the cached bars are read and
 * help decide how many to ask for, and whichever source answers supplies the fresh bars, which are
 * merged, saved and returned. Rate limits are remembered per venue in a mutex-guarded map, so that
 * until the cool-down ends requests skip that venue and go straight to the service.
 */
#include "candles/klines_direct.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <cstdio>

#include "net/await.h"
#include "net/coroutine_warnings.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "net/url_parts.h"

// GCC 12 inlines a coroutine frame's operator delete and then takes the frame pointer for a
// pointer into the frame, warning about a free that never happens that way.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
#endif

namespace ht {
namespace {

constexpr std::chrono::seconds kDirectTimeout{4};
constexpr std::chrono::seconds kServiceTimeout{8};

// One GET bounded by `timeout`: the parsed body of a 2xx answer; "<status> <url>" for another
// status; the client's own text for a transport failure or a body that is not JSON.
boost::asio::awaitable<Result<boost::json::value>> http_get_json(const net::HttpClient& http,
                                                                 std::string url,
                                                                 std::chrono::seconds timeout) {
  // Named, not a temporary in the co_await: GCC 12 destroys such temporaries twice.
  net::HttpRequest request{"GET", url, {}, {}, timeout};
  // The request holds its own copy of `url`, so moving it away leaves `url` intact for the error
  // text below.
  auto response = co_await net::fetch(http, std::move(request));
  if (!response) co_return fail(response.error());
  if (response->status < 200 || response->status > 299) {
    // The status has to come first: fetch_direct_klines recognises a rate limit by the leading
    // "429" or "418".
    co_return fail(fmt::format("{} {}", response->status, url));
  }
  boost::system::error_code ec;
  auto value = boost::json::parse(response->body, ec);
  if (ec) co_return fail(ec.message());
  co_return value;
}

}  // namespace

bool KlineCooldowns::cooling_down(std::string_view venue, Clock& clock) {
  std::lock_guard lock(mutex_);
  const auto it = since_.find(venue);
  // An entry is not erased, it just stops counting. Marked at 100 s on the steady clock, a venue
  // is still cooling at 159.9 s and free at 160 s.
  return it != since_.end() && clock.steady() - it->second < kKlineCooldown;
}

void KlineCooldowns::mark_rate_limited(std::string_view venue, Clock& clock) {
  std::lock_guard lock(mutex_);
  // Overwrites an older mark, so a second rate limit starts the full wait again.
  since_.insert_or_assign(std::string(venue), clock.steady());
}

KlineCooldowns& kline_cooldowns() {
  static KlineCooldowns cooldowns;
  return cooldowns;
}

boost::asio::awaitable<Result<std::vector<CachedCandle>>> fetch_direct_klines(
    net::HttpClient http, const EndpointTable& endpoints, std::string service_base,
    std::optional<std::filesystem::path> data_dir, Clock& clock, KlineCooldowns& cooldowns,
    DirectKlineRequest r) {
  // An absent and an empty venue both become "binance", so the cache path, the cool-down key and
  // the service query agree on one name.
  const std::string venue = r.venue && !r.venue->empty() ? *r.venue : "binance";
  if (auto checked = check_candle_request(r.symbol, r.interval, venue); !checked) {
    co_return fail(checked.error());
  }
  const auto path = candle_cache_path(data_dir, r.symbol, r.interval, venue);
  const auto cached = read_candle_cache(path);
  const auto seconds = interval_seconds(r.interval);
  // The cached bars say nothing about how much of an older page is missing, so such a page asks
  // for the full limit.
  const auto n =
      r.end_time ? r.limit : candle_request_size(cached, seconds, r.limit, clock.wall_ms());

  std::vector<CachedCandle> fresh;
  if (has_direct_klines(venue, r.interval) && !cooldowns.cooling_down(venue, clock)) {
    // has_direct_klines makes the same two table lookups that this call can fail on, which is why
    // `*url` is read without a check.
    const auto url = venue_klines_url(endpoints, venue, r.symbol, r.interval, n, r.end_time);
    auto answer = co_await http_get_json(http, *url, kDirectTimeout);
    if (answer) {
      fresh = parse_venue_klines(venue, *answer, clock.wall_ms());
    } else if (answer.error().starts_with("429") || answer.error().starts_with("418")) {
      cooldowns.mark_rate_limited(venue, clock);
    }
  }
  // Reached when the venue was skipped, failed, or gave no usable row.
  if (fresh.empty()) {
    auto url = fmt::format("{}/market/klines?symbol={}&interval={}&limit={}&venue={}", service_base,
                           net::percent_encode(r.symbol), net::percent_encode(r.interval), n,
                           net::percent_encode(venue));
    if (r.end_time) url += fmt::format("&endTime={}", *r.end_time);
    auto answer = co_await http_get_json(http, url, kServiceTimeout);
    if (!answer) co_return fail(answer.error());
    if (const auto* rows = answer->if_array()) {
      // Read after the await, so a bar that closed while the request was running counts as closed.
      const auto now = clock.wall_ms();
      for (const auto& row : *rows) {
        if (auto c = parse_binance_kline_row(row, now)) fresh.push_back(*c);
      }
    }
  }

  auto merged = merge_candles(cached, fresh, seconds);
  if (auto saved = write_candle_cache(path, merged); !saved) {
    std::fprintf(stderr, "[klines_direct] cache save failed for %s|%s|%s: %s\n", r.symbol.c_str(),
                 r.interval.c_str(), venue.c_str(), saved.error().c_str());
  }
  // Trimming to the newest bars would cut away the page just asked for whenever the cache holds
  // enough later ones.
  if (r.end_time) co_return merged;
  co_return keep_last_candles(std::move(merged), r.limit);
}

}  // namespace ht
