#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/bots/bot_indicators.h"

// The structural studies a script reads, from the same rules as the chart's studies (global
// levels, pivot zones, accumulation boxes): both sides are checked against one table of cases
// (ui/packages/chart/src/studies/structureCases.json), so a script and the chart see the same
// levels and zones on the same candles. Bars are closed, oldest first.
namespace ht::service {

// A price where several swing wicks of one timeframe landed within a small tolerance.
struct SwingLevel {
  double price = 0;  // mean of its pivots
  int touches = 0;
  bool resistance = false;  // from pivot highs; else a support from pivot lows
  std::int64_t first_time = 0;
  std::int64_t last_time = 0;
  // How far the farthest wick of the level reached past its price.
  double wick = 0;
};

// The levels of one timeframe with at least two touches, resistances then supports.
std::vector<SwingLevel> swing_levels(const std::vector<Bar>& bars, int pivot_len);

// The level timeframes, strongest first, with the bars each is scanned over and its pivot length.
struct LevelTimeframe {
  const char* tf;
  int bars;
  int pivot_len;
  int rank;  // W1 6 down to M5 1
};
const std::vector<LevelTimeframe>& level_timeframes();

// Per timeframe the nearest level above and below the price and its strongest one (the key).
struct SelectedLevel {
  SwingLevel level;
  std::string tf;
  bool above = false;
  bool key = false;
  // A resistance now below the price or a support now above it: its role has flipped.
  bool mirror() const { return level.resistance != above; }
};
struct TimeframeLevels {
  std::string tf;
  std::vector<SwingLevel> levels;
};
std::vector<SelectedLevel> select_nearest_levels(const std::vector<TimeframeLevels>& by_tf,
                                                 double price, int min_touches = 2);

// An ATR-thick box around a swing pivot that no later wick has reached.
struct PivotZone {
  bool resistance = false;
  double price = 0;
  double top = 0;
  double bottom = 0;
  int start = 0;
};
// Zones within 5 % of the last close, resistances ascending then supports descending, at most
// five of each.
std::vector<PivotZone> pivot_zones(const std::vector<Bar>& bars);

// Two or more untouched pivots stacked within `band_pct` behind the nearest one: resistances
// above the price (a long through them) or supports below it (a short).
struct PivotSetup {
  bool long_side = false;
  std::vector<PivotZone> cluster;  // nearest first
};
std::vector<PivotSetup> pivot_setups(const std::vector<PivotZone>& zones, double price,
                                     double band_pct);

// A sideways corridor where price went back and forth; active until price leaves it for real.
struct AccumBox {
  double top = 0;
  double bottom = 0;
  int start = 0;
  int end = 0;
  int exit = -1;  // the bar price left at; -1 while it has not
  bool active = true;
  std::optional<bool> breakout_up;
};
std::vector<AccumBox> accum_boxes(const std::vector<Bar>& bars);

}  // namespace ht::service
