#include "ipc/trade.h"

#include <fmt/format.h>

#include <utility>

#include "net/coroutine_warnings.h"
#include "trade/binance_entry.h"
#include "trade/order_side.h"
#include "trade/risk_file.h"
#include "trade/trade_state.h"
#include "trade/venue_choice.h"
#include "trade/venue_entry.h"
#include "wire/emit.h"

namespace ht::ipc {
namespace {

std::uint64_t wall_now(const TradeState& trade) {
  // A clock reading before the epoch counts as the epoch itself.
  return static_cast<std::uint64_t>(trade.clock->wall_ms());
}

}  // namespace

boost::asio::awaitable<Result<PlaceOrderResult>> place_order(
    AppHandle& app, TradeState& trade, std::string symbol, std::string side, std::string order_type,
    std::optional<double> price, double qty, std::optional<double> sl, std::optional<double> tp,
    std::optional<std::vector<TpLegInput>> tps, double qty_step, double price_tick,
    double current_position_usd, std::optional<double> mark_price, std::optional<std::string> venue,
    std::optional<double> ref_price) {
  auto name = trading_venue(venue);
  if (!name) co_return fail(name.error());
  auto checked_side = order_side(side);
  if (!checked_side) co_return fail(checked_side.error());
  // A named request: GCC 12 mishandles a braced temporary handed to a coroutine inside co_await.
  EntryRequest request{std::move(symbol),
                       std::move(*checked_side),
                       std::move(order_type),
                       price,
                       qty,
                       sl,
                       tp,
                       std::move(tps),
                       qty_step,
                       price_tick,
                       current_position_usd,
                       mark_price,
                       ref_price};
  if (*name != "binance") {
    co_return co_await place_spot_or_venue_order(app, trade, std::move(request), std::move(*name));
  }
  co_return co_await place_binance_entry(app, trade, std::move(request));
}

void write_json(json::Writer& w, const RiskStateMsg& msg) {
  w.begin_object();
  json::field(w, "blockedReason", msg.blocked_reason);
  json::field(w, "dailyLossLimitUsd", msg.daily_loss_limit_usd);
  json::field(w, "dailyPnlUsd", msg.daily_pnl_usd);
  json::field(w, "lockedUntilMs", msg.locked_until_ms);
  json::field(w, "maxPositionUsd", msg.max_position_usd);
  json::field(w, "realizedLossTodayUsd", msg.realized_loss_today_usd);
  json::field(w, "requireSl", msg.require_sl);
  json::field(w, "tiltLockMin", msg.tilt_lock_min);
  json::field(w, "tiltLockedUntilMs", msg.tilt_locked_until_ms);
  json::field(w, "tiltLossStreak", msg.tilt_loss_streak);
  json::field(w, "tiltWindowMin", msg.tilt_window_min);
  json::field(w, "tradingBlocked", msg.trading_blocked);
  w.end_object();
}

RiskStateMsg risk_state_msg(const RiskState& state) {
  RiskStateMsg msg;
  if (state.locked_until_ms) {
    msg.blocked_reason = "daily loss limit";
  } else if (state.tilt_locked_until_ms) {
    msg.blocked_reason = "losing streak \u2014 tilt lock";
  }
  msg.daily_loss_limit_usd = state.config.daily_loss_limit_usd;
  msg.daily_pnl_usd = -state.realized_loss_today_usd;
  msg.locked_until_ms = state.locked_until_ms;
  msg.max_position_usd = state.config.max_position_usd;
  msg.realized_loss_today_usd = state.realized_loss_today_usd;
  msg.require_sl = state.config.require_sl;
  msg.tilt_lock_min = state.config.tilt_lock_min;
  msg.tilt_locked_until_ms = state.tilt_locked_until_ms;
  msg.tilt_loss_streak = state.config.tilt_loss_streak;
  msg.tilt_window_min = state.config.tilt_window_min;
  msg.trading_blocked = state.locked_until_ms || state.tilt_locked_until_ms;
  return msg;
}

RiskStateMsg get_risk_state(AppHandle& app, TradeState& trade) {
  // The lock covers the emission too, so windows receive the records in the order they were.
  return trade.risk.with([&](RiskState& risk) {
    risk_refresh(risk, wall_now(trade));
    auto msg = risk_state_msg(risk);
    wire::emit_all(app, "riskState", msg);
    return msg;
  });
}

Status set_risk_config(AppHandle&, TradeState& trade, RiskConfigInput config) {
  // 0 turns a limit off; a negative one reads as a limit but guards nothing, so the trader would
  // believe a cap is in force that the gate never applies.
  for (const auto& [name, value] : {std::pair{"maxPositionUsd", config.max_position_usd},
                                    std::pair{"dailyLossLimitUsd", config.daily_loss_limit_usd}}) {
    if (value < 0) return fail(fmt::format("{} must be 0 or more (0 turns the limit off)", name));
  }
  return trade.risk.with([&](RiskState& risk) {
    risk.config.max_position_usd = config.max_position_usd;
    risk.config.daily_loss_limit_usd = config.daily_loss_limit_usd;
    risk.config.require_sl = config.require_sl;
    risk.config.tilt_loss_streak = config.tilt_loss_streak;
    risk.config.tilt_window_min = config.tilt_window_min;
    risk.config.tilt_lock_min = config.tilt_lock_min;
    return save_risk_state(risk, trade.risk_path);
  });
}

Status unlock_risk(AppHandle&, TradeState& trade) {
  return trade.risk.with([&](RiskState& risk) {
    risk.locked_until_ms.reset();
    risk.tilt_locked_until_ms.reset();
    risk.recent_loss_ts_ms.clear();
    risk.realized_loss_today_usd = 0;
    return save_risk_state(risk, trade.risk_path);
  });
}

}  // namespace ht::ipc
