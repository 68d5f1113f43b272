#pragma once

#include <boost/json/object.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "service/bot_candles.h"
#include "service/bot_paper.h"

// One trade of a run on its candles: the recorded entry, targets with their hits and the stop's
// path, the kept bars around it, and whether those bars agree with what the run recorded.
namespace ht::service {

class Store;

// The bar size a trade is drawn at: the finest venue interval that shows the trade in at most
// 300 bars.
struct ChartInterval {
  std::string_view name;
  std::int64_t ms;
};
ChartInterval chart_interval(std::int64_t duration_ms);

// Whether the bars tell the same story as the run: the entry, each target hit and a stop exit
// traded in the bar of its recorded time, and no bar between the entry's and the close's reached
// the stop then in force or the next target the run had not yet recorded. A bar in which the
// stop moved is not judged, since which stop it met is unknown.
bool replay_agrees(const PaperTrade& t, const std::vector<KeptCandle>& bars,
                   std::int64_t interval_ms);

// The reply of "/bot-instances/{id}/trades/{tradeId}/chart" (times in seconds): the trade as
// recorded, with the kept bars from 30 bars before its entry to 30 after its close (or now).
boost::json::object trade_chart(const PaperTrade& t, const std::string& symbol, Store& store,
                                std::int64_t now_ms);

}  // namespace ht::service
