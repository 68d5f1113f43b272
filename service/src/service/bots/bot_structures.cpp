/*
 * Finds price structures in a series of bars ordered from oldest to newest. Swing levels come from
 * local highs and lows grouped by price, and a selection then picks those nearest to the price and
 * the strongest for each timeframe. Pivot zones are stricter, still untouched highs and lows,
 * which setups gather into clusters on one side of the price. Accumulation boxes go through a
 * fixed chain: scan for corridors, join neighbours, follow each one to its exit, then join boxes
 * whose exit led nowhere. The functions keep no state between calls and return empty results when
 * there are too few bars.
 */
#include "service/bots/bot_structures.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ht::service {
namespace {

// ---- global levels ----

constexpr int kAtrBars = 20;

double mean(const std::vector<double>& xs) {
  if (xs.empty()) return 0;
  double sum = 0;
  for (double x : xs) sum += x;
  return sum / static_cast<double>(xs.size());
}

// The mean range of the last bars without the paranormal ones (over 2× or under 0.3× the
// median), which would otherwise widen or narrow the tolerance on one freak bar.
double technical_atr(const std::vector<Bar>& bars) {
  const auto n = static_cast<int>(bars.size());
  if (n < 5) return 0;
  std::vector<double> ranges;
  for (int i = std::max(0, n - kAtrBars); i < n; ++i) {
    const double r = bars[i].high - bars[i].low;
    // Bars without a range, or with a value that is not finite, say nothing about the usual
    // movement and would pull the median down.
    if (std::isfinite(r) && r > 0) ranges.push_back(r);
  }
  if (ranges.size() < 3) return mean(ranges);
  auto sorted = ranges;
  std::sort(sorted.begin(), sorted.end());
  // With an even count this takes the upper of the two middle values.
  const double median = sorted[sorted.size() / 2];
  std::vector<double> normal;
  for (double r : ranges)
    if (r <= 2 * median && r >= 0.3 * median) normal.push_back(r);
  // Ranges 1, 1, 1, 1 and 10 have a median of 1, so 10 is dropped and the result is 1 instead of
  // 2.8. If fewer than 3 ranges pass, the plain mean is used.
  return normal.size() >= 3 ? mean(normal) : mean(ranges);
}

struct Pivot {
  double price;
  std::int64_t time;
};

// Pivots sorted by price grow a group while the next lies within `luft` of the group's running
// mean; a level is the mean of its group.
void cluster_levels(std::vector<Pivot> pivots, double luft, bool resistance,
                    std::vector<SwingLevel>& out) {
  std::stable_sort(pivots.begin(), pivots.end(),
                   [](const Pivot& a, const Pivot& b) { return a.price < b.price; });
  std::vector<Pivot> group;
  double sum = 0;
  const auto close = [&] {
    // A single pivot is not a level; it takes at least two touches.
    if (group.size() < 2) return;
    SwingLevel level;
    level.price = sum / static_cast<double>(group.size());
    level.touches = static_cast<int>(group.size());
    level.resistance = resistance;
    // Both times start at the opposite extreme, so the first pivot sets them.
    level.first_time = std::numeric_limits<std::int64_t>::max();
    level.last_time = std::numeric_limits<std::int64_t>::min();
    for (const auto& p : group) {
      level.first_time = std::min(level.first_time, p.time);
      level.last_time = std::max(level.last_time, p.time);
      // The farthest a pivot went beyond the level: upwards for a resistance, downwards for a
      // support.
      level.wick = std::max(level.wick, resistance ? p.price - level.price : level.price - p.price);
    }
    out.push_back(level);
  };
  for (const auto& p : pivots) {
    // With `luft` 1 and prices 100, 100.8, 101.3 and 103, the mean moves from 100 to 100.4 to
    // 100.7. So 101.3 still joins, though it is 1.3 from the first price, while 103 closes the
    // group at 100.7 with 3 touches.
    if (!group.empty() && std::fabs(p.price - sum / static_cast<double>(group.size())) > luft) {
      close();
      group.clear();
      sum = 0;
    }
    group.push_back(p);
    sum += p.price;
  }
  // The last group has no later pivot to close it.
  close();
}

// ---- pivot zones ----

constexpr int kZonePivotLen = 15;
// The whole height of a zone in ATRs; half of it lies on each side of the pivot price.
constexpr double kZoneAtrMult = 0.8;
// Applies to each side, so there are up to 5 resistances and 5 supports.
constexpr std::size_t kMaxZones = 5;
constexpr int kAtrPeriod = 14;
// Zones farther than this from the price are not worth reading.
constexpr double kNearFraction = 0.05;

// Wilder's ATR: a running mean over the first 14 true ranges, then smoothed.
std::vector<double> wilder_atr(const std::vector<Bar>& bars) {
  // The first bar has no previous close and keeps 0.
  std::vector<double> out(bars.size(), 0);
  double sum = 0;
  for (std::size_t i = 1; i < bars.size(); ++i) {
    const auto& c = bars[i];
    const double pc = bars[i - 1].close;
    // Includes the gap from the previous close: after a close of 100, a bar from 103 to 105 has a
    // true range of 5, not 2.
    const double tr = std::max({c.high - c.low, std::fabs(c.high - pc), std::fabs(c.low - pc)});
    if (i <= kAtrPeriod) {
      sum += tr;
      out[i] = sum / static_cast<double>(i);
    } else {
      // `sum` holds 14 times the average. At 28 the ATR is 2; a true range of 16 makes it 28 - 2 +
      // 16 = 42, so the ATR becomes 3.
      sum = sum - sum / kAtrPeriod + tr;
      out[i] = sum / kAtrPeriod;
    }
  }
  return out;
}

// ---- accumulation boxes ----

struct AccumOptions {
  int min_bars = 8;
  // The share of body tops left above the upper bound, and of body bottoms left below the lower
  // one.
  double q_tail = 0.05;
  // How far a close may go beyond a bound before it counts as outside, in corridor heights.
  double extend_tol = 0.35;
  // The share of bars whose whole body must lie within the bounds.
  double cover_min = 0.7;
  // The largest distance between the first and last close, in corridor heights.
  double flat_drift_max = 1.0;
  int min_cross = 5;
  double cross_rate = 0.04;
  int min_touches = 2;
  // The largest corridor height, as a multiple of the price range just before the window.
  double cap_mult = 1.1;
  double merge_tol = 1.25;
  // The distance beyond the bound that an exit has to reach, in corridor heights.
  double exit_mult = 1.5;
  // Used both as the time allowed to come back into a growing window and as the time an exit must
  // last in `follow_box`.
  int return_bars = 10;
};
constexpr AccumOptions kAccum{};
constexpr double kTouchTol = 0.25;
constexpr double kMinHeightFraction = 0.0015;
constexpr double kMergeOverlap = 0.3;
// Bars of history needed to judge the move before a window.
constexpr int kFirstBar = 10;

double body_top(const Bar& c) { return std::max(c.open, c.close); }
double body_bottom(const Bar& c) { return std::min(c.open, c.close); }

void insert_sorted(std::vector<double>& list, double v) {
  list.insert(std::lower_bound(list.begin(), list.end(), v), v);
}

void remove_sorted(std::vector<double>& list, double v) {
  // Removes one copy only, as other bars may share the value. The exact comparison works because
  // the same number was inserted before.
  if (const auto it = std::find(list.begin(), list.end(), v); it != list.end()) list.erase(it);
}

// Takes the nearest element without interpolation; the list must be sorted and not empty. For p =
// 0.95, 8 values give index 7, the highest, so nothing is trimmed yet; 21 values give index 19,
// the second highest.
double quantile(const std::vector<double>& sorted, double p) {
  return sorted[static_cast<std::size_t>(std::round(static_cast<double>(sorted.size() - 1) * p))];
}

struct Range {
  // The bounds start inverted, so the first bar replaces both.
  double hi = -std::numeric_limits<double>::infinity();
  double lo = std::numeric_limits<double>::infinity();
};

Range range_of(const std::vector<Bar>& bars, int from, int to) {
  Range r;
  for (int k = from; k <= to; ++k) {
    r.hi = std::max(r.hi, bars[k].high);
    r.lo = std::min(r.lo, bars[k].low);
  }
  return r;
}

// `start` and `end` are bar indexes, both inclusive.
struct Candidate {
  double top = 0;
  double bottom = 0;
  int start = 0;
  int end = 0;
};

// Grows a window from bar i: its last bar and final bounds, or nothing when it has too few bars.
std::optional<Candidate> grow_window(const std::vector<Bar>& bars, int i, double cap) {
  const auto& o = kAccum;
  const auto n = static_cast<int>(bars.size());
  std::vector<double> tops;
  std::vector<double> bottoms;
  double top = 0;
  double bottom = 0;
  const auto bounds = [&] {
    top = quantile(tops, 1 - o.q_tail);
    bottom = quantile(bottoms, o.q_tail);
  };
  int j = i;
  while (j < n) {
    const auto& c = bars[j];
    const double h = top - bottom;
    // Until `min_bars` bodies are in, the bounds are not set and each bar is accepted.
    if (static_cast<int>(tops.size()) >= o.min_bars && h > 0) {
      const double hi_lim = top + o.extend_tol * h;
      const double lo_lim = bottom - o.extend_tol * h;
      if (c.close > hi_lim || c.close < lo_lim) {
        int back = -1;
        // For a corridor from 100 to 110 the limits are 96.5 and 113.5. A close at 114 ends the
        // window unless one of the next 10 bars closes within those limits again.
        for (int k = j + 1; k <= j + o.return_bars && k < n; ++k) {
          if (bars[k].close <= hi_lim && bars[k].close >= lo_lim) {
            back = k;
            break;
          }
        }
        if (back < 0) break;
        // The excursion is absorbed; its bodies stay out of the corridor's quantiles.
        j = back + 1;
        continue;
      }
    }
    insert_sorted(tops, body_top(c));
    insert_sorted(bottoms, body_bottom(c));
    if (static_cast<int>(tops.size()) >= o.min_bars) {
      const double was_top = top;
      const double was_bottom = bottom;
      bounds();
      // The bar just added made the corridor too high. It is taken out and the former bounds come
      // back, so the window ends on the bar before it.
      if (top - bottom > cap) {
        remove_sorted(tops, body_top(c));
        remove_sorted(bottoms, body_bottom(c));
        top = was_top;
        bottom = was_bottom;
        break;
      }
    }
    ++j;
  }
  if (static_cast<int>(tops.size()) < o.min_bars) return std::nullopt;
  bounds();
  return Candidate{top, bottom, i, j - 1};
}

bool valid_window(const std::vector<Bar>& bars, const Candidate& w, double cap) {
  const auto& o = kAccum;
  const double h = w.top - w.bottom;
  // The negated test also rejects a height that is not a number. The lower limit is 0.15% of the
  // bottom price, so at 100 a corridor must be at least 0.15 high.
  if (!(h > 0) || h > cap || h < kMinHeightFraction * w.bottom) return false;
  const int len = w.end - w.start + 1;
  int inside = 0;
  int crosses = 0;
  int top_touches = 0;
  int bottom_touches = 0;
  const double mid = (w.top + w.bottom) / 2;
  for (int k = w.start; k <= w.end; ++k) {
    const auto& c = bars[k];
    if (body_bottom(c) >= w.bottom && body_top(c) <= w.top) ++inside;
    // A cross is a change of side between two closes; a close exactly on the middle counts as the
    // upper side.
    if (k > w.start && (c.close >= mid) != (bars[k - 1].close >= mid)) ++crosses;
    // Touches are judged by wicks, from either side of the bound: for 100 to 110, a high from
    // 107.5 to 112.5 touches the top.
    if (std::fabs(c.high - w.top) <= kTouchTol * h) ++top_touches;
    if (std::fabs(c.low - w.bottom) <= kTouchTol * h) ++bottom_touches;
  }
  if (inside < o.cover_min * len) return false;
  if (std::fabs(bars[w.end].close - bars[w.start].close) > o.flat_drift_max * h) return false;
  // The number of crosses grows with the length: 5 are enough for a short window, while 130 bars
  // need ceil(5.2) = 6.
  if (crosses < std::max(o.min_cross, static_cast<int>(std::ceil(o.cross_rate * len)))) {
    return false;
  }
  return top_touches >= o.min_touches && bottom_touches >= o.min_touches;
}

std::vector<Candidate> scan_candidates(const std::vector<Bar>& bars) {
  const auto& o = kAccum;
  const auto n = static_cast<int>(bars.size());
  std::vector<Candidate> out;
  int i = kFirstBar;
  while (i < n - o.min_bars) {
    // Looks back over 24 bars, or over all earlier ones when there are fewer; the scan starts at
    // bar 10, so there are at least 10.
    const int look = std::min(i, std::max(20, 3 * o.min_bars));
    const auto move = range_of(bars, i - look, i - 1);
    const double cap = o.cap_mult * (move.hi - move.lo);
    const auto w = grow_window(bars, i, cap);
    // A failed start moves on by one bar, while a found window is skipped whole. Candidates
    // therefore never share a bar and come out in order of time, which the joining relies on.
    if (!w || w->end - i + 1 < o.min_bars || !valid_window(bars, *w, cap)) {
      ++i;
      continue;
    }
    out.push_back(*w);
    i = w->end + 1;
  }
  return out;
}

// The shared height must be at least 30% of the lower corridor's height: 100 to 110 and 106 to 114
// share 4, and 2.4 is enough.
bool overlap_ok(double a_top, double a_bottom, double b_top, double b_bottom) {
  return std::min(a_top, b_top) - std::max(a_bottom, b_bottom) >=
         kMergeOverlap * std::min(a_top - a_bottom, b_top - b_bottom);
}

std::vector<Candidate> join_candidates(const std::vector<Bar>& bars, std::vector<Candidate> out) {
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t k = 0; k + 1 < out.size(); ++k) {
      const auto a = out[k];
      const auto b = out[k + 1];
      if (!overlap_ok(a.top, a.bottom, b.top, b.bottom)) continue;
      const double top = std::max(a.top, b.top);
      const double bottom = std::min(a.bottom, b.bottom);
      // For 100 to 110 and 104 to 112 the tolerance is 12.5, so the bars between them must stay
      // within 87.5 and 124.5.
      const double tol = kAccum.merge_tol * std::max(a.top - a.bottom, b.top - b.bottom);
      bool quiet = true;
      for (int m = a.end + 1; m < b.start && quiet; ++m) {
        if (bars[m].high > top + tol || bars[m].low < bottom - tol) quiet = false;
      }
      if (!quiet) continue;
      out[k] = {top, bottom, a.start, b.end};
      out.erase(out.begin() + static_cast<std::ptrdiff_t>(k) + 1);
      changed = true;
      // A joined corridor is wider and may now overlap a neighbour that failed before, so the
      // search starts over. Each join removes one entry, so this ends.
      break;
    }
  }
  return out;
}

