#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// The indicator math the run engine answers the scripts' built-ins with, over closed bars oldest
// first (the last bar is the one that just closed). Each answers nothing while there are too few
// bars for its period, so a run stands down instead of trading on a half-formed figure.
namespace ht::service {

struct Bar {
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  double volume = 0;
  std::int64_t time = 0;  // opening time, ms
};

// Simple and exponential averages of the closes (the exponential one seeded with the simple
// average of its first period).
std::optional<double> sma(const std::vector<Bar>& bars, int period);
std::optional<double> ema(const std::vector<Bar>& bars, int period);
// Wilder's relative strength of the close changes, 0 to 100.
std::optional<double> rsi(const std::vector<Bar>& bars, int period);
// Wilder's average true range as a percentage of the last close.
std::optional<double> atr_pct(const std::vector<Bar>& bars, int period);
// The close's change over `period` bars, in percent.
std::optional<double> change_pct(const std::vector<Bar>& bars, int period);
// The last bar's volume against the average of the `period` bars before it.
std::optional<double> rel_volume(const std::vector<Bar>& bars, int period);
// The width of the 2-sigma Bollinger band over `period` closes, in percent of its middle.
std::optional<double> bb_width_pct(const std::vector<Bar>& bars, int period);
// Wilder's average directional index.
std::optional<double> adx(const std::vector<Bar>& bars, int period);

// The median of the last `lookback` bars' ranges (high − low), in price units.
std::optional<double> median_range(const std::vector<Bar>& bars, int lookback);

enum class TrendKind { Up, Down, Range };
// The 20- and 50-bar exponential averages in order with the close: above both with the faster on
// top is up, below both with the faster beneath is down, anything else a range.
std::optional<TrendKind> trend(const std::vector<Bar>& bars);

// A Bollinger squeeze: the 20-bar band width is in the lowest fifth of its values over the last
// 100 bars (the current one included).
std::optional<bool> bb_squeeze(const std::vector<Bar>& bars);

// The volume-weighted average of the typical price (high + low + close) / 3 of the bars that
// opened at or after `from_ms`; nothing without volume there.
std::optional<double> vwap(const std::vector<Bar>& bars, std::int64_t from_ms);

// The highest high (`high` true) or lowest low of the last `count` bars, with how many bars
// before the last one it stood (0: the last bar).
struct Extreme {
  double price = 0;
  int bars_ago = 0;
};
std::optional<Extreme> nbar_extreme(const std::vector<Bar>& bars, int count, bool high);

// How many true ATRs price has travelled today: today's range over the mean range of the last
// five ordinary closed days (days above 1.5 × or below 0.5 × the median of the last ten are news
// spikes or dead days and are passed over), as the chart's true-ATR readout computes it. Nothing
// with fewer than five closed days of positive range.
std::optional<double> traveled_atr(const std::vector<Bar>& closed_days, double today_high,
                                   double today_low);

// The live fair value gap (a three-bar imbalance whose middle bar's body is at least the ATR) of
// one direction nearest to the last close, as the chart's gravity map finds them over the last
// 250 bars: not yet closed beyond its middle nor filled. Its middle is `ce`.
struct FairValueGap {
  double top = 0;
  double bottom = 0;
  double ce = 0;
};
std::optional<FairValueGap> nearest_fvg(const std::vector<Bar>& bars, bool bullish);

}  // namespace ht::service
