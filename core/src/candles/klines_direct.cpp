#include "candles/klines_direct.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <cstdio>

#include "exchange/venue_symbols.h"
#include "net/await.h"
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

// One venue's public kline endpoint.
struct Adapter {
  std::string_view venue;
  std::string_view endpoint;  // the venue's REST origin in the endpoint table
  std::string_view path;
  std::uint32_t cap;
  std::string_view older_than;
};

constexpr Adapter kAdapters[] = {
    {"binance", endpoint::binance_futures_rest, "/fapi/v1/klines", 1500, "endTime"},
    {"binance-spot", endpoint::binance_spot_rest, "/api/v3/klines", 1000, "endTime"},
    {"bybit", endpoint::bybit_rest, "/v5/market/kline", 1000, "end"},
    {"okx", endpoint::okx_rest, "/api/v5/market/candles", 300, "after"},
    {"bitget", endpoint::bitget_rest, "/api/v2/mix/market/candles", 1000, "endTime"},
};

// The spellings of the eight intervals the venues are asked for: Binance, Bybit, OKX, Bitget.
struct Spelling {
  std::string_view interval, binance, bybit, okx, bitget;
};
constexpr Spelling kSpellings[] = {
    {"1m", "1m", "1", "1m", "1min"}, {"3m", "3m", "3", "3m", "3min"},
    {"5m", "5m", "5", "5m", "5min"}, {"15m", "15m", "15", "15m", "15min"},
    {"1h", "1h", "60", "1H", "1H"},  {"4h", "4h", "240", "4H", "4H"},
    {"1d", "1d", "D", "1D", "1D"},   {"1w", "1w", "W", "1W", "1W"},
};

const Adapter* adapter_for(std::string_view venue) {
  for (const auto& a : kAdapters) {
    if (a.venue == venue) return &a;
  }
  return nullptr;
}

const Spelling* spelling_for(std::string_view interval) {
  for (const auto& s : kSpellings) {
    if (s.interval == interval) return &s;
  }
  return nullptr;
}

std::string direct_url(const EndpointTable& endpoints, const Adapter& a, const Spelling& s,
                       const DirectKlineRequest& r, std::uint32_t n) {
  const auto symbol = net::percent_encode(r.symbol);
  const auto limit = std::min(n, a.cap);
  std::string url = endpoints.origin(a.endpoint) + std::string(a.path);
  if (a.venue == "bybit") {
    url += fmt::format("?category=linear&symbol={}&interval={}&limit={}", symbol, s.bybit, limit);
  } else if (a.venue == "okx") {
    url += fmt::format("?instId={}&bar={}&limit={}", net::percent_encode(okx_inst_id(r.symbol)),
                       s.okx, limit);
  } else if (a.venue == "bitget") {
    url += fmt::format("?symbol={}&productType=usdt-futures&granularity={}&limit={}", symbol,
                       s.bitget, limit);
  } else {
    url += fmt::format("?symbol={}&interval={}&limit={}", symbol, s.binance, limit);
  }
  if (r.end_time) url += fmt::format("&{}={}", a.older_than, *r.end_time);
  return url;
}

// One GET bounded by `timeout`: the parsed body of a 2xx answer; "<status> <url>" for another
// status; the client's own text for a transport failure or a body that is not JSON.
boost::asio::awaitable<Result<boost::json::value>> http_get_json(boost::asio::io_context& io,
                                                                 std::string url,
                                                                 std::chrono::seconds timeout) {
  net::HttpClientOptions options;
  options.total_timeout = timeout;
  options.connect_timeout = std::min<std::chrono::milliseconds>(options.connect_timeout, timeout);
  auto client = net::HttpClient::make(io, options);
  if (!client) co_return fail(client.error());
  // Named, not a temporary in the co_await: GCC 12 destroys such temporaries twice.
  net::HttpRequest request{"GET", url, {}, {}, timeout};
  auto response = co_await net::fetch(*client, std::move(request));
  if (!response) co_return fail(response.error());
  if (response->status < 200 || response->status > 299) {
    co_return fail(fmt::format("{} {}", response->status, url));
  }
  boost::system::error_code ec;
  auto value = boost::json::parse(response->body, ec);
  if (ec) co_return fail(ec.message());
  co_return value;
}

std::optional<CachedCandle> kept_if_priced(CachedCandle c) {
  if (!(c.low > 0 && c.high > 0 && c.close > 0) || c.time == 0) return std::nullopt;
  return c;
}

CachedCandle plain_fields(const boost::json::array& row) {
  CachedCandle c;
  c.time = kline_row_seconds(kline_row_number(row, 0));
  c.open = kline_row_number(row, 1);
  c.high = kline_row_number(row, 2);
  c.low = kline_row_number(row, 3);
  c.close = kline_row_number(row, 4);
  c.volume = kline_row_number(row, 5);
  return c;
}

const boost::json::array* member_array(const boost::json::value& v, std::string_view name) {
  const auto* object = v.if_object();
  if (object == nullptr) return nullptr;
  const auto* member = object->if_contains(name);
  return member ? member->if_array() : nullptr;
}

}  // namespace

bool KlineCooldowns::cooling_down(std::string_view venue, Clock& clock) {
  std::lock_guard lock(mutex_);
  const auto it = since_.find(venue);
  return it != since_.end() && clock.steady() - it->second < kKlineCooldown;
}

