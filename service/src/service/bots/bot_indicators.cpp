/*
 * Reduces a series of closed bars to single figures: averages, momentum, volatility, trend, price
 * gaps. Nothing is kept between calls, and too short a history gives std::nullopt instead of a
 * rough figure. The length check comes first because the loops index without bounds checks. The
 * smoothed figures (ema, rsi, atr_pct, adx) start at the first bar given, so their value shifts
 * with the length of history passed, while sma, change_pct and rel_volume read only a window at
 * the end. trend and bb_squeeze build on ema and bb_width_pct.
 */
#include "service/bots/bot_indicators.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace ht::service {
namespace {

// `extra` counts bars needed beyond the period: changes between bars number one fewer than the
// bars, so a 14-period rsi needs 15. Testing period >= 1 first keeps a negative period from
// becoming a huge unsigned size, and keeps the callers from dividing by zero.
bool enough(const std::vector<Bar>& bars, int period, int extra = 0) {
  return period >= 1 && bars.size() >= static_cast<std::size_t>(period + extra);
}

// Counts a gap from the previous close as part of the range: after a close of 100, a bar from 104
// to 106 has a true range of 6, not 2.
double true_range(const Bar& bar, const Bar& before) {
  return std::fmax(bar.high - bar.low, std::fmax(std::fabs(bar.high - before.close),
                                                 std::fabs(bar.low - before.close)));
}

// Wilder's smoothing of a series from index `from`: the mean of the first `period` values, then
// (previous × (period − 1) + value) / period.
double wilder(const std::vector<double>& values, int period) {
  // Needs at least `period` values; the callers' length checks see to that. With period 3 and
  // values 1, 2, 3, 6 the mean starts at 2 and ends at (2 × 2 + 6) / 3 = 3.33.
  double avg = 0;
  for (int i = 0; i < period; ++i) avg += values[static_cast<std::size_t>(i)];
  avg /= period;
  for (std::size_t i = static_cast<std::size_t>(period); i < values.size(); ++i) {
    avg = (avg * (period - 1) + values[i]) / period;
  }
  return avg;
}

}  // namespace

std::optional<double> sma(const std::vector<Bar>& bars, int period) {
  if (!enough(bars, period)) return std::nullopt;
  double sum = 0;
  // The unsigned subtraction cannot wrap, because enough() has shown there are at least `period`
  // bars.
  for (std::size_t i = bars.size() - static_cast<std::size_t>(period); i < bars.size(); ++i) {
    sum += bars[i].close;
  }
  return sum / period;
}

std::optional<double> ema(const std::vector<Bar>& bars, int period) {
  if (!enough(bars, period)) return std::nullopt;
  double value = 0;
  for (int i = 0; i < period; ++i) value += bars[static_cast<std::size_t>(i)].close;
  value /= period;
  // The weight of each new close: period 20 gives 2 / 21, about 0.095.
  const double alpha = 2.0 / (period + 1);
  for (std::size_t i = static_cast<std::size_t>(period); i < bars.size(); ++i) {
    value += alpha * (bars[i].close - value);
  }
  return value;
}

std::optional<double> rsi(const std::vector<Bar>& bars, int period) {
  if (!enough(bars, period, 1)) return std::nullopt;
  std::vector<double> gains;
  std::vector<double> losses;
  for (std::size_t i = 1; i < bars.size(); ++i) {
    const double change = bars[i].close - bars[i - 1].close;
    // Both lists get an entry for each change, zero on the side that did not move, so the two
    // averages cover the same bars.
    gains.push_back(std::fmax(change, 0));
    losses.push_back(std::fmax(-change, 0));
  }
  const double gain = wilder(gains, period);
  const double loss = wilder(losses, period);
  // Without losses the ratio below would divide by zero: an unmoved series reads as neutral 50,
  // one that only rose as 100. Otherwise an average gain of 3 against a loss of 1 gives 100 − 100
  // / 4 = 75.
  if (loss == 0) return gain == 0 ? 50.0 : 100.0;
  return 100.0 - 100.0 / (1.0 + gain / loss);
}

