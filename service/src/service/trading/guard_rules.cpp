#include "service/trading/guard_rules.h"

#include <algorithm>
#include <cmath>

namespace ht::service::guard {
namespace {

// Legs nearest to the entry first; equal distances keep their order.
std::vector<Leg> sort_legs(std::vector<Leg> legs, const std::vector<std::optional<double>>& gaps,
                           double entry, std::vector<std::optional<double>>& sorted_gaps) {
  std::vector<std::size_t> order(legs.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::abs(legs[a].price - entry) < std::abs(legs[b].price - entry);
  });
  std::vector<Leg> out;
  sorted_gaps.clear();
  for (auto i : order) {
    out.push_back(legs[i]);
    sorted_gaps.push_back(gaps[i]);
  }
  return out;
}

// A filled leg is always the nearest one, so with too many gaps the front ones go; with too few
// the rest trail nothing.
std::vector<std::optional<double>> align_gaps(const std::vector<std::optional<double>>& gaps,
                                              std::size_t n) {
  if (gaps.size() >= n) return {gaps.end() - static_cast<std::ptrdiff_t>(n), gaps.end()};
  auto out = gaps;
  out.resize(n);
  return out;
}

// The smallest move worth an exchange round trip: 2 ticks, or a tenth of the smallest gap.
double min_trail_step(std::optional<double> sl_gap,
                      const std::vector<std::optional<double>>& tp_gaps, double tick) {
  std::optional<double> smallest = sl_gap;
  for (const auto& g : tp_gaps) {
    if (g && (!smallest || *g < *smallest)) smallest = g;
  }
  return std::max(2 * tick, 0.1 * smallest.value_or(0));
}

}  // namespace

TrailDecision decide_trail(const TrailRecord& record, const VenuePosition& position,
                           std::optional<double> stop, const std::vector<Leg>& resting_legs) {
  const char* side = position.amt > 0 ? "BUY" : position.amt < 0 ? "SELL" : nullptr;
  const bool entry_moved =
      std::abs(position.entry - record.entry) > std::max(1e-12, std::abs(record.entry) * 1e-9);
  if (side == nullptr || record.side != side || entry_moved) return DropTrail{};
  if (!(position.mark > 0)) return std::monostate{};
  // A trailed stop only ever moves a stop that rests; it is never invented.
  if (record.sl_gap && !stop) return std::monostate{};
  const double dir = position.amt > 0 ? 1 : -1;
  auto better = [dir](double a, double b) { return dir > 0 ? std::max(a, b) : std::min(a, b); };
  const auto gaps = align_gaps(record.tp_gaps, resting_legs.size());
  const double cur_sl = stop.value_or(0);
  const double sl = record.sl_gap ? better(cur_sl, position.mark - dir * *record.sl_gap) : cur_sl;
  const double sl_move = std::abs(sl - cur_sl);
  double tp_move = 0;
  std::vector<Leg> moved;
  for (std::size_t i = 0; i < resting_legs.size(); ++i) {
    auto leg = resting_legs[i];
    if (gaps[i]) {
      const double next = better(leg.price, position.mark + dir * *gaps[i]);
      tp_move = std::max(tp_move, std::abs(next - leg.price));
      leg.price = next;
    }
    moved.push_back(leg);
  }
  const double min = min_trail_step(record.sl_gap, gaps, record.tick);
  if (sl_move < min && tp_move < min) return std::monostate{};
  // Replacing orders at the prices they already have would only open a gap in the protection.
  if (sl_move == 0 && tp_move == 0) return std::monostate{};
  MoveTrail move;
  move.sl = stop ? std::optional(sl) : std::nullopt;
  move.legs = sort_legs(std::move(moved), gaps, record.entry, move.tp_gaps);
  return move;
}

std::optional<ManageStep> decide_manage(const ManagedRecord& record, double price,
                                        double resting_stop) {
  const double dir = record.side == "BUY" ? 1 : -1;
  const double one_r = std::abs(record.entry - record.initial_stop);
  if (!(one_r > 0) || !(price > 0)) return std::nullopt;
  // A hair of tolerance so that a price exactly on a level counts as reaching it.
  const double profit_r = dir * (price - record.entry) / one_r + 1e-9;
  ManageStep step{std::nullopt, record.be_done, record.trailed_to_r};
  std::optional<double> target;
  if (record.be_at_r > 0 && !record.be_done && profit_r >= record.be_at_r) {
    step.be_done = true;
    target = record.entry;
  }
  const bool trail_armed = record.be_at_r <= 0 || step.be_done;
  if (record.trail_step_r > 0 && trail_armed) {
    const double base = std::max(record.be_at_r, 0.0);
    const double steps = std::floor((profit_r - base) / record.trail_step_r);
    const double level = base + steps * record.trail_step_r;
    if (steps >= 1 && level > record.trailed_to_r + 1e-9) {
      step.trailed_to_r = level;
      // One R behind the level the price reached.
      const double at = record.entry + dir * (level - 1) * one_r;
      target = target ? (dir > 0 ? std::max(*target, at) : std::min(*target, at)) : at;
    }
  }
  if (target && dir * (*target - resting_stop) > 0) step.stop = target;
  if (!step.stop && step.be_done == record.be_done && step.trailed_to_r == record.trailed_to_r) {
    return std::nullopt;
  }
  return step;
}

std::vector<Leg> ladder_legs(const std::string& side, double stop, double one_r,
                             const std::vector<LadderRung>& ladder, double amount, double step) {
  const double dir = side == "BUY" ? 1 : -1;
  std::vector<Leg> legs;
  for (const auto& rung : ladder) {
    double qty = rung.w * std::abs(amount);
    // The step's own rounding error must not take a whole step off an exact share.
    if (step > 0) qty = std::floor(qty / step + 1e-9) * step;
    if (qty <= 0) continue;
    legs.push_back({stop + dir * rung.r * one_r, qty});
  }
  return legs;
}

}  // namespace ht::service::guard
