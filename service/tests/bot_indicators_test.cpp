// The run engine's indicator math on small series worked out by hand, and nothing while the
// series is shorter than the period needs.

#include "service/bot_indicators.h"

#include <gtest/gtest.h>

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
        Case{"adx needs two periods and a bar", adx, rising(6), 3, std::nullopt}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (auto& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

}  // namespace
}  // namespace ht::service
