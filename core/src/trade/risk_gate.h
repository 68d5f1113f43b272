#pragma once

// The trading side's risk record and the operations that keep it: the check of every entry, the
// accounting of realized profit and loss, the raising of today's loss to a reconciled figure and
// the losing-streak rule. Pure logic over one record: no input or output, no lock, no clock. The
// caller holds the trade state's risk lock for the whole operation and passes the current time.

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ht {

// Times are Unix epoch milliseconds, money is USD.
inline constexpr std::uint64_t kDayMs = 86'400'000;
// A daily-loss lock that neither time nor a switched-off limit removes; only unlock_risk does.
// The loader sets it when the stored risk file cannot be used.
inline constexpr std::uint64_t kEndlessLock = std::numeric_limits<std::uint64_t>::max();

// The limits of the gate, in the order the risk file writes them.
struct RiskConfig {
  bool require_sl = false;                // an entry without a stop-loss price is refused
  double max_position_usd = 10000.0;      // |entry notional| + |current position value|
  double daily_loss_limit_usd = 500.0;    // 0 or less switches the daily lock off
  std::uint32_t max_orders_per_sec = 10;  // entries that may pass within any 1000 ms
  std::uint32_t tilt_loss_streak = 3;     // losing trades within the window; 0 switches it off
  std::uint32_t tilt_window_min = 10;
  std::uint32_t tilt_lock_min = 30;

  bool operator==(const RiskConfig&) const = default;
};

struct RiskState {
  RiskConfig config;
  double realized_loss_today_usd = 0;            // a positive amount; winning fills do not lower it
  std::optional<std::uint64_t> loss_day_index;   // the UTC day the loss belongs to
  std::optional<std::uint64_t> locked_until_ms;  // daily-loss lock; kEndlessLock has no end
  std::optional<std::uint64_t> tilt_locked_until_ms;
  std::vector<std::uint64_t> recent_loss_ts_ms;  // losing trades counting towards the streak

  // In memory only, empty at start.
  std::vector<std::uint64_t> recent_order_ts_ms;  // entries that passed, oldest first
  std::map<std::string, double> pnl_by_symbol;    // realized since the symbol last went flat

  bool operator==(const RiskState&) const = default;
};

// Why an entry was refused.
namespace risk_rejection {
struct RequireSl {};
struct PositionCap {
  double total = 0;
  double limit = 0;
};
struct DailyLossLock {
  std::uint64_t until_ms = 0;
};
struct TiltLock {
  std::uint64_t until_ms = 0;
};
struct OrderRate {};
// The entry notional or the position value is NaN or infinite: such a total would compare as
// "not above the cap" and slip through, so it is refused instead.
struct NotFinite {};
}  // namespace risk_rejection

using RiskRejection = std::variant<risk_rejection::RequireSl, risk_rejection::PositionCap,
                                   risk_rejection::DailyLossLock, risk_rejection::TiltLock,
                                   risk_rejection::OrderRate, risk_rejection::NotFinite>;

// The trader-facing text of a refusal. The order-rate text says 10/s whatever the limit is.
std::string risk_rejection_text(const RiskRejection& rejection);

// The first step of every operation: the UTC day roll-over (today's loss back to 0) and the end
// of expired locks; a daily lock also ends when the limit is switched off, unless it is endless.
void risk_refresh(RiskState& state, std::uint64_t now_ms);

// The pre-trade check of one entry. Checks in order: daily-loss lock, tilt lock, require-SL,
// finite amounts, position cap (a total equal to the cap passes), order rate. Only an entry that
// passes is recorded in the order-rate window; the check never sets a lock.
std::optional<RiskRejection> risk_gate_check(RiskState& state, bool has_sl, double notional_usd,
                                             double position_usd, std::uint64_t now_ms);

// The position cap alone, as the full check applies it (finite amounts, then the cap), for an
// order that grows without being a new entry. Records nothing.
std::optional<RiskRejection> risk_position_cap_check(const RiskState& state, double notional_usd,
                                                     double position_usd);

// One fill's realized PnL: a loss adds to today's loss (a win does not lower it), the symbol's
// running sum takes either, and reaching a positive limit locks until the next UTC midnight.
void risk_record_realized_pnl(RiskState& state, const std::string& symbol, double pnl,
                              std::uint64_t now_ms);

// Raises today's loss to a figure reconciled from a venue (never lowers it; NaN changes
// nothing), then applies the same lock rule.
void risk_set_realized_loss(RiskState& state, double loss, std::uint64_t now_ms);

// Evaluates what a symbol realized since its last evaluation, once its position is flat: a loss
// counts towards the losing streak (and may start the tilt lock), a win resets the streak, an
// exact 0 does neither.
void risk_record_trade_result(RiskState& state, const std::string& symbol, std::uint64_t now_ms);

// The end of the UTC day that `now_ms` falls in.
std::uint64_t next_utc_midnight(std::uint64_t now_ms);

}  // namespace ht