// A box with the price its exit had to reach.
struct Lived {
  AccumBox box;
  // Stays 0 while the box has no exit.
  double target = 0;
};

// Follows a corridor after its last bar: a close beyond the extended bounds starts an exit,
// which a close back inside before the target and enough bars turns into a false exit.
Lived follow_box(const std::vector<Bar>& bars, const Candidate& cand) {
  const auto& o = kAccum;
  const auto n = static_cast<int>(bars.size());
  const double h = cand.top - cand.bottom;
  const double hi_lim = cand.top + o.extend_tol * h;
  const double lo_lim = cand.bottom - o.extend_tol * h;
  // Being inside uses the plain bounds, an exit the extended ones. A close between the two neither
  // starts an exit nor counts as inside.
  const auto inside = [&](const Bar& c) { return c.close >= cand.bottom && c.close <= cand.top; };
  int last_inside = cand.end;
  Lived lived;
  lived.box.exit = -1;
  int k = cand.end + 1;
  while (k < n) {
    const auto& c = bars[k];
    if (inside(c)) last_inside = k;
    const bool up = c.close > hi_lim;
    if (!up && !(c.close < lo_lim)) {
      ++k;
      continue;
    }
    const int s = k;
    // For a corridor from 100 to 110 the goal is 125 upwards or 85 downwards.
    const double goal = up ? cand.top + o.exit_mult * h : cand.bottom - o.exit_mult * h;
    bool reached = false;
    bool resumed = false;
    for (int m = s; m < n; ++m) {
      const auto& b = bars[m];
      // A wick is enough to reach the goal, and the bar that starts the exit counts too.
      if (up ? b.high >= goal : b.low <= goal) reached = true;
      const int passed = m - s;
      if (inside(b)) {
        if (!(reached && passed > o.return_bars)) {
          // A false exit: the box lives on and the walk resumes after the returning bar.
          last_inside = m;
          k = m + 1;
          resumed = true;
          break;
        }
      } else if (!(reached && passed >= o.return_bars) && passed + 1 < 3 * o.return_bars) {
        // Undecided, so keep watching. Outside the box, an exit is confirmed once the goal was
        // reached and 10 bars have passed, or at the 30th bar of the excursion even without the
        // goal.
        continue;
      }
      // The exit is dated back to the first bar that closed outside, not to the bar that confirmed
      // it.
      lived.box.exit = s;
      lived.box.breakout_up = up;
      lived.target = goal;
      break;
    }
    if (resumed) continue;
    // An exit decided, or the bars ran out before a decision: the box stays active.
    break;
  }
  lived.box.top = cand.top;
  lived.box.bottom = cand.bottom;
  lived.box.start = cand.start;
  // A box without an exit reaches to the last bar, and one with an exit ends on the bar before it.
  lived.box.end = lived.box.exit < 0 ? n - 1 : std::max(last_inside, lived.box.exit - 1);
  lived.box.active = lived.box.exit < 0;
  return lived;
}