std::optional<double> atr_pct(const std::vector<Bar>& bars, int period) {
  // bars.back() is reached only once the length check has shown the series is not empty.
  if (!enough(bars, period, 1) || bars.back().close == 0) return std::nullopt;
  std::vector<double> ranges;
  for (std::size_t i = 1; i < bars.size(); ++i) ranges.push_back(true_range(bars[i], bars[i - 1]));
  return wilder(ranges, period) / bars.back().close * 100.0;
}

std::optional<double> change_pct(const std::vector<Bar>& bars, int period) {
  if (!enough(bars, period, 1)) return std::nullopt;
  const double before = bars[bars.size() - 1 - static_cast<std::size_t>(period)].close;
  if (before == 0) return std::nullopt;
  return (bars.back().close - before) / before * 100.0;
}

std::optional<double> rel_volume(const std::vector<Bar>& bars, int period) {
  if (!enough(bars, period, 1)) return std::nullopt;
  double sum = 0;
  // The window ends one bar before the last, so the bar being measured does not raise its own
  // average: four bars of 10 followed by one of 20 give 2.0.
  for (std::size_t i = bars.size() - 1 - static_cast<std::size_t>(period); i + 1 < bars.size();
       ++i) {
    sum += bars[i].volume;
  }
  if (sum == 0) return std::nullopt;
  return bars.back().volume / (sum / period);
}

std::optional<double> bb_width_pct(const std::vector<Bar>& bars, int period) {
  const auto middle = sma(bars, period);
  if (!middle || *middle == 0) return std::nullopt;
  double squares = 0;
  for (std::size_t i = bars.size() - static_cast<std::size_t>(period); i < bars.size(); ++i) {
    squares += (bars[i].close - *middle) * (bars[i].close - *middle);
  }
  // The squares are divided by the period itself, not the period less one.
  const double sigma = std::sqrt(squares / period);
  // From two sigmas below the middle to two above is four sigmas: a sigma of 1 around 100 is a
  // width of 4 percent.
  return 4.0 * sigma / *middle * 100.0;
}

std::optional<double> adx(const std::vector<Bar>& bars, int period) {
  // The directional index needs a smoothed first period, then a second period of its own.
  if (!enough(bars, 2 * period, 1)) return std::nullopt;
  std::vector<double> plus;
  std::vector<double> minus;
  std::vector<double> ranges;
  for (std::size_t i = 1; i < bars.size(); ++i) {
    const double up = bars[i].high - bars[i - 1].high;
    const double down = bars[i - 1].low - bars[i].low;
    // Only the larger of the two moves counts: 3 up and 1 down gives plus 3 and minus 0, and equal
    // moves give zero to both.
    plus.push_back(up > down && up > 0 ? up : 0);
    minus.push_back(down > up && down > 0 ? down : 0);
    ranges.push_back(true_range(bars[i], bars[i - 1]));
  }
  // Wilder's running sums, and the directional index of each bar once the first period is in.
  const auto p = static_cast<std::size_t>(period);
  // Sums serve as well as means here, since the index uses only their ratios and the period
  // cancels out.
  double tr = 0, dp = 0, dm = 0;
  for (std::size_t i = 0; i < p; ++i) {
    tr += ranges[i];
    dp += plus[i];
    dm += minus[i];
  }
  std::vector<double> dx;
  // Reads the three sums by reference, so it must be called after all of them have taken in the
  // same bar. With 0.3 against 0.1 it gives 0.2 / 0.4, or 50.
  const auto index = [&] {
    const double pdi = tr == 0 ? 0 : dp / tr;
    const double mdi = tr == 0 ? 0 : dm / tr;
    return pdi + mdi == 0 ? 0.0 : std::fabs(pdi - mdi) / (pdi + mdi) * 100.0;
  };
  dx.push_back(index());
  for (std::size_t i = p; i < ranges.size(); ++i) {
    tr = tr - tr / period + ranges[i];
    dp = dp - dp / period + plus[i];
    dm = dm - dm / period + minus[i];
    dx.push_back(index());
  }
  // The length check leaves enough values for this second smoothing: period 14 needs 29 bars,
  // which make 28 ranges and 15 indices.
  return wilder(dx, period);
}

