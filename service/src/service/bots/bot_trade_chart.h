#pragma once

#include <boost/json/object.hpp>
#include <cstdint>
#include <string_view>
#include <vector>

#include "service/bots/bot_candles.h"
#include "service/bots/bot_paper.h"

// One trade of a run on its candles: the recorded entry, targets with their hits and the stop's
// path, the kept bars around it, and whether those bars agree with what the run recorded.
namespace ht::service {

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
// stop moved is not judged, since which stop it met is unknown. An event stamped on a bar
// boundary (a bar's close, as a run catching up on bars stamps it) may lie in the bar before.
bool replay_agrees(const PaperTrade& t, const std::vector<KeptCandle>& bars,
                   std::int64_t interval_ms);

// The bars a trade is drawn on: from 30 bars before the entry's to 30 after the close's (or now),
// the bars that have closed by now only.
struct ChartWindow {
  ChartInterval interval;
  std::int64_t from_ms = 0;
  std::int64_t to_ms = 0;  // the first bar not drawn
  std::int64_t slots() const { return to_ms > from_ms ? (to_ms - from_ms) / interval.ms : 0; }
};
ChartWindow chart_window(const PaperTrade& t, std::int64_t now_ms);

// The reply of "/bot-instances/{id}/trades/{tradeId}/chart" (times in seconds): the trade as
// recorded, with the bars of its window.
boost::json::object trade_chart(const PaperTrade& t, const ChartWindow& window,
                                const std::vector<KeptCandle>& bars);

}  // namespace ht::service
