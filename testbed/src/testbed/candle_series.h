#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "testbed/fixed.h"

// The candles the stand-ins without a trade history serve: a fixed zig-zag around a centre price,
// so neighbouring bars and the fields of one bar all differ and a column read in the wrong place
// shows in a test. Each venue lays the bars out in its own row form.
namespace ht::testbed {

struct SeriesBar {
  std::int64_t open_ms = 0;
  Fixed open = 0;
  Fixed high = 0;
  Fixed low = 0;
  Fixed close = 0;
  Fixed volume = 0;  // base units
};

// The bar opening at `open_ms` on a grid of `step_ms`, around `centre` in steps of `tick`.
SeriesBar series_bar(Fixed centre, Fixed tick, std::int64_t open_ms, std::int64_t step_ms);

// A venue's bar grid: bars of `step_ms` opening at `origin_ms` plus whole steps (a week opens on
// a Monday, a day in UTC+8 at 16:00 UTC).
struct BarGrid {
  std::int64_t step_ms = 0;
  std::int64_t origin_ms = 0;
};
inline constexpr std::int64_t kMinuteMs = 60'000;
inline constexpr std::int64_t kHourMs = 60 * kMinuteMs;
inline constexpr std::int64_t kDayMs = 24 * kHourMs;
inline constexpr std::int64_t kMondayMs = 4 * kDayMs;  // the epoch fell on a Thursday
inline constexpr std::int64_t kUtc8Ms = -8 * kHourMs;  // midnight in UTC+8

// The open times of the newest `limit` bars of the grid that open in [first_ms, last_ms], the
// newest first: the bar open at `last_ms` is the one still forming when `last_ms` is now.
std::vector<std::int64_t> bar_opens(BarGrid grid, std::int64_t first_ms, std::int64_t last_ms,
                                    std::int64_t limit);

// The series' centre on a stand-in: its mark, or 100 while none is set.
inline Fixed series_centre(std::optional<Fixed> mark) { return mark.value_or(100 * kOne); }

}  // namespace ht::testbed
