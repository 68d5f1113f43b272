/*
 * Replays closed one-minute bars against an idea's plan and settles when it entered, which targets
 * it reached and how it ended. The progress comes in by value and goes back as the result, so a
 * caller feeds bars in batches and passes the last result in again. Every ending goes through
 * close_at, which works out the profit before it marks the idea closed.
 */
#include "service/situations/situation_outcome.h"

#include <algorithm>

namespace ht::service {

namespace {

// Closes what is left of the position at `exit`: the targets already reached count at their own
// prices, the rest of the legs at the exit.
void close_at(const SituationPlan& plan, SituationProgress& p, double exit, std::int64_t at_ms,
              std::string result, std::string reason) {
  const double dir = plan.is_long ? 1.0 : -1.0;
  const auto legs = std::max<std::size_t>(plan.tps.size(), 1);
  const auto hit = static_cast<std::size_t>(p.tps_hit);
  double pct = 0;
  // Each target is an equal share. Long from 100 with targets 110 and 120, stopped at 95 after the
  // first: (10 - 5) / 2 = 2.5 percent.
  for (std::size_t i = 0; i < legs; ++i) {
    const double price = i < hit ? plan.tps[i] : exit;
    pct += dir * (price - plan.entry) / plan.entry * 100.0;
  }
  p.pnl_pct = pct / static_cast<double>(legs);
  p.realized_r.reset();
  if (plan.sl) {
    const double risk = dir * (plan.entry - *plan.sl);
    // A stop on the profit side gives no positive risk, so R stays unset.
    if (risk > 0) p.realized_r = *p.pnl_pct / 100.0 * plan.entry / risk;
  }
  p.closed = true;
  p.closed_ms = at_ms;
  p.result = std::move(result);
  p.close_reason = std::move(reason);
}

}  // namespace

std::int64_t first_tracked_bar(std::int64_t posted_ms) {
  // Posted at 90'000: 1 + 1 = 2, so tracking starts at 120'000 and no price from before posting
  // counts.
  return (posted_ms / kOutcomeBarMs + 1) * kOutcomeBarMs;
}

SituationProgress advance_outcome(const SituationPlan& plan, SituationProgress p,
                                  const std::vector<OutcomeBar>& bars) {
  const double dir = plan.is_long ? 1.0 : -1.0;
  const auto reached = [dir](double extreme_for, double level) {
    return dir * (extreme_for - level) >= 0;
  };
  for (const auto& bar : bars) {
    if (p.closed) break;
    if (bar.open_ms <= p.last_bar_ms || bar.open_ms < first_tracked_bar(plan.posted_ms)) continue;
    p.last_bar_ms = bar.open_ms;
    p.current = bar.close;
    const double favourable = plan.is_long ? bar.high : bar.low;
    const double adverse = plan.is_long ? bar.low : bar.high;
    const bool stop_hit = plan.sl && reached(*plan.sl, adverse);
    if (!p.entered_ms) {
      if (bar.open_ms >= plan.posted_ms + kEntryWindowMs) {
        close_at(plan, p, plan.entry, bar.open_ms, "NO_ENTRY", "NO_ENTRY");
        // close_at left a profit of 0 here; an idea that never entered has none.
        p.pnl_pct.reset();
        p.realized_r.reset();
        break;
      }
      if (bar.low > plan.entry || bar.high < plan.entry) continue;
      p.entered_ms = bar.open_ms;
      if (stop_hit) close_at(plan, p, *plan.sl, bar.open_ms, "STOP", "STOP");
      continue;
    }
    if (stop_hit) {
      close_at(plan, p, *plan.sl, bar.open_ms,
               p.tps_hit > 0 ? "TP" + std::to_string(p.tps_hit) : "STOP", "STOP");
      break;
    }
    // One bar may reach several targets, taken in the author's order.
    while (static_cast<std::size_t>(p.tps_hit) < plan.tps.size() &&
           reached(favourable, plan.tps[static_cast<std::size_t>(p.tps_hit)])) {
      ++p.tps_hit;
    }
    if (!plan.tps.empty() && static_cast<std::size_t>(p.tps_hit) == plan.tps.size()) {
      close_at(plan, p, plan.tps.back(), bar.open_ms, "TP" + std::to_string(p.tps_hit), "TP");
      break;
    }
    if (bar.open_ms >= *p.entered_ms + kLongestOpenMs) {
      close_at(plan, p, bar.close, bar.open_ms, "TIME", "TIME");
      break;
    }
  }
  return p;
}

}  // namespace ht::service
