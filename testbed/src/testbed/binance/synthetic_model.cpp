#include "testbed/binance/synthetic_model.h"

#include <algorithm>
#include <cmath>

#include "testbed/candle_series.h"

namespace ht::testbed::binance {

namespace {

constexpr double kPi = 3.14159265358979323846;
// A level's typical value in the quote asset, and a trade's share of it.
constexpr double kLevelNotional = 15'000;
constexpr double kTradeShare = 0.15;
// The walk's typical move per step as a share of the price.
constexpr double kStepVolatility = 1.5e-5;
// Levels this close to the touch are always there; farther out some ticks stay empty.
constexpr std::int64_t kDenseTicks = 10;
constexpr double kFarPresence = 0.85;
// The wall maker: how many walls at once, the chance per step of a new one while fewer stand,
// their value in the quote asset, their distance from the mid as a share of it, and their life
// in steps of 100 ms.
constexpr std::size_t kMadeWalls = 2;
constexpr double kParkChance = 0.01;
constexpr double kWallValueLow = 500'000, kWallValueHigh = 3'000'000;
constexpr double kWallAwayLow = 0.002, kWallAwayHigh = 0.03;
constexpr std::int64_t kWallLifeLow = 450, kWallLifeHigh = 2'400;

std::uint64_t splitmix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// A number in [0, 1) from a hash.
double unit(std::uint64_t h) { return static_cast<double>(h >> 11) * 0x1.0p-53; }

double as_number(Fixed v) { return static_cast<double>(v) / static_cast<double>(kOne); }

// `value` in whole steps of `step`, at least one step.
Fixed to_steps(double value, Fixed step) {
  const double steps = std::floor(value / as_number(step));
  return std::max<Fixed>(1, static_cast<Fixed>(steps)) * step;
}

}  // namespace

void SyntheticBook::apply(const SyntheticLevel& change) {
  auto& side = change.bid ? bids : asks;
  if (change.qty == 0) {
    side.erase(change.ticks);
  } else {
    side[change.ticks] = change.qty;
  }
}

SyntheticModel::SyntheticModel(const SyntheticStart& start)
    : start_(start),
      rng_(splitmix(start.seed)),
      last_id_(start.first_update_id),
      maker_rng_(splitmix(~start.seed)) {
  const auto& inst = start_.instrument;
  tick_ = as_number(inst.tick);
  step_ = as_number(inst.step);
  start_ticks_ = std::max<std::int64_t>(2, start_.price / inst.tick);
  const double price = static_cast<double>(start_ticks_) * tick_;
  sigma_ = price * kStepVolatility / tick_;
  base_steps_ = std::max(1.0, kLevelNotional / price / step_);
  const auto bid = start_ticks_ - 1;
  const auto ask = start_ticks_;
  for (std::int64_t d = 0; d < start_.depth; ++d) {
    for (bool is_bid : {true, false}) {
      const auto ticks = is_bid ? bid - d : ask + d;
      if (ticks <= 0 || (d >= kDenseTicks && !chance(kFarPresence))) continue;
      (is_bid ? book_.bids : book_.asks)[ticks] = level_qty(d);
    }
  }
  bid_edge_ = bid - (start_.depth - 1);
  ask_edge_ = ask + (start_.depth - 1);
}

double SyntheticModel::uniform() { return unit(rng_()); }

// Box–Muller from two draws of our own: the standard library's distributions differ between
// library versions, and the market must not.
double SyntheticModel::gauss() {
  const double u1 = std::max(uniform(), 1e-12);
  const double u2 = uniform();
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
}

Fixed SyntheticModel::level_qty(std::int64_t distance) {
  double steps =
      base_steps_ * (0.4 + static_cast<double>(distance) / 25.0) * std::exp(0.7 * gauss());
  if (chance(0.02)) steps *= 8;  // a wall
  return to_steps(steps * step_, start_.instrument.step);
}

Fixed SyntheticModel::trade_qty() {
  return to_steps(base_steps_ * kTradeShare * std::exp(gauss()) * step_, start_.instrument.step);
}

std::int64_t SyntheticModel::best_bid() const {
  return book_.bids.empty() ? bid_edge_ : book_.bids.rbegin()->first;
}

std::int64_t SyntheticModel::best_ask() const {
  return book_.asks.empty() ? ask_edge_ : book_.asks.begin()->first;
}

void SyntheticModel::set(SyntheticStep& step, bool bid, std::int64_t ticks, Fixed qty) {
  if (ticks <= 0) return;
  const Fixed wall = wall_at(bid, ticks);
  if (wall != 0) {
    shown_[{bid, ticks}] = wall;
  } else if (!shown_.empty()) {
    shown_.erase({bid, ticks});
  }
  SyntheticLevel change{bid, ticks, qty + wall};
  book_.apply(change);
  step.changes.push_back(change);
}

Fixed SyntheticModel::wall_at(bool bid, std::int64_t ticks) const {
  if (walls_.empty()) return 0;
  const auto it = walls_.find({bid, ticks});
  return it == walls_.end() ? 0 : it->second;
}

bool SyntheticModel::park_wall(bool bid, std::int64_t ticks, Fixed qty) {
  if (qty <= 0 || ticks <= 0) return false;
  if (bid ? ticks >= best_ask() : ticks <= best_bid()) return false;
  walls_[{bid, ticks}] = qty;
  wall_changes_.emplace_back(bid, ticks);
  return true;
}

bool SyntheticModel::pull_wall(bool bid, std::int64_t ticks) {
  if (walls_.erase({bid, ticks}) == 0) return false;
  wall_changes_.emplace_back(bid, ticks);
  return true;
}

Fixed SyntheticModel::others_at(bool bid, std::int64_t ticks) const {
  const auto& side = bid ? book_.bids : book_.asks;
  const auto rest = side.find(ticks);
  const auto shown = shown_.find({bid, ticks});
  return (rest == side.end() ? 0 : rest->second) - (shown == shown_.end() ? 0 : shown->second);
}

void SyntheticModel::start_run(bool taker_buys, Fixed qty, int every_steps) {
  const int every = std::max(1, every_steps);
  run_ = Run{taker_buys, qty, every, every};
}

void SyntheticModel::take_from(SyntheticStep& step, bool bid, std::int64_t ticks, Fixed size) {
  const auto wall = walls_.find({bid, ticks});
  const Fixed others = others_at(bid, ticks);
  if (size > others && wall != walls_.end()) {
    wall->second -= size - others;
    if (wall->second <= 0) walls_.erase(wall);
  }
  set(step, bid, ticks, std::max<Fixed>(0, others - size));
}

void SyntheticModel::run_taker(SyntheticStep& step) {
  if (!run_ || --run_->left > 0) return;
  run_->left = run_->every_steps;
  const bool buys = run_->taker_buys;
  const auto& side = buys ? book_.asks : book_.bids;
  if (side.empty()) return;
  const auto [ticks, qty] = buys ? *side.begin() : *side.rbegin();
  // A touch thinner than the run's size is topped up first: the run keeps one size.
  if (qty < run_->qty) set(step, !buys, ticks, others_at(!buys, ticks) + run_->qty - qty);
  trade(step, ticks, run_->qty, buys);
  take_from(step, !buys, ticks, run_->qty);
}

void SyntheticModel::trade(SyntheticStep& step, std::int64_t ticks, Fixed qty, bool taker_buys) {
  step.trades.push_back(
      {next_trade_id_++, ticks * start_.instrument.tick, qty, !taker_buys, step.changes.size()});
}

std::int64_t SyntheticModel::walk() {
  if (burst_) {
    if (chance(0.06)) burst_ = false;
  } else if (chance(0.004)) {
    burst_ = true;
    burst_dir_ = chance(0.5) ? 1 : -1;
  }
  const auto mid = (best_bid() + best_ask()) / 2;
  if (steer_) {
    const auto left = *steer_ - mid;
    const auto most = static_cast<std::int64_t>(std::ceil(std::max(1.0, sigma_) * 3));
    if (std::abs(left) <= most) {
      steer_.reset();
      return left;
    }
    return left > 0 ? most : -most;
  }
  // The move is kept in fractions of a tick and the remainder carried to the next step, so a coin
  // whose tick is a large share of its price (BGB at 5 with a tick of 0.001) moves at the pace of
  // the others, not by a whole tick at every move.
  double move = 0;
  if (burst_) {
    move = burst_dir_ * uniform() * sigma_ * 4;
    if (chance(0.15)) move = -move / 3;
  } else if (chance(0.3)) {
    move = gauss() * sigma_;
  }
  carry_ += move;
  auto delta = static_cast<std::int64_t>(std::trunc(carry_));
  carry_ -= static_cast<double>(delta);
  // Far from where it started, the walk leans back, so a long run keeps a sane price.
  if (mid < start_ticks_ / 2) delta = std::abs(delta);
  if (mid > start_ticks_ * 2) delta = -std::abs(delta);
  return delta;
}

// Takers sweep the side the price moves into; makers follow with fresh levels behind it.
void SyntheticModel::sweep(SyntheticStep& step, std::int64_t delta) {
  if (delta == 0) return;
  const bool up = delta > 0;
  auto& side = up ? book_.asks : book_.bids;
  const auto target = up ? best_ask() + delta : best_bid() + delta;
  while (!side.empty()) {
    const auto [ticks, qty] = up ? *side.begin() : *side.rbegin();
    if (up ? ticks >= target : ticks <= target) break;
    // One level may go in two prints.
    const auto steps = qty / start_.instrument.step;
    if (steps >= 2 && chance(0.3)) {
      const auto first = (steps / 2) * start_.instrument.step;
      trade(step, ticks, first, up);
      trade(step, ticks, qty - first, up);
    } else {
      trade(step, ticks, qty, up);
    }
    walls_.erase({!up, ticks});  // traded through
    set(step, !up, ticks, 0);
  }
  if (up) {
    for (auto t = best_bid() + 1; t < best_ask(); ++t) set(step, true, t, level_qty(0));
  } else {
    for (auto t = best_ask() - 1; t > best_bid(); --t) set(step, false, t, level_qty(0));
  }
}

void SyntheticModel::take_touch(SyntheticStep& step, bool taker_buys) {
  auto& side = taker_buys ? book_.asks : book_.bids;
  if (side.empty()) return;
  const auto [ticks, qty] = taker_buys ? *side.begin() : *side.rbegin();
  const auto size = std::min(trade_qty(), qty);
  trade(step, ticks, size, taker_buys);
  take_from(step, !taker_buys, ticks, size);
}

void SyntheticModel::churn(SyntheticStep& step) {
  const int changes = burst_ ? 6 + below(10) : 2 + below(5);
  for (int i = 0; i < changes; ++i) {
    const bool bid = chance(0.5);
    const auto& side = bid ? book_.bids : book_.asks;
    if (side.empty()) continue;
    // Most changes land near the touch.
    const auto distance = std::min<std::int64_t>(
        start_.depth - 1, static_cast<std::int64_t>(-std::log(std::max(uniform(), 1e-12)) * 12));
    const auto ticks = bid ? best_bid() - distance : best_ask() + distance;
    if (distance > 0 && side.contains(ticks) && chance(0.3)) {
      set(step, bid, ticks, 0);
    } else if (distance == 0 || ticks > 0) {
      set(step, bid, ticks, level_qty(distance));
    }
  }
  // A spread wider than a tick fills in again.
  if (best_ask() - best_bid() > 1 && chance(0.6)) {
    const bool bid = chance(0.5);
    set(step, bid, bid ? best_bid() + 1 : best_ask() - 1, level_qty(0));
  }
}

// Keeps `depth` ticks on each side: the band's far end follows the touch, new ticks there get
// levels, levels beyond it go.
void SyntheticModel::keep_band(SyntheticStep& step) {
  const auto depth = start_.depth;
  // Parked walls stay wherever they rest; only the other makers' far levels go.
  const auto drop_beyond = [&](bool bid, std::int64_t end) {
    std::vector<std::int64_t> far;
    if (bid) {
      for (auto it = book_.bids.begin(); it != book_.bids.end() && it->first < end; ++it) {
        far.push_back(it->first);
      }
    } else {
      for (auto it = book_.asks.rbegin(); it != book_.asks.rend() && it->first > end; ++it) {
        far.push_back(it->first);
      }
    }
    for (const auto t : far) {
      if (others_at(bid, t) != 0) set(step, bid, t, 0);
    }
  };
  const auto bid_end = best_bid() - (depth - 1);
  drop_beyond(true, bid_end);
  for (auto t = bid_edge_ - 1; t >= bid_end; --t) {
    if (t > 0 && chance(kFarPresence)) set(step, true, t, level_qty(best_bid() - t));
  }
  bid_edge_ = bid_end;
  const auto ask_end = best_ask() + (depth - 1);
  drop_beyond(false, ask_end);
  for (auto t = ask_edge_ + 1; t <= ask_end; ++t) {
    if (chance(kFarPresence)) set(step, false, t, level_qty(t - best_ask()));
  }
  ask_edge_ = ask_end;
}

void SyntheticModel::make_walls() {
  ++steps_;
  const auto draw = [this] { return unit(maker_rng_()); };
  // A wall the takers ate is gone already; one whose time has come is pulled.
  std::erase_if(made_, [this](const MadeWall& w) { return !walls_.contains({w.bid, w.ticks}); });
  std::erase_if(made_, [this](const MadeWall& w) {
    return steps_ >= w.pull_at && pull_wall(w.bid, w.ticks);
  });
  if (made_.size() >= kMadeWalls || draw() >= kParkChance) return;
  const bool bid = draw() < 0.5;
  const double mid = static_cast<double>(best_bid() + best_ask()) / 2;
  const double away = kWallAwayLow + draw() * (kWallAwayHigh - kWallAwayLow);
  const auto distance = std::max<std::int64_t>(3, std::llround(mid * away));
  const auto ticks = bid ? best_bid() - distance : best_ask() + distance;
  const double value = kWallValueLow + draw() * (kWallValueHigh - kWallValueLow);
  const auto qty = to_steps(value / (static_cast<double>(ticks) * tick_), start_.instrument.step);
  const auto life =
      kWallLifeLow + static_cast<std::int64_t>(draw() * (kWallLifeHigh - kWallLifeLow));
  if (!walls_.contains({bid, ticks}) && park_wall(bid, ticks, qty)) {
    made_.push_back({bid, ticks, steps_ + life});
  }
}

SyntheticStep SyntheticModel::next(std::int64_t time_ms) {
  SyntheticStep step;
  step.time_ms = time_ms;
  if (start_.wall_maker) make_walls();
  for (const auto& [bid, ticks] : wall_changes_) set(step, bid, ticks, others_at(bid, ticks));
  wall_changes_.clear();
  sweep(step, walk());
  run_taker(step);
  int takers = 0;
  if (burst_) {
    takers = 1 + below(5);
  } else if (chance(0.35)) {
    takers = chance(0.2) ? 2 : 1;
  }
  for (int i = 0; i < takers; ++i) {
    const double buys = burst_ ? (burst_dir_ > 0 ? 0.75 : 0.25) : 0.5;
    take_touch(step, chance(buys));
  }
  churn(step);
  keep_band(step);
  if (step.changes.empty()) {
    // Every step changes something, so every depth event carries at least one update.
    const auto bid = best_bid();
    set(step, true, bid, level_qty(0));
  }
  step.prev_last_id = last_id_;
  // Futures ids jump between events, as the venue's do: only `pu` chains them.
  step.first_id = last_id_ + 1 + (start_.futures ? static_cast<std::uint64_t>(below(3)) : 0);
  step.last_id = step.first_id + step.changes.size() - 1;
  last_id_ = step.last_id;
  return step;
}

SyntheticBar synthetic_history_bar(const Instrument& instrument, std::uint64_t seed,
                                   std::int64_t anchor_ms, Fixed anchor_price,
                                   std::int64_t open_ms) {
  // The path at whole minutes: value noise on scales of 1 to 1024 minutes, each with the weight
  // of a random walk over its span, shifted so that it meets the anchor.
  const auto path = [seed](std::int64_t minute) {
    double f = 0;
    for (int k = 0; k <= 10; ++k) {
      const std::int64_t span = std::int64_t{1} << k;
      const auto cell = minute >= 0 ? minute / span : -((-minute + span - 1) / span);
      const auto at = [&](std::int64_t c) {
        return unit(splitmix(seed ^ splitmix(static_cast<std::uint64_t>(c) * 0x100 + k))) * 2 - 1;
      };
      const double w = static_cast<double>(minute - cell * span) / static_cast<double>(span);
      f += (at(cell) * (1 - w) + at(cell + 1) * w) * 6e-4 * std::sqrt(static_cast<double>(span));
    }
    return f;
  };
  const auto minute = (open_ms - anchor_ms) / kMinuteMs;
  const double anchor = as_number(anchor_price);
  const double base = path(0);
  const auto price = [&](std::int64_t m) {
    const double value = anchor * std::exp(path(m) - base);
    return std::max<Fixed>(1,
                           static_cast<Fixed>(std::llround(value / as_number(instrument.tick)))) *
           instrument.tick;
  };
  SyntheticBar bar;
  bar.open_ms = open_ms;
  bar.open = price(minute);
  bar.close = price(minute + 1);
  const auto h = splitmix(seed ^ splitmix(static_cast<std::uint64_t>(minute)));
  const auto wick = [&](double share) {
    return static_cast<Fixed>(std::llround(anchor * 3e-4 * share / as_number(instrument.tick))) *
           instrument.tick;
  };
  bar.high = std::max(bar.open, bar.close) + wick(unit(h));
  bar.low =
      std::max<Fixed>(instrument.tick, std::min(bar.open, bar.close) - wick(unit(splitmix(h))));
  // About what the live market trades in a minute at the venue's pace.
  const double volume = kLevelNotional / anchor * 600 * (0.3 + 1.4 * unit(splitmix(h + 1)));
  bar.volume = to_steps(volume, instrument.step);
  bar.taker_buy_volume = (bar.volume / instrument.step / 2) * instrument.step;
  const auto mid = (bar.open + bar.close) / 2;
  bar.quote_volume = mul(bar.volume, mid);
  bar.taker_buy_quote = mul(bar.taker_buy_volume, mid);
  bar.trades = 200 + static_cast<std::int64_t>(unit(splitmix(h + 2)) * 600);
  return bar;
}

}  // namespace ht::testbed::binance
