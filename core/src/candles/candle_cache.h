#pragma once

// The candle cache: one file of bars per symbol, interval and venue in "candle_cache" under the
// data directory, so a chart opened before paints at once and a refresh asks only for the bars
// missed since.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "candles/venue_klines.h"

namespace boost::json {
class value;
}  // namespace boost::json

namespace ht::json {
class Writer;
}

namespace ht {

void write_json(json::Writer& w, const CachedCandle& c);

inline constexpr std::size_t kMaxCachedCandles = 6000;

// Symbol, interval and venue become a file name and a query: each is checked before use.
// Symbol and venue: letters, digits, "-" and "_" (the venue may be empty); interval: one of the
// venues' interval words. The message names the value that was refused.
Status check_candle_request(std::string_view symbol, std::string_view interval,
                            std::string_view venue);

// The cache file of a checked request: "<symbol>_<interval>.json" for Binance USD-M futures
// (venue empty or exactly "binance"), else "<symbol>_<interval>_<venue>.json", in
// `data_dir`/candle_cache ("./candle_cache" without a data directory).
std::filesystem::path candle_cache_path(const std::optional<std::filesystem::path>& data_dir,
                                        std::string_view symbol, std::string_view interval,
                                        std::string_view venue);

// The file's bars; a missing, unreadable or malformed file reads as none.
std::vector<CachedCandle> read_candle_cache(const std::filesystem::path& path);
// Writes the bars as one compact JSON array through a temporary file of this write alone, then
// renames it over the file, so concurrent writes never interleave and the later one wins.
Status write_candle_cache(const std::filesystem::path& path,
                          const std::vector<CachedCandle>& candles);

// The last n bars (all of them when there are fewer).
std::vector<CachedCandle> keep_last_candles(std::vector<CachedCandle> candles, std::size_t n);

// The union by open time, a fresh bar replacing a cached one of the same time, ascending; with a
// known interval only the newest run without gaps survives; at most kMaxCachedCandles, newest.
std::vector<CachedCandle> merge_candles(const std::vector<CachedCandle>& cached,
                                        const std::vector<CachedCandle>& fresh,
                                        std::uint64_t interval_seconds);

// How many bars to ask for: the bars missed since the newest cached one plus five, unless that
// is not clearly fewer than `limit` or the cache with the missed bars still holds fewer than
// `limit` (a short read elsewhere, two bars for a tick estimate say, must not leave the next
// chart with only the bars it missed).
std::uint32_t candle_request_size(const std::vector<CachedCandle>& cached,
                                  std::uint64_t interval_seconds, std::uint32_t limit,
                                  std::int64_t now_ms);

// One row of the Binance kline layout; none for a row that is not an array or has no positive
// low, high and close or no time.
std::optional<CachedCandle> parse_kline_row(const boost::json::value& row);

}  // namespace ht
