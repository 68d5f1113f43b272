#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "service/bots/bot_indicators.h"

// A PAPER run's broker: one managed entry at a time (market, limit or stop), its stop and its
// take-profit ladder, moved bar by bar. A bar that reaches both the stop and a target counts the
// stop first: a paper run must never look better than the market could have been.
namespace ht::service {

enum class EntryKind { Limit = 1, Market = 2, Stop = 3 };

struct TargetLeg {
  double r = 0;       // distance from the entry in multiples of the initial stop distance
  double weight = 0;  // share of the position
};

// The service's own ladder: 40 % at 1.5R, 30 % at 3R, 30 % at 5R; the stop moves to the entry
// once the first target is hit.
std::vector<TargetLeg> managed_ladder();

struct ManagedEntry {
  bool long_side = true;
  double entry = 0;
  double sl = 0;
  double qty = 0;
  EntryKind kind = EntryKind::Market;
  std::vector<TargetLeg> targets;  // empty: the managed ladder, unless `plain`
  // A plain order (BuyMarket, SellLimit, ...): the stop only, no targets; the script closes it.
  bool plain = false;
  int id = 0;  // given by the broker when placed
};

struct PaperTarget {
  double price = 0;
  double weight = 0;
  std::optional<std::int64_t> hit_ts;
};

struct StopPoint {
  std::int64_t ts = 0;
  double price = 0;
};

struct PaperTrade {
  int id = 0;
  int order = 0;  // the id of the entry order that opened it
  bool long_side = true;
  double entry = 0;
  double sl = 0;  // the initial stop
  double qty = 0;
  std::vector<PaperTarget> targets;
  std::vector<StopPoint> sl_path;
  std::int64_t open_ts = 0;
  std::optional<std::int64_t> close_ts;
  std::optional<double> exit;  // the quantity-weighted average exit
  double pnl_r = 0;            // realised so far, in multiples of the initial risk
  std::string close_reason;    // "stop", "targets", "cancelled run"
  double open_share = 1;       // the part of the position still open
};

// A fill for the live channel: an entry or an exit of part or all of a position.
struct PaperFill {
  bool buy = true;
  double price = 0;
  double qty = 0;
  bool entry = false;  // the entry's fill, not an exit
  int order = 0;       // the id of the entry order of the trade
};

class PaperBroker {
 public:
  // Refused while a position is open or an entry rests; a stop on the wrong side of the entry is
  // refused too.
  Status place(const ManagedEntry& order, std::int64_t ts);
  void cancel_all();
  // Cancels the resting entry when it has this id; a filled or cancelled one is left as it is.
  void cancel(int order);
  // Moves the open position's stop (recorded in its stop path); refused without a position.
  Status move_stop(double sl, std::int64_t ts);
  // The trades of a run resumed after a restart, oldest first; the last one is the open position
  // when it has not closed. Any resting entry is gone with the process that held it.
  void restore(std::vector<PaperTrade> trades);
  // The id the last placed entry got.
  int last_order() const { return orders_; }
  // Closes what is open of the position at `price` (the script's ClosePosition).
  std::vector<PaperFill> close(double price, std::int64_t ts);
  // One closed bar: a resting entry may fill, then the open position's stop and targets.
  std::vector<PaperFill> on_bar(const Bar& bar, std::int64_t ts);

  // Signed open size (negative short), and the open trade if any.
  double position_size() const;
  const PaperTrade* open_trade() const;
  int pending_count() const { return pending_ ? 1 : 0; }
  const std::vector<PaperTrade>& trades() const { return trades_; }

 private:
  void fill(std::int64_t ts, std::vector<PaperFill>& fills);
  void exit_share(double share, double price, std::vector<PaperFill>& fills);

  std::optional<ManagedEntry> pending_;
  std::vector<PaperTrade> trades_;
  bool open_ = false;
  int orders_ = 0;
};

}  // namespace ht::service