std::vector<Lived> join_boxes(const std::vector<Bar>& bars, std::vector<Lived> out) {
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t k = 0; k + 1 < out.size(); ++k) {
      const auto& a = out[k];
      const auto& b = out[k + 1];
      // A box still active has no exit to undo, so it is not joined to the next one.
      if (a.box.exit < 0 || !overlap_ok(a.box.top, a.box.bottom, b.box.top, b.box.bottom)) {
        continue;
      }
      bool moved = false;
      for (int m = a.box.exit; m < b.box.start && !moved; ++m) {
        // `breakout_up` is set together with `exit`, so it can be read here. If the goal was
        // reached before the next box began, a real move separates the two.
        moved = *a.box.breakout_up ? bars[m].high >= a.target : bars[m].low <= a.target;
      }
      if (moved) continue;
      // The later box supplies the exit, target, end and active state; only the bounds and the
      // start are widened to cover both.
      Lived joined = b;
      joined.box.top = std::max(a.box.top, b.box.top);
      joined.box.bottom = std::min(a.box.bottom, b.box.bottom);
      joined.box.start = a.box.start;
      out[k] = joined;
      out.erase(out.begin() + static_cast<std::ptrdiff_t>(k) + 1);
      changed = true;
      break;
    }
  }
  return out;
}

}  // namespace

