#include "candles/candle_cache.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/json/value.hpp>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>

#include "app/durable_file.h"
#include "trade/file_json.h"
#include "wire/json_write.h"

namespace ht {
namespace {

// Intervals the venues have besides those of the table; the cache keeps them ungapped.
constexpr std::array<std::string_view, 2> kOtherIntervals{"1s", "1M"};

constexpr std::size_t kMaxNameLength = 40;

bool plain_name(std::string_view text) {
  return text.size() <= kMaxNameLength && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_';
         });
}

std::vector<CachedCandle> parse_cache_text(std::string_view text) {
  static constexpr std::string_view kKeys[] = {"time",  "open",   "high",  "low",
                                               "close", "volume", "buyVol"};
  FileJsonReader reader(text);
  std::vector<CachedCandle> out;
  const bool read = reader.array([&] {
    CachedCandle c;
    double buy = 0;
    unsigned seen = 0;
    const bool fields = reader.fields(kKeys, seen, 2, [&](std::size_t i) {
      switch (i) {
        case 0:
          return reader.u64(c.time);
        case 1:
          return reader.f64(c.open);
        case 2:
          return reader.f64(c.high);
        case 3:
          return reader.f64(c.low);
        case 4:
          return reader.f64(c.close);
        case 5:
          return reader.f64(c.volume);
        default:
          return reader.f64(buy);
      }
    });
    if (!fields || !reader.require(kKeys, seen, {0, 1, 2, 3, 4, 5})) return false;
    if (seen & (1u << 6)) c.buy_vol = buy;
    out.push_back(c);
    return true;
  });
  if (!read || !reader.finish()) return {};
  return out;
}

}  // namespace

void write_json(json::Writer& w, const CachedCandle& c) {
  w.begin_object();
  json::field(w, "time", c.time);
  json::field(w, "open", c.open);
  json::field(w, "high", c.high);
  json::field(w, "low", c.low);
  json::field(w, "close", c.close);
  json::field(w, "volume", c.volume);
  json::field_if_present(w, "buyVol", c.buy_vol);
  w.end_object();
}

Status check_candle_request(std::string_view symbol, std::string_view interval,
                            std::string_view venue) {
  if (symbol.empty() || !plain_name(symbol)) {
    return fail(fmt::format("invalid symbol `{}`: use 1 to 40 letters, digits, \"-\" or \"_\"",
                            json::valid_utf8(symbol)));
  }
  if (interval_seconds(interval) == 0 && std::find(kOtherIntervals.begin(), kOtherIntervals.end(),
                                                   interval) == kOtherIntervals.end()) {
    return fail(fmt::format("invalid interval `{}`", json::valid_utf8(interval)));
  }
  if (!plain_name(venue)) {
    return fail(fmt::format("invalid venue `{}`: use letters, digits, \"-\" or \"_\"",
                            json::valid_utf8(venue)));
  }
  return ok_status();
}

std::filesystem::path candle_cache_path(const std::optional<std::filesystem::path>& data_dir,
                                        std::string_view symbol, std::string_view interval,
                                        std::string_view venue) {
  const auto folder = data_dir.value_or(".") / "candle_cache";
  if (venue.empty() || venue == "binance") {
    return folder / fmt::format("{}_{}.json", symbol, interval);
  }
  return folder / fmt::format("{}_{}_{}.json", symbol, interval, venue);
}

std::vector<CachedCandle> read_candle_cache(const std::filesystem::path& path) {
  std::error_code ec;
  const auto text = read_file(path, ec);
  if (!text) return {};
  return parse_cache_text(*text);
}

Status write_candle_cache(const std::filesystem::path& path,
                          const std::vector<CachedCandle>& candles) {
  static std::atomic<std::uint64_t> serial{0};
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec)
    return fail(fmt::format("cannot create {}: {}", path.parent_path().string(), ec.message()));
  const auto temp = path.parent_path() / fmt::format("{}.{}.{}.tmp", path.filename().string(),
                                                     getpid(), serial.fetch_add(1));
  auto written = replace_file(path, temp, json::to_json(candles));
  if (!written) std::filesystem::remove(temp, ec);
  return written;
}

std::vector<CachedCandle> keep_last_candles(std::vector<CachedCandle> candles, std::size_t n) {
  if (candles.size() > n) candles.erase(candles.begin(), candles.end() - static_cast<long>(n));
  return candles;
}

std::vector<CachedCandle> merge_candles(const std::vector<CachedCandle>& cached,
                                        const std::vector<CachedCandle>& fresh,
                                        std::uint64_t interval_seconds) {
  std::map<std::uint64_t, CachedCandle> by_time;
  for (const auto& c : cached) by_time.insert_or_assign(c.time, c);
  for (const auto& c : fresh) by_time.insert_or_assign(c.time, c);
  std::vector<CachedCandle> merged;
  merged.reserve(by_time.size());
  for (auto& [time, c] : by_time) merged.push_back(c);
  if (interval_seconds != 0 && merged.size() >= 2) {
    for (std::size_t i = merged.size() - 1; i > 0; --i) {
      if (merged[i].time - merged[i - 1].time != interval_seconds) {
        merged.erase(merged.begin(), merged.begin() + static_cast<long>(i));
        break;
      }
    }
  }
  return keep_last_candles(std::move(merged), kMaxCachedCandles);
}

std::uint32_t candle_request_size(const std::vector<CachedCandle>& cached,
                                  std::uint64_t interval_seconds, std::uint32_t limit,
                                  std::int64_t now_ms) {
  if (interval_seconds == 0 || cached.empty()) return limit;
  const auto now = static_cast<std::uint64_t>(std::max<std::int64_t>(now_ms, 0) / 1000);
  const auto newest = cached.back().time;
  const std::uint64_t missing = (now > newest ? now - newest : 0) / interval_seconds;
  if (cached.size() + missing < limit) return limit;
  if (missing + 2 < limit)
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(limit, missing + 5));
  return limit;
}

std::optional<CachedCandle> parse_kline_row(const boost::json::value& value) {
  const auto* row = value.if_array();
  if (row == nullptr) return std::nullopt;
  CachedCandle c;
  c.time = kline_row_seconds(kline_row_number(*row, 0));
  c.open = kline_row_number(*row, 1);
  c.high = kline_row_number(*row, 2);
  c.low = kline_row_number(*row, 3);
  c.close = kline_row_number(*row, 4);
  c.volume = kline_row_number(*row, 5);
  if (row->size() >= 10) c.buy_vol = kline_row_number(*row, 9);
  if (!(c.low > 0 && c.high > 0 && c.close > 0) || c.time == 0) return std::nullopt;
  return c;
}

}  // namespace ht
