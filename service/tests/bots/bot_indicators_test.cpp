// The run engine's indicator math on small series worked out by hand, and nothing while the
// series is shorter than the period needs.

#include "service/bots/bot_indicators.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ht::service {
namespace {

std::vector<Bar> rising(int n) {
  std::vector<Bar> bars;
  for (int i = 1; i <= n; ++i) {
    const double c = i;
    bars.push_back({c, c + 0.5, c - 0.5, c, static_cast<double>(i)});
  }
  return bars;
}

// Closes 10, 11, 10, 12 with the ranges and volumes the expectations below are worked from.
const std::vector<Bar> kMixed = {
    {10, 10.5, 9.5, 10, 1}, {10, 11.5, 10.5, 11, 2}, {11, 11, 9, 10, 3}, {10, 12, 10, 12, 6}};

using Indicator = std::function<std::optional<double>(const std::vector<Bar>&, int)>;

// The rising bars a minute apart from time 0.
std::vector<Bar> minutes(int n) {
  auto bars = rising(n);
  for (std::size_t i = 0; i < bars.size(); ++i)
    bars[i].time = static_cast<std::int64_t>(i) * 60'000;
  return bars;
}

// The figures that take no period, read through the table's shape: the period column is their
// other argument (a start time in minutes, a bar count).
const Indicator kVwapFromMinute = [](const std::vector<Bar>& bars, int minute) {
  return vwap(bars, minute * 60'000LL);
};
const Indicator kHighest = [](const std::vector<Bar>& bars, int count) {
  const auto e = nbar_extreme(bars, count, true);
  return e ? std::optional(e->price + e->bars_ago / 100.0) : std::nullopt;
};
const Indicator kLowest = [](const std::vector<Bar>& bars, int count) {
  const auto e = nbar_extreme(bars, count, false);
  return e ? std::optional(e->price + e->bars_ago / 100.0) : std::nullopt;
};
const Indicator kTrend = [](const std::vector<Bar>& bars, int) -> std::optional<double> {
  const auto t = trend(bars);
  if (!t) return std::nullopt;
  return *t == TrendKind::Up ? 1.0 : *t == TrendKind::Down ? -1.0 : 0.0;
};
const Indicator kSqueeze = [](const std::vector<Bar>& bars, int) -> std::optional<double> {
  const auto s = bb_squeeze(bars);
  return s ? std::optional(*s ? 1.0 : 0.0) : std::nullopt;
};

// 110 closes swinging around 100 by ±5 (or ±0.1), then 20 by ±0.1 (or ±5): calm at the end, the
// band is at its narrowest; wild at the end, at its widest.
std::vector<Bar> swings(bool calm_at_end) {
  std::vector<Bar> bars;
  for (int i = 0; i < 130; ++i) {
    const double swing = (i < 110) == calm_at_end ? 5 : 0.1;
    const double c = 100 + (i % 2 ? swing : -swing);
    bars.push_back({c, c + 0.5, c - 0.5, c, 1});
  }
  return bars;
}

// Closed days of range 2 with the newest a news day of range 10, passed over by the true ATR.
const std::vector<Bar> kDays = {{100, 101, 99, 100, 1}, {100, 101, 99, 100, 1},
                                {100, 101, 99, 100, 1}, {100, 101, 99, 100, 1},
                                {100, 101, 99, 100, 1}, {100, 105, 95, 100, 1}};
// Today from 100 to 103: 1.5 true ATRs.
const Indicator kTraveled = [](const std::vector<Bar>& days, int) {
  return traveled_atr(days, 103, 100);
};

// A bullish gap between 101 and 103 left by a 6-point candle, touched to 102.5 and held above
// its middle; a later close under the middle (101.5) ends it.
const std::vector<Bar> kGapUp = {{100, 101, 99, 100, 1},
                                 {100, 106, 100, 106, 1},
                                 {106, 108, 103, 107, 1},
                                 {107, 108, 102.5, 107, 1}};
std::vector<Bar> gap_closed() {
  auto bars = kGapUp;
  bars.push_back({107, 107, 101.4, 101.5, 1});
  return bars;
}
const Indicator kGapMiddle = [](const std::vector<Bar>& bars, int up) {
  const auto gap = nearest_fvg(bars, up == 1);
  return gap ? std::optional(gap->ce) : std::nullopt;
};

std::vector<Bar> falling_from(int n) {
  auto bars = rising(n);
  std::reverse(bars.begin(), bars.end());
  return bars;
}

struct Case {
  const char* name;
  Indicator f;
  std::vector<Bar> bars;
  int period;
  std::optional<double> expected;
};

class Indicators : public testing::TestWithParam<Case> {};

TEST_P(Indicators, MatchTheHandWorkedFigure) {
  const auto& c = GetParam();
  const auto got = c.f(c.bars, c.period);
  ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
  if (got) {
    EXPECT_NEAR(*got, *c.expected, 1e-9) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Series, Indicators,
    testing::Values(
        Case{"sma of the last three closes", sma, rising(6), 3, 5.0},
        Case{"sma without enough bars", sma, rising(2), 3, std::nullopt},
        Case{"ema seeded with the first average", ema, rising(6), 3, 5.0},
        Case{"rsi of Wilder's smoothed changes", rsi, kMixed, 2, 100.0 - 100.0 / 6.0},
        Case{"rsi with only gains", rsi, rising(6), 3, 100.0},
        Case{"rsi needs a change more than its period", rsi, rising(3), 3, std::nullopt},
        Case{"atr of true ranges over the last close", atr_pct, kMixed, 2, 1.875 / 12 * 100},
        Case{"change over two bars", change_pct, kMixed, 2, 1.0 / 11 * 100},
        Case{"volume against the bars before it", rel_volume, kMixed, 2, 2.4},
        Case{"bollinger width of four closes", bb_width_pct, kMixed, 4,
             4 * std::sqrt(2.75 / 4) / 10.75 * 100},
        Case{"adx of a steady rise", adx, rising(12), 3, 100.0},
        Case{"adx needs two periods and a bar", adx, rising(6), 3, std::nullopt},
        Case{"median range of an even count", median_range, kMixed, 4, 1.5},
        Case{"median range of an odd count", median_range, kMixed, 3, 2.0},
        Case{"median range needs its lookback", median_range, kMixed, 5, std::nullopt},
        Case{"vwap of the typical prices from a time", kVwapFromMinute, minutes(4), 2, 25.0 / 7},
        Case{"vwap without bars since the time", kVwapFromMinute, minutes(4), 9, std::nullopt},
        Case{"highest high and how long ago", kHighest, kMixed, 3, 12.0},
        Case{"lowest low and how long ago", kLowest, kMixed, 3, 9.01},
        Case{"trend up over its averages", kTrend, rising(60), 0, 1.0},
        Case{"trend down over its averages", kTrend, falling_from(60), 0, -1.0},
        Case{"trend needs the slow average", kTrend, rising(49), 0, std::nullopt},
        Case{"squeeze once the band is at its narrowest", kSqueeze, swings(true), 0, 1.0},
        Case{"no squeeze while the band is at its widest", kSqueeze, swings(false), 0, 0.0},
        Case{"squeeze needs a hundred widths", kSqueeze, rising(118), 0, std::nullopt},
        Case{"today's range in true ATRs past a news day", kTraveled, kDays, 0, 1.5},
        Case{"true ATR needs five closed days", kTraveled,
             std::vector<Bar>(kDays.begin(), kDays.begin() + 4), 0, std::nullopt},
        Case{"a bullish gap's middle", kGapMiddle, kGapUp, 1, 102.0},
        Case{"no bearish gap there", kGapMiddle, kGapUp, 0, std::nullopt},
        Case{"a gap closed beyond its middle is gone", kGapMiddle, gap_closed(), 1, std::nullopt}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (auto& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

}  // namespace
}  // namespace ht::service