std::vector<SwingLevel> swing_levels(const std::vector<Bar>& bars, int pivot_len) {
  const auto n = static_cast<int>(bars.size());
  const int len = std::max(1, pivot_len);
  if (n < 2 * len + 5) return {};
  const double atr = technical_atr(bars);
  if (!(atr > 0)) return {};
  // The larger of 4% of the typical range and 0.02% of the last high: with a range of 2 at a price
  // of 100 that is 0.08 against 0.02.
  const double luft = std::max(atr * 0.04, bars[n - 1].high * 0.0002);
  std::vector<Pivot> tops;
  std::vector<Pivot> bottoms;
  // The first and last `len` bars cannot be pivots, because they lack neighbours on one side.
  for (int i = len; i < n - len; ++i) {
    bool top = true;
    bool bottom = true;
    for (int j = i - len; j <= i + len; ++j) {
      // Equal highs do not cancel each other, so a double top gives two pivots and therefore two
      // touches. `pivot_zones` is stricter here.
      if (bars[j].high > bars[i].high) top = false;
      if (bars[j].low < bars[i].low) bottom = false;
    }
    if (top) tops.push_back({bars[i].high, bars[i].time});
    if (bottom) bottoms.push_back({bars[i].low, bars[i].time});
  }
  std::vector<SwingLevel> out;
  cluster_levels(std::move(tops), luft, true, out);
  cluster_levels(std::move(bottoms), luft, false, out);
  return out;
}