std::optional<double> median_range(const std::vector<Bar>& bars, int lookback) {
  if (!enough(bars, lookback)) return std::nullopt;
  std::vector<double> ranges;
  for (std::size_t i = bars.size() - static_cast<std::size_t>(lookback); i < bars.size(); ++i) {
    ranges.push_back(bars[i].high - bars[i].low);
  }
  std::sort(ranges.begin(), ranges.end());
  const std::size_t mid = ranges.size() / 2;
  return ranges.size() % 2 ? ranges[mid] : (ranges[mid - 1] + ranges[mid]) / 2;
}

std::optional<TrendKind> trend(const std::vector<Bar>& bars) {
  const auto fast = ema(bars, 20);
  const auto slow = ema(bars, 50);
  if (!fast || !slow) return std::nullopt;
  const double close = bars.back().close;
  // The comparisons are strict, so a close or average exactly equal to its neighbour falls through
  // to Range.
  if (close > *fast && *fast > *slow) return TrendKind::Up;
  if (close < *fast && *fast < *slow) return TrendKind::Down;
  return TrendKind::Range;
}

std::optional<bool> bb_squeeze(const std::vector<Bar>& bars) {
  constexpr int kPeriod = 20;
  constexpr std::size_t kWindow = 100;
  // One hundred windows of 20 bars overlap across 119 bars.
  if (bars.size() < kWindow + kPeriod - 1) return std::nullopt;
  std::vector<double> widths;
  // `end` is one past each window's last bar: with 119 bars it runs from 20 to 119, the last
  // window being the current one.
  for (std::size_t end = bars.size() - kWindow + 1; end <= bars.size(); ++end) {
    const std::vector<Bar> upto(bars.begin() + static_cast<std::ptrdiff_t>(end - kPeriod),
                                bars.begin() + static_cast<std::ptrdiff_t>(end));
    const auto w = bb_width_pct(upto, kPeriod);
    if (!w) return std::nullopt;
    widths.push_back(*w);
  }
  const double now = widths.back();
  const auto below = std::count_if(widths.begin(), widths.end(), [&](double w) { return w < now; });
  // With 100 widths this holds while at most 19 are narrower than the current one; if all are
  // equal, none is narrower and the answer is true.
  return static_cast<double>(below) < 0.2 * static_cast<double>(widths.size());
}

std::optional<double> vwap(const std::vector<Bar>& bars, std::int64_t from_ms) {
  double value = 0;
  double volume = 0;
  for (const auto& b : bars) {
    if (b.time < from_ms) continue;
    value += (b.high + b.low + b.close) / 3 * b.volume;
    volume += b.volume;
  }
  if (!(volume > 0)) return std::nullopt;
  return value / volume;
}

std::optional<Extreme> nbar_extreme(const std::vector<Bar>& bars, int count, bool high) {
  if (!enough(bars, count)) return std::nullopt;
  Extreme best{high ? bars.back().high : bars.back().low, 0};
  for (int ago = 1; ago < count; ++ago) {
    const auto& b = bars[bars.size() - 1 - static_cast<std::size_t>(ago)];
    const double p = high ? b.high : b.low;
    // The strict comparison keeps the most recent bar when two share the same extreme.
    if (high ? p > best.price : p < best.price) best = {p, ago};
  }
  return best;
}

