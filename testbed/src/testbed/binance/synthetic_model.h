#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <vector>

#include "testbed/matching.h"

// The synthetic market of one symbol: a pure, seeded model that steps a live-like book. The mid
// moves as a random walk with bursts (and drifts to a price a test asks for); takers trade at the
// touch, sweeping levels when the price moves; makers add, change and cancel levels around it;
// the book keeps a band of `depth` ticks on each side. Every step lists its level changes in
// order, one update id each, so a venue layer can publish them as depth diffs. Two models with
// the same instrument, start and seed produce the same steps.
namespace ht::testbed::binance {

struct SyntheticLevel {
  bool bid = true;
  std::int64_t ticks = 0;  // the price in ticks
  Fixed qty = 0;           // 0 removes the level
};

struct SyntheticTrade {
  std::int64_t id = 0;
  Fixed price = 0;
  Fixed qty = 0;
  bool buyer_maker = false;  // the taker sold
  std::size_t after = 0;     // how many of its step's changes came before it
};

struct SyntheticStep {
  std::int64_t time_ms = 0;
  // Update ids: the first and last of this step's changes, and the last of the step before.
  std::uint64_t first_id = 0;
  std::uint64_t last_id = 0;
  std::uint64_t prev_last_id = 0;
  std::vector<SyntheticLevel> changes;  // in order; never empty
  std::vector<SyntheticTrade> trades;   // in order
};

struct SyntheticStart {
  Instrument instrument;
  Fixed price = 0;  // the first mid
  std::uint64_t seed = 1;
  // Futures update ids jump between events (a client must follow `pu`); spot ids run on.
  bool futures = true;
  int depth = 300;  // levels of the band on each side
  std::uint64_t first_update_id = 1'000'000;
  // A seeded wall maker of its own: now and then it parks a wall of half a million to a few
  // million in the quote asset 0.2 % to 3 % from the mid, for 45 s to 4 min of steps (at most
  // two at a time), then pulls it, so a market shows walls with no one steering it.
  bool wall_maker = false;
};

// One side of a book by price in ticks.
using SyntheticSide = std::map<std::int64_t, Fixed>;

struct SyntheticBook {
  SyntheticSide bids;
  SyntheticSide asks;

  void apply(const SyntheticLevel& change);
  bool operator==(const SyntheticBook&) const = default;
};

class SyntheticModel {
 public:
  explicit SyntheticModel(const SyntheticStart& start);

  // The book as the model starts, and the last update id it stands for.
  const SyntheticBook& book() const { return book_; }
  std::uint64_t last_id() const { return last_id_; }

  // The next step at `time_ms`; the model's book moves on by its changes.
  SyntheticStep next(std::int64_t time_ms);

  // From the next step on, the mid moves towards `ticks` in a burst until it gets there.
  void steer(std::int64_t ticks) { steer_ = ticks; }

  // A wall maker: `qty` rests at `ticks` on top of whatever the other makers keep there, from
  // the next step until it is pulled, traded through or eaten by takers. False when the price
  // is on the wrong side of the touch (a bid at or above the best ask, an ask at or below the
  // best bid) or the quantity is not above zero.
  bool park_wall(bool bid, std::int64_t ticks, Fixed qty);
  // Takes the wall at `ticks` away at the next step; false when none rests there.
  bool pull_wall(bool bid, std::int64_t ticks);

  // A repeating-size taker: one print of `qty` at the touch every `every_steps` steps until
  // stopped, the kind of run a ladder takes for a bot. A thinner touch is topped up first.
  void start_run(bool taker_buys, Fixed qty, int every_steps);
  void stop_run() { run_.reset(); }

  const Instrument& instrument() const { return start_.instrument; }

 private:
  double uniform();
  bool chance(double p) { return uniform() < p; }
  double gauss();
  int below(int n) { return static_cast<int>(uniform() * n); }
  Fixed level_qty(std::int64_t distance);
  Fixed trade_qty();
  std::int64_t best_bid() const;
  std::int64_t best_ask() const;

  // `qty` is the other makers' quantity: a wall at the price rests on top of it.
  void set(SyntheticStep& step, bool bid, std::int64_t ticks, Fixed qty);
  Fixed wall_at(bool bid, std::int64_t ticks) const;
  Fixed others_at(bool bid, std::int64_t ticks) const;
  // Takes `size` from the level at the touch, the other makers' quantity before the wall's.
  void take_from(SyntheticStep& step, bool bid, std::int64_t ticks, Fixed size);
  void run_taker(SyntheticStep& step);
  void make_walls();
  void trade(SyntheticStep& step, std::int64_t ticks, Fixed qty, bool taker_buys);
  void sweep(SyntheticStep& step, std::int64_t delta);
  void take_touch(SyntheticStep& step, bool taker_buys);
  void churn(SyntheticStep& step);
  void keep_band(SyntheticStep& step);
  std::int64_t walk();

  SyntheticStart start_;
  std::mt19937_64 rng_;
  SyntheticBook book_;
  std::uint64_t last_id_ = 0;
  std::int64_t next_trade_id_ = 1;
  std::int64_t start_ticks_ = 0;
  double tick_ = 0;            // the tick as a number
  double step_ = 0;            // the quantity step as a number
  double sigma_ = 1;           // the walk's step in ticks, a fraction on a coarse tick
  double carry_ = 0;           // the walk's move not yet a whole tick
  double base_steps_ = 1;      // a level's typical size in quantity steps
  std::int64_t bid_edge_ = 0;  // the farthest tick of each band decided so far
  std::int64_t ask_edge_ = 0;
  bool burst_ = false;
  int burst_dir_ = 1;
  std::optional<std::int64_t> steer_;
  // Parked walls by side and price in ticks; the part of each level that is a wall as the book
  // shows it; and the levels waiting for the next step to show a parked or pulled wall.
  std::map<std::pair<bool, std::int64_t>, Fixed> walls_;
  std::map<std::pair<bool, std::int64_t>, Fixed> shown_;
  std::vector<std::pair<bool, std::int64_t>> wall_changes_;
  struct Run {
    bool taker_buys = true;
    Fixed qty = 0;
    int every_steps = 1;
    int left = 1;
  };
  std::optional<Run> run_;
  // The wall maker draws from a stream of its own, so that it leaves the rest of the market's
  // path as the seed makes it until a taker meets one of its walls.
  std::mt19937_64 maker_rng_;
  std::int64_t steps_ = 0;
  struct MadeWall {
    bool bid = true;
    std::int64_t ticks = 0;
    std::int64_t pull_at = 0;  // the step it goes at
  };
  std::vector<MadeWall> made_;
};

// The one-minute bars before a synthetic market started: a deterministic path for the seed whose
// last close, at `anchor_ms` (a whole minute), is `anchor_price`; one bar per minute with open,
// high, low, close and volume.
struct SyntheticBar {
  std::int64_t open_ms = 0;
  Fixed open = 0;
  Fixed high = 0;
  Fixed low = 0;
  Fixed close = 0;
  Fixed volume = 0;
  WideFixed quote_volume = 0;
  Fixed taker_buy_volume = 0;
  WideFixed taker_buy_quote = 0;
  std::int64_t trades = 0;
  // The live trades' ids and the last one's quantity; the seeded history's trades carry none.
  std::int64_t first_trade_id = 0;
  std::int64_t last_trade_id = 0;
  Fixed last_qty = 0;
};

SyntheticBar synthetic_history_bar(const Instrument& instrument, std::uint64_t seed,
                                   std::int64_t anchor_ms, Fixed anchor_price,
                                   std::int64_t open_ms);

}  // namespace ht::testbed::binance