const std::vector<LevelTimeframe>& level_timeframes() {
  // Built once on the first call, so the returned reference stays valid.
  static const std::vector<LevelTimeframe> table = {{"W1", 520, 3, 6},  {"D1", 365, 3, 5},
                                                    {"H4", 500, 3, 4},  {"H1", 500, 4, 3},
                                                    {"M15", 600, 5, 2}, {"M5", 600, 5, 1}};
  return table;
}

std::vector<SelectedLevel> select_nearest_levels(const std::vector<TimeframeLevels>& by_tf,
                                                 double price, int min_touches) {
  std::vector<SelectedLevel> out;
  if (!(price > 0)) return out;
  for (const auto& [tf, levels] : by_tf) {
    const SwingLevel* above = nullptr;
    const SwingLevel* below = nullptr;
    const SwingLevel* strongest = nullptr;
    for (const auto& l : levels) {
      if (l.touches < min_touches) continue;
      if (l.price > price && (!above || l.price < above->price)) above = &l;
      if (l.price < price && (!below || l.price > below->price)) below = &l;
      // The most touches win, and among equals the level nearer to the price.
      if (!strongest || l.touches > strongest->touches ||
          (l.touches == strongest->touches &&
           std::fabs(l.price - price) < std::fabs(strongest->price - price))) {
        strongest = &l;
      }
    }
    // The search for a duplicate below covers only this timeframe's entries, so an equal price
    // from another timeframe is not marked by mistake.
    const auto first = out.size();
    if (above) out.push_back({*above, tf, true, false});
    if (below) out.push_back({*below, tf, false, false});
    if (!strongest) continue;
    const auto same =
        std::find_if(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
                     [&](const auto& p) { return p.level.price == strongest->price; });
    if (same != out.end()) {
      // At price 100, with levels 95 (3 touches), 105 (2) and 120 (5) and a minimum of 2, the
      // nearest are 105 and 95, and 120 is added as key. If 95 had the most touches, its own entry
      // would be marked instead.
      same->key = true;
    } else {
      // A level exactly at the price is neither above nor below, so it can only enter here, and it
      // then counts as above.
      out.push_back({*strongest, tf, strongest->price >= price, true});
    }
  }
  return out;
}

