/*
 * Builds the request URL for a venue's public kline endpoint and turns the venue's answer into one
 * common bar record. Two tables drive the request: one row per venue for origin, path, page cap
 * and paging parameter, and one row per interval for the spelling each venue expects. On the way
 * back, parse_venue_klines finds the row array inside the venue's envelope, hands each row to the
 * parser for its layout and returns the bars in ascending time. No state is kept between calls.
 */
#include "candles/venue_klines.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <boost/json/value.hpp>
#include <charconv>
#include <cmath>
#include <limits>

#include "exchange/venue_symbols.h"
#include "net/endpoints.h"
#include "net/url_parts.h"

namespace ht {
namespace {

struct IntervalSeconds {
  std::string_view name;
  std::uint64_t seconds;
};
// Longer than kSpellings on purpose of use: "30m" or "2h" has a length here but no venue spelling,
// so has_direct_klines is false for it. The stated size must follow the rows, since a larger one
// would leave entries with an empty name and 0 seconds.
constexpr std::array<IntervalSeconds, 14> kIntervals{{
    {"1m", 60},
    {"3m", 180},
    {"5m", 300},
    {"15m", 900},
    {"30m", 1800},
    {"1h", 3600},
    {"2h", 7200},
    {"4h", 14400},
    {"6h", 21600},
    {"8h", 28800},
    {"12h", 43200},
    {"1d", 86400},
    {"3d", 259200},
    {"1w", 604800},
}};

// One venue's public kline endpoint.
struct Adapter {
  std::string_view venue;
  std::string_view endpoint;  // the venue's REST origin in the endpoint table
  std::string_view path;
  // The most bars asked for in one page: a limit of 2000 becomes 1500 for "binance" and 300 for
  // "okx".
  std::uint32_t cap;
  // The name of the query parameter that carries the end time.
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
// Bitget's futures candles spell minutes "1m" (its "1min" is the spot spelling and is refused
// by the futures route).
struct Spelling {
  // The rows of kSpellings are filled by position, so the order of these members must match them.
  // Both Binance venues read the `binance` column.
  std::string_view interval, binance, bybit, okx, bitget;
};
constexpr Spelling kSpellings[] = {
    {"1m", "1m", "1", "1m", "1m"},  {"3m", "3m", "3", "3m", "3m"},
    {"5m", "5m", "5", "5m", "5m"},  {"15m", "15m", "15", "15m", "15m"},
    {"1h", "1h", "60", "1H", "1H"}, {"4h", "4h", "240", "4H", "4H"},
    {"1d", "1d", "D", "1D", "1D"},  {"1w", "1w", "W", "1W", "1W"},
};

// The result points into a constant table and stays valid for the whole run; null means the venue
// has no direct endpoint.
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

std::optional<CachedCandle> kept_if_priced(CachedCandle c) {
  // Written as a negated "all positive" because comparisons with NaN are false, so a NaN price
  // drops the row too. Open and volume are not tested. Time 0 is what kline_row_seconds gives for
  // a missing or unreadable time.
  if (!(c.low > 0 && c.high > 0 && c.close > 0) || c.time == 0) return std::nullopt;
  return c;
}

// The venues' rows share these first six columns. A short row leaves 0 in the missing ones, so a
// row ending after the high has low 0 and is dropped by kept_if_priced.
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

// A value that is not an object, a missing member and a member of another type all give null, so
// callers need one check.
const boost::json::array* member_array(const boost::json::value& v, std::string_view name) {
  const auto* object = v.if_object();
  if (object == nullptr) return nullptr;
  const auto* member = object->if_contains(name);
  return member ? member->if_array() : nullptr;
}

}  // namespace

std::uint64_t interval_seconds(std::string_view interval) {
  for (const auto& entry : kIntervals) {
    if (entry.name == interval) return entry.seconds;
  }
  return 0;
}

double kline_row_number(const boost::json::array& row, std::size_t i) {
  if (i >= row.size()) return 0;
  const auto& v = row[i];
  if (v.is_double()) return v.get_double();
  if (v.is_int64()) return static_cast<double>(v.get_int64());
  if (v.is_uint64()) return static_cast<double>(v.get_uint64());
  if (!v.is_string()) return 0;
  const std::string_view text = v.get_string();
  double out = 0;
  // The whole text must be consumed: "12.5" gives 12.5, but "12.5x" gives 0. Unlike strtod,
  // from_chars does not depend on the locale.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc{} || end != text.data() + text.size()) return 0;
  return out;
}

std::uint64_t kline_row_seconds(double ms) {
  const double seconds = ms / 1000.0;
  if (std::isnan(seconds) || seconds <= 0) return 0;
  // As a double this literal is 2^64, so the test catches infinity and every value whose cast
  // would be undefined.
  if (seconds >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  // The fraction is cut off: 1700000059999 ms becomes 1700000059.
  return static_cast<std::uint64_t>(seconds);
}

bool has_direct_klines(std::string_view venue, std::string_view interval) {
  return adapter_for(venue) != nullptr && spelling_for(interval) != nullptr;
}

Result<std::string> venue_klines_url(const EndpointTable& endpoints, std::string_view venue,
                                     std::string_view symbol, std::string_view interval,
                                     std::uint32_t limit, std::optional<std::uint64_t> end_ms) {
  const auto* a = adapter_for(venue);
  if (a == nullptr) return fail(fmt::format("no direct kline adapter for venue \"{}\"", venue));
  const auto* s = spelling_for(interval);
  if (s == nullptr) {
    // Both Binance venues use one spelling column, so the error names it "binance" for either.
    const auto name = venue == "binance-spot" ? std::string_view("binance") : venue;
    return fail(fmt::format("no {} mapping for this interval", name));
  }
  const auto n = std::min(limit, a->cap);
  const auto sym = net::percent_encode(symbol);
  std::string url = endpoints.origin(a->endpoint) + std::string(a->path);
  if (venue == "bybit") {
    url += fmt::format("?category=linear&symbol={}&interval={}&limit={}", sym, s->bybit, n);
  } else if (venue == "okx") {
    // OKX is asked by an instrument id derived from the symbol, not by the symbol itself.
    url += fmt::format("?instId={}&bar={}&limit={}", net::percent_encode(okx_inst_id(symbol)),
                       s->okx, n);
  } else if (venue == "bitget") {
    url += fmt::format("?symbol={}&productType=usdt-futures&granularity={}&limit={}", sym,
                       s->bitget, n);
  } else {
    // Serves both Binance venues, as unknown names were refused above. A new adapter with another
    // query form needs its own branch, or it would be sent this one.
    url += fmt::format("?symbol={}&interval={}&limit={}", sym, s->binance, n);
  }
  // Each branch has already opened the query with "?", so this can simply be appended.
  if (end_ms) url += fmt::format("&{}={}", a->older_than, *end_ms);
  return url;
}

std::optional<CachedCandle> parse_binance_kline_row(const boost::json::value& value,
                                                    std::int64_t now_ms) {
  const auto* row = value.if_array();
  if (row == nullptr) return std::nullopt;
  auto c = plain_fields(*row);
  // A shorter row leaves the taker-buy volume absent, which keeps "unknown" apart from a real 0.
  if (row->size() >= 10) c.buy_vol = kline_row_number(*row, 9);
  // Stays 0 when the row has no integer close time; such a row counts as closed for any positive
  // `now_ms`.
  std::int64_t close_ms = 0;
  if (row->size() >= 7) {
    const auto& close = (*row)[6];
    if (close.is_int64()) close_ms = close.get_int64();
    if (close.is_uint64()) {
      // Clamped before the cast, so a huge close time cannot turn negative and pass for a closed
      // bar.
      close_ms = static_cast<std::int64_t>(
          std::min<std::uint64_t>(close.get_uint64(), std::numeric_limits<std::int64_t>::max()));
    }
  }
  // With a close time of 1700000059999 the bar is dropped at that very millisecond and kept from
  // 1700000060000 on.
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
  // The confirm flag is the ninth column; a row too short to hold it cannot show that its bar is
  // closed.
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
  // An unknown venue ends here too. In fetch_direct_klines the empty result leads on to the
  // service.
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
  // Bars at 180, 120 and 60 leave as 60, 120 and 180. Dropped rows do not matter, as the order of
  // the rest is kept.
  if (newest_first) std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace ht
