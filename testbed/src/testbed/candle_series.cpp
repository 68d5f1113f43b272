#include "testbed/candle_series.h"

#include <algorithm>

namespace ht::testbed {
namespace {

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const auto q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

SeriesBar series_bar(Fixed centre, Fixed tick, std::int64_t open_ms, std::int64_t step_ms) {
  const Fixed t = tick > 0 ? tick : 1;
  const auto k = floor_div(open_ms, step_ms);
  const auto m = ((k % 5) + 5) % 5;
  SeriesBar bar;
  bar.open_ms = open_ms;
  bar.open = centre + m * t;
  bar.close = centre + ((m + 2) % 5) * t;
  bar.high = std::max(bar.open, bar.close) + t;
  bar.low = std::max<Fixed>(std::min(bar.open, bar.close) - t, t);
  bar.volume = (((k % 4) + 4) % 4 + 1) * kOne;
  return bar;
}

std::vector<std::int64_t> bar_opens(BarGrid grid, std::int64_t first_ms, std::int64_t last_ms,
                                    std::int64_t limit) {
  std::vector<std::int64_t> out;
  if (grid.step_ms <= 0 || last_ms < first_ms) return out;
  auto open = grid.origin_ms + floor_div(last_ms - grid.origin_ms, grid.step_ms) * grid.step_ms;
  for (; open >= first_ms && static_cast<std::int64_t>(out.size()) < limit; open -= grid.step_ms) {
    out.push_back(open);
  }
  return out;
}

}  // namespace ht::testbed
