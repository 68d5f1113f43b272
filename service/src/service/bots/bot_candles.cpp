#include "service/bots/bot_candles.h"

#include <boost/json.hpp>
#include <cstdlib>

#include "service/storage/store.h"

namespace ht::service {
namespace json = boost::json;

std::vector<KeptCandle> kept_candles(Store& store, const std::string& symbol,
                                     std::string_view interval, std::int64_t interval_ms,
                                     std::int64_t from_ms, std::int64_t to_ms) {
  std::vector<KeptCandle> out;
  if (to_ms <= from_ms || interval_ms <= 0) return out;
  const auto slots = (to_ms - from_ms + interval_ms - 1) / interval_ms;
  const KlineSeries series{"binance", symbol, std::string(interval)};
  for (const auto& text : store.klines(series, slots, to_ms)) {
    boost::system::error_code ec;
    const auto row = json::parse(text, ec);
    const auto* r = ec ? nullptr : row.if_array();
    if (!r || r->size() < 6) continue;
    const auto number = [&](std::size_t i) -> double {
      const auto& v = (*r)[i];
      if (v.is_string()) return std::strtod(v.as_string().c_str(), nullptr);
      return v.is_number() ? v.to_number<double>() : 0.0;
    };
    const auto open_ms = (*r)[0].to_number<std::int64_t>(ec);
    if (ec || open_ms < from_ms) continue;
    out.push_back({open_ms, number(1), number(2), number(3), number(4), number(5)});
  }
  return out;
}

}  // namespace ht::service
