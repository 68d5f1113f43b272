#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The candles a bot's results are drawn and replayed on: the Binance USD-M rows the service keeps
// (those the pages' charts and the runs fetched), read back for one window.
namespace ht::service {

class Store;

struct KeptCandle {
  std::int64_t open_ms = 0;
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  double volume = 0;
};

// The kept bars of `symbol` at `interval` (a venue interval such as "1m") that open in
// [from_ms, to_ms), oldest first. Unreadable rows are left out.
std::vector<KeptCandle> kept_candles(Store& store, const std::string& symbol,
                                     std::string_view interval, std::int64_t interval_ms,
                                     std::int64_t from_ms, std::int64_t to_ms);

}  // namespace ht::service