std::optional<double> traveled_atr(const std::vector<Bar>& closed_days, double today_high,
                                   double today_low) {
  std::vector<double> ranges;
  for (const auto& d : closed_days) {
    const double r = d.high - d.low;
    if (r > 0 && std::isfinite(r)) ranges.push_back(r);
  }
  if (ranges.size() < 5) return std::nullopt;
  std::vector<double> last(
      ranges.end() - static_cast<std::ptrdiff_t>(std::min<std::size_t>(10, ranges.size())),
      ranges.end());
  std::sort(last.begin(), last.end());
  const std::size_t mid = last.size() / 2;
  const double median = last.size() % 2 ? last[mid] : (last[mid - 1] + last[mid]) / 2;
  if (!(median > 0)) return std::nullopt;
  double sum = 0;
  int used = 0;
  // Goes back from the newest day through the whole list, not just the ten behind the median,
  // until five are kept. With a median of 10, ranges from 5 to 15 count.
  for (auto it = ranges.rbegin(); it != ranges.rend() && used < 5; ++it) {
    if (*it > 1.5 * median || *it < 0.5 * median) continue;
    sum += *it;
    ++used;
  }
  // Possible when the days split into very small and very large ranges, with the median between
  // them and none near it.
  if (used == 0) return std::nullopt;
  return std::max(0.0, today_high - today_low) / (sum / used);
}

std::optional<FairValueGap> nearest_fvg(const std::vector<Bar>& bars, bool bullish) {
  const std::size_t n = bars.size();
  if (n < 3) return std::nullopt;
  // The gravity map's ATR: a running mean of the true range up to bar 14, then Wilder's.
  std::vector<double> atr(n, 0.0);
  for (std::size_t i = 1; i < n; ++i) {
    const double tr = true_range(bars[i], bars[i - 1]);
    // Bar 1 takes its own true range; at bar 14 the value is the plain mean of 14 ranges.
    atr[i] = i <= 14 ? (atr[i - 1] * static_cast<double>(i - 1) + tr) / static_cast<double>(i)
                     : (atr[i - 1] * 13 + tr) / 14;
  }
  const double last_price = bars.back().close;
  std::optional<FairValueGap> nearest;
  // A gap needs the bar two places back, hence the start at 2.
  for (std::size_t i = std::max<std::size_t>(2, n > 250 ? n - 250 : 0); i < n; ++i) {
    const double scale = atr[i - 1] > 0 ? atr[i - 1] : atr[n - 1];
    if (!(scale > 0)) continue;
    if (std::fabs(bars[i - 1].close - bars[i - 1].open) < scale) continue;
    FairValueGap gap;
    if (bullish && bars[i].low > bars[i - 2].high) {
      gap = {bars[i].low, bars[i - 2].high, 0};
    } else if (!bullish && bars[i].high < bars[i - 2].low) {
      gap = {bars[i - 2].low, bars[i].high, 0};
    } else {
      continue;
    }
    const double height = gap.top - gap.bottom;
    if (!(height > 0)) continue;
    gap.ce = (gap.top + gap.bottom) / 2;
    // Walk the later bars: a close beyond the middle kills it, and so does a complete fill.
    double deepest = bullish ? gap.top : gap.bottom;
    bool dead = false;
    for (std::size_t j = i + 1; j < n && !dead; ++j) {
      deepest = bullish ? std::min(deepest, bars[j].low) : std::max(deepest, bars[j].high);
      // For a bullish gap from 100 to 104 the middle is 102: a low of 101 with a close above 102
      // leaves it alive, three quarters filled, while a close at 101.9 ends it.
      dead = bullish ? bars[j].close < gap.ce : bars[j].close > gap.ce;
    }
    const double filled = (bullish ? gap.top - deepest : deepest - gap.bottom) / height;
    if (dead || filled >= 1) continue;
    if (!nearest || std::fabs(gap.ce - last_price) < std::fabs(nearest->ce - last_price)) {
      nearest = gap;
    }
  }
  return nearest;
}

}  // namespace ht::service