std::vector<PivotZone> pivot_zones(const std::vector<Bar>& bars) {
  const int len = kZonePivotLen;
  const auto n = static_cast<int>(bars.size());
  if (n < 2 * len + 5) return {};
  const double price = bars[n - 1].close;
  if (!(price > 0)) return {};
  const auto atr = wilder_atr(bars);
  std::vector<PivotZone> res;
  std::vector<PivotZone> sup;
  const auto near = [&](double at) { return std::fabs(at - price) / price <= kNearFraction; };
  for (int p = len; p < n - len; ++p) {
    const auto& c = bars[p];
    bool high = true;
    bool low = true;
    for (int k = p - len; k <= p + len && (high || low); ++k) {
      if (k == p) continue;
      // An equal high within 15 bars on either side rules the pivot out, so two equal tops close
      // together cancel each other.
      if (bars[k].high >= c.high) high = false;
      if (bars[k].low <= c.low) low = false;
    }
    // Uses the ATR at the pivot bar, not the current one: an ATR of 2 gives 0.8 on each side.
    const double half = atr[p] * kZoneAtrMult / 2;
    // A wick reaching the price after the pivot was confirmed breaks it.
    const auto untouched = [&](bool resistance) {
      // Starts after the confirming bars, which the pivot test has already compared.
      for (int k = p + len + 1; k < n; ++k) {
        if (resistance ? bars[k].high >= c.high : bars[k].low <= c.low) return false;
      }
      return true;
    };
    if (high && near(c.high) && untouched(true)) {
      res.push_back({true, c.high, c.high + half, c.high - half, p});
    }
    if (low && near(c.low) && untouched(false)) {
      sup.push_back({false, c.low, c.low + half, c.low - half, p});
    }
  }
  // Untouched resistances lie above the price and supports below it, so both orders put the
  // nearest first and the cut to `kMaxZones` drops the farthest.
  std::stable_sort(res.begin(), res.end(), [](auto& a, auto& b) { return a.price < b.price; });
  std::stable_sort(sup.begin(), sup.end(), [](auto& a, auto& b) { return a.price > b.price; });
  if (res.size() > kMaxZones) res.resize(kMaxZones);
  if (sup.size() > kMaxZones) sup.resize(kMaxZones);
  res.insert(res.end(), sup.begin(), sup.end());
  return res;
}

