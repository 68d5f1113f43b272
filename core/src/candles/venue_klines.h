#pragma once

// The venues' public kline endpoints: the bar record, the interval table, each venue's request
// and row layout. Shared by the core's direct candles and the service's "/market/klines", so a
// venue is read one way only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace boost::json {
class array;
class value;
}  // namespace boost::json

namespace ht {

class EndpointTable;

struct CachedCandle {
  std::uint64_t time = 0;  // open time, whole seconds since the epoch
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  double volume = 0;                // base units (contracts for OKX rows)
  std::optional<double> buy_vol{};  // taker-buy volume; absent when the source has none
};

// Seconds per bar of the intervals the cache knows ("1m" .. "1w"); 0 for any other.
std::uint64_t interval_seconds(std::string_view interval);

// Element i of a kline row as a number: a JSON number as it is, a string holding a decimal
// number parsed, anything else (or an element past the end) 0.
double kline_row_number(const boost::json::array& row, std::size_t i);
// Milliseconds as whole seconds, truncated: 0 for a negative or not-a-number value.
std::uint64_t kline_row_seconds(double ms);

// True for "binance", "binance-spot", "bybit", "okx" and "bitget" with an interval each spells
// ("1m", "3m", "5m", "15m", "1h", "4h", "1d", "1w").
bool has_direct_klines(std::string_view venue, std::string_view interval);

// The venue's kline request for `limit` bars (cut to the most the venue serves in one page), of
// bars older than `end_ms` when given: its REST origin from the endpoint table, path and query.
// The symbol is percent-encoded. Fails for a venue or an interval the table does not have.
Result<std::string> venue_klines_url(const EndpointTable& endpoints, std::string_view venue,
                                     std::string_view symbol, std::string_view interval,
                                     std::uint32_t limit, std::optional<std::uint64_t> end_ms);

// Rows of each venue's layout; rows without a positive low, high and close or without a time are
// dropped. Binance rows whose close time is not before `now_ms` (the forming bar) are dropped, as
// are OKX rows not confirmed with the text "1".
std::optional<CachedCandle> parse_binance_kline_row(const boost::json::value& row,
                                                    std::int64_t now_ms);
std::optional<CachedCandle> parse_plain_kline_row(const boost::json::value& row);
std::optional<CachedCandle> parse_okx_kline_row(const boost::json::value& row);

// A venue's whole answer, oldest bar first; an answer without the expected array gives none.
std::vector<CachedCandle> parse_venue_klines(std::string_view venue,
                                             const boost::json::value& answer, std::int64_t now_ms);

}  // namespace ht
