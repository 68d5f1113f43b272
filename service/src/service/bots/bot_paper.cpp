/*
 * Simulates one position at a time on closed bars. An entry rests in `pending_` until a bar
 * reaches it, or fills at once when it is a market one. The fill turns it into the last element of
 * `trades_` and sets `open_`; stop moves and exits then work on that element. The stop, the
 * targets and a close by the script share one exit accounting, which keeps the average exit, the
 * result in R and the share still open.
 */
#include "service/bots/bot_paper.h"

#include <algorithm>
#include <cmath>

namespace ht::service {

std::vector<TargetLeg> managed_ladder() { return {{1.5, 0.4}, {3.0, 0.3}, {5.0, 0.3}}; }

Status PaperBroker::place(const ManagedEntry& order, std::int64_t ts) {
  if (open_ || pending_) return fail("a position or an entry is already open");
  // The comparisons are negated so that a NaN is refused as well.
  if (!(order.qty > 0) || !(order.entry > 0)) return fail("an entry needs a price and a size");
  const double risk = order.long_side ? order.entry - order.sl : order.sl - order.entry;
  if (!(risk > 0)) return fail("the stop must be on the losing side of the entry");
  pending_ = order;
  pending_->id = ++orders_;
  if (order.kind == EntryKind::Market) {
    // This fill is not handed back: the caller announces a market entry itself, as
    // PaperHost::place does.
    std::vector<PaperFill> ignored;
    fill(ts, ignored);
  }
  return ok_status();
}

void PaperBroker::cancel_all() { pending_.reset(); }

void PaperBroker::restore(std::vector<PaperTrade> trades) {
  trades_ = std::move(trades);
  pending_.reset();
  open_ = !trades_.empty() && !trades_.back().close_ts;
  orders_ = 0;
  // New ids go on above the highest that opened a trade: after orders 2 and 5 the next one is 6.
  for (const auto& t : trades_) orders_ = std::max(orders_, t.order);
}

void PaperBroker::cancel(int order) {
  if (pending_ && pending_->id == order) pending_.reset();
}

Status PaperBroker::move_stop(double sl, std::int64_t ts) {
  if (!open_) return fail("no open position to move the stop of");
  if (!(sl > 0)) return fail("the stop needs a price");
  trades_.back().sl_path.push_back({ts, sl});
  return ok_status();
}

void PaperBroker::fill(std::int64_t ts, std::vector<PaperFill>& fills) {
  // A copy, since the reset below destroys the order held in `pending_`.
  const auto order = *pending_;
  pending_.reset();
  PaperTrade trade;
  trade.id = static_cast<int>(trades_.size()) + 1;
  trade.order = order.id;
  trade.long_side = order.long_side;
  trade.entry = order.entry;
  trade.sl = order.sl;
  trade.qty = order.qty;
  trade.open_ts = ts;
  trade.sl_path.push_back({ts, order.sl});
  // A plain order keeps its empty list, so only its stop or a close by the script ends it.
  auto legs = order.plain || !order.targets.empty() ? order.targets : managed_ladder();
  double total = 0;
  for (const auto& leg : legs) total += leg.weight;
  const double risk = std::fabs(order.entry - order.sl);
  for (const auto& leg : legs) {
    const double price = order.long_side ? order.entry + leg.r * risk : order.entry - leg.r * risk;
    // Shares are scaled to sum to 1: weights 2, 1 and 1 become 0.5, 0.25 and 0.25.
    trade.targets.push_back({price, total > 0 ? leg.weight / total : 0, std::nullopt});
  }
  trades_.push_back(std::move(trade));
  open_ = true;
  fills.push_back({order.long_side, order.entry, order.qty, true, order.id});
}

void PaperBroker::exit_share(double share, double price, std::vector<PaperFill>& fills) {
  auto& t = trades_.back();
  const double risk = std::fabs(t.entry - t.sl);
  const double move = t.long_side ? price - t.entry : t.entry - price;
  const double closed = t.qty * (1 - t.open_share);
  const double qty = t.qty * share;
  t.exit = t.exit ? (*t.exit * closed + price * qty) / (closed + qty) : price;
  // R is measured from the initial stop, wherever the stop has moved since: a long from 100 with
  // its stop at 95 that closes 40 % at 107.5 adds 0.4 * 7.5 / 5 = 0.6.
  t.pnl_r += share * move / risk;
  t.open_share -= share;
  fills.push_back({!t.long_side, price, qty, false, t.order});
}

std::vector<PaperFill> PaperBroker::on_bar(const Bar& bar, std::int64_t ts) {
  std::vector<PaperFill> fills;
  if (pending_) {
    const auto& o = *pending_;
    const bool reached = o.kind == EntryKind::Limit
                             ? (o.long_side ? bar.low <= o.entry : bar.high >= o.entry)
                             : (o.long_side ? bar.high >= o.entry : bar.low <= o.entry);
    if (reached) fill(ts, fills);
  }
  // An entry filled just above meets its stop and targets on this same bar.
  if (!open_) return fills;
  auto& t = trades_.back();
  // Read before the targets, so a stop moved to the entry below counts from the next bar on.
  const double stop = t.sl_path.back().price;
  // The stop first when the bar reaches it: the conservative reading of a bar's range.
  if (t.long_side ? bar.low <= stop : bar.high >= stop) {
    exit_share(t.open_share, stop, fills);
    t.close_ts = ts;
    t.close_reason = "stop";
    open_ = false;
    return fills;
  }
  for (auto& target : t.targets) {
    if (target.hit_ts) continue;
    if (!(t.long_side ? bar.high >= target.price : bar.low <= target.price)) break;
    target.hit_ts = ts;
    exit_share(std::min(target.weight, t.open_share), target.price, fills);
    // After the first target the rest of the position cannot lose: the stop goes to the entry.
    if (&target == &t.targets.front()) t.sl_path.push_back({ts, t.entry});
  }
  // Subtracting the shares one by one can leave a rounding residue, hence the tolerance.
  if (t.open_share <= 1e-9) {
    t.open_share = 0;
    t.close_ts = ts;
    t.close_reason = "targets";
    open_ = false;
  }
  return fills;
}

std::vector<PaperFill> PaperBroker::close(double price, std::int64_t ts) {
  std::vector<PaperFill> fills;
  if (!open_) return fills;
  auto& t = trades_.back();
  exit_share(t.open_share, price, fills);
  t.open_share = 0;
  t.close_ts = ts;
  t.close_reason = "closed by the script";
  open_ = false;
  return fills;
}

double PaperBroker::position_size() const {
  if (!open_) return 0;
  const auto& t = trades_.back();
  const double size = t.qty * t.open_share;
  return t.long_side ? size : -size;
}

const PaperTrade* PaperBroker::open_trade() const { return open_ ? &trades_.back() : nullptr; }

}  // namespace ht::service
