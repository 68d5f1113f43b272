/*
 * Chooses the candle size and time window for drawing a trade, builds the JSON reply from the bars
 * of that window, and checks the recorded events against those bars. The window comes first: its
 * interval follows from the trade's duration, and its slot count later tells whether the bars are
 * complete. Only a complete set for a trade with levels goes on to the check, which reads the same
 * bars and interval.
 */
#include "service/bots/bot_trade_chart.h"

#include <algorithm>
#include <boost/json.hpp>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "service/bots/bot_trade_record.h"

namespace ht::service {
namespace json = boost::json;

namespace {

// Limits the trade's own span; the padding on both sides comes on top, so a window can hold some
// 60 bars more.
constexpr std::int64_t kMaxBars = 300;
constexpr std::int64_t kPadBars = 30;

// Must stay sorted from fine to coarse: the first fit is taken, and the last entry serves trades
// too long for the others.
constexpr ChartInterval kIntervals[] = {{"1m", 60'000},     {"3m", 180'000},    {"5m", 300'000},
                                        {"15m", 900'000},   {"30m", 1'800'000}, {"1h", 3'600'000},
                                        {"2h", 7'200'000},  {"4h", 14'400'000}, {"12h", 43'200'000},
                                        {"1d", 86'400'000}, {"1w", 604'800'000}};

// The tolerance is relative, 0.00005 at a price of 50,000, so rounding does not turn an exact
// touch into a miss.
bool reaches(const KeptCandle& bar, double price) {
  const double eps = std::fabs(price) * 1e-9;
  return bar.low <= price + eps && bar.high >= price - eps;
}

// The stop in force at `ts`: the last point of the path at or before it.
std::optional<double> stop_at(const PaperTrade& t, std::int64_t ts) {
  // Relies on sl_path being in time order, as the last match wins. It stays empty when the path
  // starts after `ts`.
  std::optional<double> stop;
  for (const auto& p : t.sl_path) {
    if (p.ts <= ts) stop = p.price;
  }
  return stop;
}

json::value seconds_or_null(const std::optional<std::int64_t>& ms) {
  return ms ? json::value(*ms / 1000) : json::value(nullptr);
}

}  // namespace

ChartInterval chart_interval(std::int64_t duration_ms) {
  for (const auto& i : kIntervals) {
    // Ten hours are 600 bars of 1m but 200 of 3m, so 3m is chosen.
    if (duration_ms / i.ms <= kMaxBars) return i;
  }
  return kIntervals[std::size(kIntervals) - 1];
}

bool replay_agrees(const PaperTrade& t, const std::vector<KeptCandle>& bars,
                   std::int64_t interval_ms) {
  // A bar owns its opening time but not its end, so a time on a boundary belongs to the bar that
  // opens there.
  const auto bar_of = [&](std::int64_t ts) -> const KeptCandle* {
    for (const auto& b : bars) {
      if (b.open_ms <= ts && ts < b.open_ms + interval_ms) return &b;
    }
    return nullptr;
  };
  // A run that catches up on bars it did not see print by print stamps their events with the
  // bar's close, which is the next bar's opening: the bar before a boundary counts too.
  const auto on_boundary = [&](std::int64_t ts) { return ts % interval_ms == 0; };
  const auto traded = [&](std::int64_t ts, double price) {
    const auto* bar = bar_of(ts);
    // One millisecond earlier lies in the bar that ends at the boundary.
    const auto* before = on_boundary(ts) ? bar_of(ts - 1) : nullptr;
    return (bar && reaches(*bar, price)) || (before && reaches(*before, price));
  };
  if (!traded(t.open_ts, t.entry)) return false;
  for (const auto& tp : t.targets) {
    if (tp.hit_ts && !traded(*tp.hit_ts, tp.price)) return false;
  }
  if (t.close_ts && t.close_reason == "stop") {
    // The price tested is the recorded stop in force at the close; with no such point the exit
    // cannot be confirmed.
    const auto stop = stop_at(t, *t.close_ts);
    if (!stop || !traded(*t.close_ts, *stop)) return false;
  }
  // Only whole bars strictly between the entry's and the close's are judged below. On 5m bars, an
  // entry at 10:02 and a close at 10:22 leave those opening at 10:05, 10:10 and 10:15. A close at
  // exactly 10:20 also drops 10:15, because the exit may lie in it.
  const auto first = t.open_ts - t.open_ts % interval_ms + interval_ms;
  auto last = t.close_ts ? *t.close_ts - *t.close_ts % interval_ms : INT64_MAX;
  if (t.close_ts && on_boundary(*t.close_ts)) last -= interval_ms;
  for (const auto& bar : bars) {
    const auto end = bar.open_ms + interval_ms;
    if (bar.open_ms < first || end > last) continue;
    // Both comparisons are strict: a move at the bar's opening is already in force for the whole
    // bar, and one at its end concerns the next.
    if (std::any_of(t.sl_path.begin(), t.sl_path.end(),
                    [&](const StopPoint& p) { return p.ts > bar.open_ms && p.ts < end; })) {
      continue;
    }
    if (const auto stop = stop_at(t, bar.open_ms); stop && reaches(bar, *stop)) return false;
    for (const auto& tp : t.targets) {
      // Targets are taken in their stored order, and only the first one not hit by the end of this
      // bar is tested. A hit stamped on the bar's end counts as made in it.
      if (tp.hit_ts && *tp.hit_ts <= end) continue;
      if (reaches(bar, tp.price)) return false;
      break;
    }
  }
  return true;
}

ChartWindow chart_window(const PaperTrade& t, std::int64_t now_ms) {
  // An open trade is drawn as if it closed now.
  const auto close = t.close_ts.value_or(now_ms);
  const auto interval = chart_interval(std::max<std::int64_t>(close - t.open_ts, 0));
  // On 1m bars a trade from 10:00:30 to 10:05:10 gives 09:30 up to but not including 10:36; if it
  // is only 10:20:40 now, the end drops to 10:20 and 50 slots remain.
  ChartWindow w{interval, t.open_ts - t.open_ts % interval.ms - kPadBars * interval.ms,
                close - close % interval.ms + (kPadBars + 1) * interval.ms};
  // Only bars that have closed can be drawn.
  w.to_ms = std::min(w.to_ms, now_ms - now_ms % interval.ms);
  return w;
}

json::object trade_chart(const PaperTrade& t, const ChartWindow& window,
                         const std::vector<KeptCandle>& bars) {
  // Compares counts only, so the bars must be those of this very window, without duplicates.
  const bool covered = static_cast<std::int64_t>(bars.size()) == window.slots();
  const bool has_levels = t.sl > 0;

  json::array candles;
  for (const auto& b : bars) {
    candles.push_back(json::object{{"t", b.open_ms / 1000},
                                   {"o", b.open},
                                   {"h", b.high},
                                   {"l", b.low},
                                   {"c", b.close},
                                   {"v", b.volume}});
  }
  json::array tps;
  // The three keys exist from the start, so a missing or unhit target reads as null; targets past
  // the third appear in tps only.
  json::object hits{{"tp1Ts", nullptr}, {"tp2Ts", nullptr}, {"tp3Ts", nullptr}};
  for (std::size_t i = 0; i < t.targets.size(); ++i) {
    const auto& tp = t.targets[i];
    tps.push_back(
        json::object{{"price", tp.price}, {"weight", tp.weight}, {"hit", tp.hit_ts.has_value()}});
    if (i < 3) hits["tp" + std::to_string(i + 1) + "Ts"] = seconds_or_null(tp.hit_ts);
  }
  json::array path;
  for (const auto& p : t.sl_path) {
    path.push_back(json::object{{"ts", p.ts / 1000}, {"price", p.price}});
  }
  json::object out{{"ok", true},
                   {"hasLevels", has_levels},
                   {"fullyCovered", covered},
                   {"entry", t.entry},
                   {"sl", t.sl},
                   {"tps", std::move(tps)},
                   {"side", t.long_side ? "LONG" : "SHORT"},
                   {"openTs", t.open_ts / 1000},
                   {"closeTs", seconds_or_null(t.close_ts)},
                   {"closeReason", t.close_ts ? json::value(close_code(t)) : json::value(nullptr)},
                   {"pnlR", t.close_ts ? json::value(t.pnl_r) : json::value(nullptr)},
                   {"candles", std::move(candles)},
                   {"hits", has_levels ? json::value(std::move(hits)) : json::value(nullptr)},
                   {"slPath", std::move(path)}};
  // Only whole bars can be judged against the run.
  if (has_levels && covered) out["reconciled"] = replay_agrees(t, bars, window.interval.ms);
  // When the trade was not judged, the reply has no "reconciled" key, which is different from
  // false.
  return out;
}

}  // namespace ht::service