std::vector<PivotSetup> pivot_setups(const std::vector<PivotZone>& zones, double price,
                                     double band_pct) {
  std::vector<PivotSetup> setups;
  for (const bool up : {true, false}) {
    std::vector<PivotZone> list;
    for (const auto& z : zones) {
      if (z.resistance == up && (up ? z.price >= price : z.price <= price)) list.push_back(z);
    }
    std::stable_sort(list.begin(), list.end(), [up](const auto& a, const auto& b) {
      return up ? a.price < b.price : a.price > b.price;
    });
    if (list.size() < 2) continue;
    const double nearest = list.front().price;
    PivotSetup setup{up, {}};
    for (const auto& z : list) {
      // Measured from the nearest zone, not from the previous one. With a band of 1% and a nearest
      // zone at 100, 100.9 belongs to the cluster and 101.4 does not, although it is only 0.5
      // further on.
      if (std::fabs(z.price - nearest) / nearest * 100 <= band_pct) setup.cluster.push_back(z);
    }
    // The nearest zone matches itself, so a setup needs at least one more within the band.
    if (setup.cluster.size() >= 2) setups.push_back(std::move(setup));
  }
  return setups;
}

std::vector<AccumBox> accum_boxes(const std::vector<Bar>& bars) {
  if (static_cast<int>(bars.size()) < kAccum.min_bars + 2) return {};
  const auto candidates = join_candidates(bars, scan_candidates(bars));
  std::vector<Lived> lived;
  for (const auto& cand : candidates) {
    // Following the previous box may have carried it past this corridor's start; the corridor is
    // then part of that box and is not followed again.
    if (!lived.empty() && cand.start <= lived.back().box.end) continue;
    lived.push_back(follow_box(bars, cand));
  }
  std::vector<AccumBox> out;
  // This joining has to come last, since it needs the exits and targets that `follow_box` finds.
  for (const auto& l : join_boxes(bars, std::move(lived))) out.push_back(l.box);
  return out;
}

}  // namespace ht::service
