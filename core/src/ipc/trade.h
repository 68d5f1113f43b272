#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "exchange/order_params.h"
#include "trade/risk_gate.h"
#include "wire/inputs.h"

namespace ht {
class AppHandle;
struct TradeState;
namespace json {
class Writer;
}
}  // namespace ht

// The bodies of the trading commands: order entry and the risk record's commands.
namespace ht::ipc {

// The venue argument lower-cased: absent, empty or "binance" is Binance USD-M futures;
// "binance-spot", "okx", "bybit" and "bitget" take their own entry path; any other value answers
// "trading on <venue> is not implemented yet" before anything is sent.
boost::asio::awaitable<Result<PlaceOrderResult>> place_order(
    AppHandle& app, TradeState& trade, std::string symbol, std::string side, std::string order_type,
    std::optional<double> price, double qty, std::optional<double> sl, std::optional<double> tp,
    std::optional<std::vector<TpLegInput>> tps, double qty_step, double price_tick,
    double current_position_usd, std::optional<double> mark_price, std::optional<std::string> venue,
    std::optional<double> ref_price);

// The reply of get_risk_state and the payload of `riskState`, its keys in ascending byte order.
struct RiskStateMsg {
  std::optional<std::string> blocked_reason;  // "daily loss limit", else the tilt text, else null
  double daily_loss_limit_usd = 0;
  double daily_pnl_usd = 0;  // the negative of today's loss: 0 or below
  std::optional<std::uint64_t> locked_until_ms;
  double max_position_usd = 0;
  double realized_loss_today_usd = 0;
  bool require_sl = false;
  std::uint32_t tilt_lock_min = 0;
  std::optional<std::uint64_t> tilt_locked_until_ms;
  std::uint32_t tilt_loss_streak = 0;
  std::uint32_t tilt_window_min = 0;
  bool trading_blocked = false;
};

void write_json(json::Writer& w, const RiskStateMsg& msg);

// The message of a record as it stands (the caller has refreshed it).
RiskStateMsg risk_state_msg(const RiskState& state);

// Refreshes the record (day roll-over, expired locks) in memory, emits `riskState` to every
// window and answers the same object. Does not save the file.
RiskStateMsg get_risk_state(AppHandle& app, TradeState& trade);

// Stores the six settings as given (no clamping; a lock in force stays) and saves the file. The
// save's failure is the answer; the new settings stay in memory either way.
Status set_risk_config(AppHandle& app, TradeState& trade, RiskConfigInput config);

// Lifts both locks (the endless one too), forgets the losing streak and today's loss, and saves.
Status unlock_risk(AppHandle& app, TradeState& trade);

}  // namespace ht::ipc