void KlineCooldowns::mark_rate_limited(std::string_view venue, Clock& clock) {
  std::lock_guard lock(mutex_);
  since_.insert_or_assign(std::string(venue), clock.steady());
}

KlineCooldowns& kline_cooldowns() {
  static KlineCooldowns cooldowns;
  return cooldowns;
}

bool has_direct_klines(std::string_view venue, std::string_view interval) {
  return adapter_for(venue) != nullptr && spelling_for(interval) != nullptr;
}

std::optional<CachedCandle> parse_binance_kline_row(const boost::json::value& value,
                                                    std::int64_t now_ms) {
  const auto* row = value.if_array();
  if (row == nullptr) return std::nullopt;
  auto c = plain_fields(*row);
  if (row->size() >= 10) c.buy_vol = kline_row_number(*row, 9);
  std::int64_t close_ms = 0;
  if (row->size() >= 7) {
    const auto& close = (*row)[6];
    if (close.is_int64()) close_ms = close.get_int64();
    if (close.is_uint64()) {
      close_ms = static_cast<std::int64_t>(
          std::min<std::uint64_t>(close.get_uint64(), std::numeric_limits<std::int64_t>::max()));
    }
  }
  if (close_ms >= now_ms) return std::nullopt;  // still forming
  return kept_if_priced(c);
}

std::optional<CachedCandle> parse_plain_kline_row(const boost::json::value& value) {
  const auto* row = value.if_array();
  if (row == nullptr) return std::nullopt;
  return kept_if_priced(plain_fields(*row));
}

std::optional<CachedCandle> parse_okx_kline_row(const boost::json::value& value) {
  const auto* row = value.if_array();
  if (row == nullptr || row->size() < 9) return std::nullopt;
  const auto& confirm = (*row)[8];
  if (!confirm.is_string() || confirm.get_string() != "1") return std::nullopt;
  return kept_if_priced(plain_fields(*row));
}

std::vector<CachedCandle> parse_venue_klines(std::string_view venue,
                                             const boost::json::value& answer,
                                             std::int64_t now_ms) {
  std::vector<CachedCandle> out;
  const boost::json::array* rows = nullptr;
  bool newest_first = false;
  if (venue == "binance" || venue == "binance-spot") {
    rows = answer.if_array();
  } else if (venue == "bybit") {
    const auto* result = answer.is_object() ? answer.as_object().if_contains("result") : nullptr;
    rows = result ? member_array(*result, "list") : nullptr;
    newest_first = true;
  } else if (venue == "okx") {
    rows = member_array(answer, "data");
    newest_first = true;
  } else if (venue == "bitget") {
    rows = member_array(answer, "data");
  }
  if (rows == nullptr) return out;
  for (const auto& row : *rows) {
    std::optional<CachedCandle> c;
    if (venue == "okx") {
      c = parse_okx_kline_row(row);
    } else if (venue == "bybit" || venue == "bitget") {
      c = parse_plain_kline_row(row);
    } else {
      c = parse_binance_kline_row(row, now_ms);
    }
    if (c) out.push_back(*c);
  }
  if (newest_first) std::reverse(out.begin(), out.end());
  return out;
}

boost::asio::awaitable<Result<std::vector<CachedCandle>>> fetch_direct_klines(
    boost::asio::io_context& io, const EndpointTable& endpoints, std::string service_base,
    std::optional<std::filesystem::path> data_dir, Clock& clock, KlineCooldowns& cooldowns,
    DirectKlineRequest r) {
  const std::string venue = r.venue && !r.venue->empty() ? *r.venue : "binance";
  if (auto checked = check_candle_request(r.symbol, r.interval, venue); !checked) {
    co_return fail(checked.error());
  }
  const auto path = candle_cache_path(data_dir, r.symbol, r.interval, venue);
  const auto cached = read_candle_cache(path);
  const auto seconds = interval_seconds(r.interval);
  const auto n =
      r.end_time ? r.limit : candle_request_size(cached, seconds, r.limit, clock.wall_ms());

  std::vector<CachedCandle> fresh;
  if (has_direct_klines(venue, r.interval) && !cooldowns.cooling_down(venue, clock)) {
    const auto url = direct_url(endpoints, *adapter_for(venue), *spelling_for(r.interval), r, n);
    auto answer = co_await http_get_json(io, url, kDirectTimeout);
    if (answer) {
      fresh = parse_venue_klines(venue, *answer, clock.wall_ms());
    } else if (answer.error().starts_with("429") || answer.error().starts_with("418")) {
      cooldowns.mark_rate_limited(venue, clock);
    }
  }
  if (fresh.empty()) {
    auto url = fmt::format("{}/market/klines?symbol={}&interval={}&limit={}&venue={}", service_base,
                           net::percent_encode(r.symbol), net::percent_encode(r.interval), n,
                           net::percent_encode(venue));
    if (r.end_time) url += fmt::format("&endTime={}", *r.end_time);
    auto answer = co_await http_get_json(io, url, kServiceTimeout);
    if (!answer) co_return fail(answer.error());
    if (const auto* rows = answer->if_array()) {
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
  if (r.end_time) co_return merged;
  co_return keep_last_candles(std::move(merged), r.limit);
}

}  // namespace ht
