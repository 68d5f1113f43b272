#include "testbed/closed_positions.h"

#include <map>

namespace ht::testbed {

std::vector<ClosedPosition> closed_positions(const Account& account) {
  struct Open {
    Fixed amount = 0;
    ClosedPosition record;
  };
  std::map<std::string, Open> open;
  std::vector<ClosedPosition> out;
  for (const auto& t : account.trades) {
    auto& o = open[t.symbol];
    const Fixed signed_qty = t.side == Side::buy ? t.fill.qty : -t.fill.qty;
    if (o.amount == 0) o.record = {t.symbol, signed_qty > 0, t.time, 0, 0, 0, 0, 0, 0};
    o.record.fees += t.fill.commission;
    if (t.fill.closed > 0) {
      o.record.entry = t.fill.closed_entry;
      o.record.closed += t.fill.closed;
      o.record.exit_value += mul(t.fill.closed, t.fill.price);
      o.record.pnl += t.fill.realized;
    }
    const Fixed after = o.amount + signed_qty;
    const bool ended = o.amount != 0 && (after == 0 || (after > 0) != (o.amount > 0));
    if (ended) {
      o.record.closed_at = t.time;
      out.push_back(o.record);
      // A fill that turns the position round opens the next one with the rest.
      o.record = {t.symbol, after > 0, t.time, 0, 0, 0, 0, 0, 0};
    }
    o.amount = after;
  }
  return out;
}

}  // namespace ht::testbed
