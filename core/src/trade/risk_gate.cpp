/*
 * Decides whether an entry may go out and keeps the loss figures behind that decision. The gate
 * and the recording functions work on one RiskState and refresh it first, so that expired locks
 * and an earlier day's loss are gone before anything is compared or added. A fill feeds two sums:
 * the daily loss, which can raise the daily lock, and the symbol's own sum, which is judged once
 * the symbol is flat and feeds the losing streak.
 */
#include "trade/risk_gate.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace ht {
namespace {

// How old a time is at `now`; a time after now counts as 0 ms old.
std::uint64_t age_ms(std::uint64_t now_ms, std::uint64_t t) { return now_ms >= t ? now_ms - t : 0; }

// An existing lock stays as it is, so a further loss neither moves its end nor turns the endless
// lock into one that ends at midnight. The comparison includes the limit: with 500 set, a loss of
// exactly 500 locks.
void lock_on_daily_loss(RiskState& state, std::uint64_t now_ms) {
  if (state.config.daily_loss_limit_usd > 0 &&
      state.realized_loss_today_usd >= state.config.daily_loss_limit_usd &&
      !state.locked_until_ms) {
    state.locked_until_ms = next_utc_midnight(now_ms);
  }
}

// One overload per alternative of RiskRejection: std::visit does not compile until a new
// alternative has its text here.
struct TextOf {
  std::string operator()(const risk_rejection::RequireSl&) const {
    return "entry without SL rejected by the risk gate (require_sl)";
  }
  std::string operator()(const risk_rejection::PositionCap& r) const {
    return fmt::format("position ${:.2f} exceeds the ${:.2f} limit", r.total, r.limit);
  }
  std::string operator()(const risk_rejection::DailyLossLock& r) const {
    return fmt::format("daily loss limit reached, locked until {} (epoch ms)", r.until_ms);
  }
  std::string operator()(const risk_rejection::TiltLock& r) const {
    return fmt::format("losing streak \u2014 tilt lock until {} (epoch ms)", r.until_ms);
  }
  std::string operator()(const risk_rejection::OrderRate&) const {
    return "order rate limit exceeded (10/s)";
  }
  std::string operator()(const risk_rejection::NotFinite&) const {
    return "entry notional or position value is not a finite number: rejected by the risk gate";
  }
};

}  // namespace

// A time exactly at midnight gives the following one: 86'400'000 yields 172'800'000, so a lock set
// at that moment lasts a full day.
std::uint64_t next_utc_midnight(std::uint64_t now_ms) { return now_ms - now_ms % kDayMs + kDayMs; }

std::string risk_rejection_text(const RiskRejection& rejection) {
  return std::visit(TextOf{}, rejection);
}

void risk_refresh(RiskState& state, std::uint64_t now_ms) {
  const std::uint64_t today = now_ms / kDayMs;
  // An absent day index differs from any day, so the first refresh stamps today and sets the loss
  // to 0.
  if (state.loss_day_index != today) {
    state.loss_day_index = today;
    state.realized_loss_today_usd = 0;
  }
  if (state.locked_until_ms && now_ms >= *state.locked_until_ms) state.locked_until_ms.reset();
  if (state.tilt_locked_until_ms && now_ms >= *state.tilt_locked_until_ms) {
    state.tilt_locked_until_ms.reset();
  }
  if (state.locked_until_ms && !(state.config.daily_loss_limit_usd > 0) &&
      *state.locked_until_ms != kEndlessLock) {
    state.locked_until_ms.reset();
  }
}

std::optional<RiskRejection> risk_gate_check(RiskState& state, bool has_sl, double notional_usd,
                                             double position_usd, std::uint64_t now_ms) {
  risk_refresh(state, now_ms);
  if (state.locked_until_ms) return risk_rejection::DailyLossLock{*state.locked_until_ms};
  if (state.tilt_locked_until_ms) return risk_rejection::TiltLock{*state.tilt_locked_until_ms};
  if (state.config.require_sl && !has_sl) return risk_rejection::RequireSl{};
  if (auto refusal = risk_position_cap_check(state, notional_usd, position_usd)) return refusal;
  auto& times = state.recent_order_ts_ms;
  // An entry exactly 1000 ms old no longer counts: one that passed at 5000 frees its place at
  // 6000.
  std::erase_if(times, [&](std::uint64_t t) { return age_ms(now_ms, t) >= 1000; });
  if (times.size() >= state.config.max_orders_per_sec) return risk_rejection::OrderRate{};
  times.push_back(now_ms);
  return std::nullopt;
}

std::optional<RiskRejection> risk_position_cap_check(const RiskState& state, double notional_usd,
                                                     double position_usd) {
  // Both sizes are added without their sign, so an entry against the position counts as growth
  // too: 5000 against -6000 makes 11000, above a cap of 10000.
  const double total = std::abs(notional_usd) + std::abs(position_usd);
  if (!std::isfinite(total)) return risk_rejection::NotFinite{};
  if (total > state.config.max_position_usd) {
    return risk_rejection::PositionCap{total, state.config.max_position_usd};
  }
  return std::nullopt;
}

void risk_record_realized_pnl(RiskState& state, const std::string& symbol, double pnl,
                              std::uint64_t now_ms) {
  risk_refresh(state, now_ms);
  if (pnl < 0) state.realized_loss_today_usd += -pnl;
  state.pnl_by_symbol[symbol] += pnl;
  lock_on_daily_loss(state, now_ms);
}

void risk_set_realized_loss(RiskState& state, double loss, std::uint64_t now_ms) {
  risk_refresh(state, now_ms);
  if (!std::isnan(loss)) {
    state.realized_loss_today_usd = std::max(state.realized_loss_today_usd, loss);
  }
  lock_on_daily_loss(state, now_ms);
}

void risk_record_trade_result(RiskState& state, const std::string& symbol, std::uint64_t now_ms) {
  risk_refresh(state, now_ms);
  const auto entry = state.pnl_by_symbol.find(symbol);
  if (entry == state.pnl_by_symbol.end()) return;
  const double sum = entry->second;
  // The sum is taken out as it is judged, so a second call for the same flat symbol finds nothing
  // and counts no trade twice.
  state.pnl_by_symbol.erase(entry);
  auto& losses = state.recent_loss_ts_ms;
  if (sum < 0) {
    if (state.config.tilt_loss_streak == 0) return;
    losses.push_back(now_ms);
    const std::uint64_t window = std::uint64_t{state.config.tilt_window_min} * 60'000;
    std::erase_if(losses, [&](std::uint64_t t) { return age_ms(now_ms, t) > window; });
    if (losses.size() >= state.config.tilt_loss_streak && !state.tilt_locked_until_ms) {
      state.tilt_locked_until_ms = now_ms + std::uint64_t{state.config.tilt_lock_min} * 60'000;
      // The losses behind this lock are used up; the next lock needs a full streak again.
      losses.clear();
    }
  } else if (sum > 0) {
    losses.clear();
  }
}

}  // namespace ht
