#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "book/local_book.h"

// The market scanner's judgements, free of sockets and timers: which resting levels of a book
// are walls and for how long they have rested, when a price has moved fast, and which runs of
// prints repeat one size on a steady cadence (the ladder's own bot rule).
namespace ht::service {

// A symbol as the scanner passes it on: 2 to 20 upper-case letters or digits.
bool scanner_symbol(std::string_view symbol);

struct Wall {
  std::string symbol;
  bool bid = true;
  double price = 0;
  double quantity = 0;
  double value_usd = 0;
  double distance_pct = 0;  // signed, from the mid
  double intensity = 0;     // value over the median level's value
  double zscore = 0;        // value against the mean and spread of the levels near the mid
  double lifetime_sec = 0;
  double mid_price = 0;
};

struct WallRule {
  double window_pct = 5;    // levels this close to the mid are weighed and reported
  double min_usd = 50'000;  // smaller levels are never walls
  double min_zscore = 2.5;  // nor are ordinary ones
};

// The walls of one book (quote asset taken as dollars), lifetime 0. Nothing for a book without
// both sides.
std::vector<Wall> find_walls(std::string_view symbol, const LocalBook& book,
                             const WallRule& rule = {});

// Gives each wall the time since it was first seen at its symbol, side and price without a
// break; a wall missing from one scan starts again from 0.
class WallLifetimes {
 public:
  void stamp(std::vector<Wall>& walls, std::int64_t now_ms);

 private:
  std::map<std::string, std::int64_t> first_seen_;
};

struct Impulse {
  std::string symbol;
  double change_pct = 0;
  double price = 0;
  std::int64_t time_ms = 0;
};

// A move of at least `min_pct` within `window_ms` is an impulse. One move gives one impulse: the
// symbol is then quiet for the window and its history starts afresh.
class ImpulseDetector {
 public:
  ImpulseDetector(double min_pct = 2, std::int64_t window_ms = 60'000)
      : min_pct_(min_pct), window_ms_(window_ms) {}
  std::optional<Impulse> sample(const std::string& symbol, double price, std::int64_t now_ms);

 private:
  struct History {
    std::deque<std::pair<std::int64_t, double>> prices;
    std::int64_t quiet_until = 0;
  };
  double min_pct_;
  std::int64_t window_ms_;
  std::map<std::string, History> histories_;
};

// A run of prints that repeat one size on a steady cadence.
struct PrintRun {
  std::string symbol;
  bool buys = true;
  double usd = 0;  // the median print
  double gap_ms = 0;
  int count = 0;
  std::int64_t first_seen = 0;
  std::int64_t last_seen = 0;
};

// The ladder's rule over the last 45 s of one symbol's prints: per side, prints in bands of
// about 8 % of size; a band of at least 5 prints whose last 40 vary in size by a coefficient
// of at most 0.06 and in gap by at most 0.4, with a median gap of 250 ms to 9 s, is a run; the
// longest wins. A run is over once it has been silent for four of its gaps (at least 1 s).
class BotDetector {
 public:
  void print(const std::string& symbol, double usd, bool taker_buys, std::int64_t time_ms);
  // The runs working now, largest worked-through notional first.
  std::vector<PrintRun> runs(std::int64_t now_ms);

 private:
  struct Print {
    std::int64_t ts;
    double usd;
    bool buys;
    int band;
  };
  std::map<std::string, std::deque<Print>> prints_;
};

}  // namespace ht::service
