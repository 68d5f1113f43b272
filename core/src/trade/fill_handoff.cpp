#include "trade/fill_handoff.h"

#include <algorithm>
#include <utility>

#include "trade/trade_state.h"

namespace ht {
namespace {

// A fresh revision for a bracket written under its id.
std::uint64_t next_revision(TradeState& state) { return ++state.bracket_revisions; }

}  // namespace

std::optional<PendingSl> take_own_bracket(TradeState& state, const std::string& client_id,
                                          std::uint64_t order_id) {
  return state.pending.with([&](PendingMap& pending) -> std::optional<PendingSl> {
    auto it = pending.find(client_id);
    if (it == pending.end() || it->second.in_flight || !same_order(it->second.order_id, order_id)) {
      return std::nullopt;
    }
    PendingSl bracket = std::move(it->second);
    pending.erase(it);
    return bracket;
  });
}

bool take_early_fill(TradeState& state, const std::string& client_id, std::uint64_t order_id) {
  return state.early_fills.with([&](std::map<std::string, EarlyFill>& fills) {
    auto it = fills.find(client_id);
    if (it == fills.end()) return false;
    const bool own = same_order(it->second.order_id, order_id);
    fills.erase(it);
    return own;
  });
}

WrittenAhead write_ahead_bracket(TradeState& state, const std::string& client_id, PendingSl bracket,
                                 std::uint64_t sent_ms) {
  bracket.unconfirmed = true;
  bracket.in_flight = true;
  bracket.sent_ms = sent_ms;
  bracket.revision = next_revision(state);
  WrittenAhead ahead;
  state.pending.with([&](PendingMap& pending) {
    auto [it, inserted] = pending.try_emplace(client_id, bracket);
    if (inserted) return;
    // An earlier entry of the same id bucket that left this terminal already holds the id: the
    // venue refuses this send as a duplicate while that entry rests, so its bracket stays as it is
    // on disk. Replacing it would lose it at a crash before the reply, when the look-up at the next
    // start finds that entry older than this attempt and drops the bracket.
    if (!it->second.in_flight) {
      ahead.held_back = std::move(bracket);
      return;
    }
    // Both entries are in flight: whichever of the two the venue takes is ours, so the look-up
    // of a later start must accept an order created from the earlier attempt on.
    bracket.sent_ms = std::min(bracket.sent_ms, it->second.sent_ms);
    ahead.replaced = std::exchange(it->second, std::move(bracket));
  });
  if (!ahead.held_back) save_pending_brackets(state);
  return ahead;
}

std::optional<PendingSl> take_over_id(TradeState& state, const std::string& client_id,
                                      PendingSl own) {
  own.in_flight = true;
  own.unconfirmed = false;
  own.sent_ms = 0;
  own.revision = next_revision(state);
  auto earlier = state.pending.with([&](PendingMap& pending) -> std::optional<PendingSl> {
    auto [it, inserted] = pending.try_emplace(client_id, own);
    if (inserted) return std::nullopt;  // the earlier bracket was settled meanwhile
    return std::exchange(it->second, std::move(own));
  });
  save_pending_brackets(state);
  return earlier;
}

void drop_written_ahead(TradeState& state, const std::string& client_id,
                        std::optional<PendingSl> replaced) {
  const bool changed = state.pending.with([&](PendingMap& pending) {
    auto it = pending.find(client_id);
    if (it == pending.end() || !it->second.in_flight) return false;
    if (replaced) {
      it->second = std::move(*replaced);
    } else {
      pending.erase(it);
    }
    return true;
  });
  if (changed) save_pending_brackets(state);
}

void leave_unresolved(TradeState& state, const std::string& client_id) {
  state.pending.with([&](PendingMap& pending) {
    if (auto it = pending.find(client_id); it != pending.end()) it->second.in_flight = false;
  });
}

std::optional<PendingSl> confirm_resting_entry(TradeState& state, const std::string& client_id,
                                               std::uint64_t order_id) {
  state.pending.with([&](PendingMap& pending) {
    auto it = pending.find(client_id);
    if (it == pending.end()) return;
    it->second.in_flight = false;
    it->second.unconfirmed = false;
    it->second.sent_ms = 0;
    it->second.order_id = order_id;
  });
  std::optional<PendingSl> arm;
  if (take_early_fill(state, client_id, order_id)) {
    arm = take_own_bracket(state, client_id, order_id);
  }
  save_pending_brackets(state);
  return arm;
}

std::optional<PendingSl> take_filled_entry(TradeState& state, const std::string& client_id) {
  return state.pending.with([&](PendingMap& pending) -> std::optional<PendingSl> {
    auto it = pending.find(client_id);
    if (it == pending.end()) return std::nullopt;
    PendingSl bracket = std::move(it->second);
    pending.erase(it);
    bracket.in_flight = false;
    bracket.unconfirmed = false;
    bracket.sent_ms = 0;
    return bracket;
  });
}

std::optional<PendingSl> take_bracket_for_fill(TradeState& state, const std::string& client_id,
                                               std::uint64_t order_id, std::uint64_t now_ms) {
  if (auto bracket = take_own_bracket(state, client_id, order_id)) {
    save_pending_brackets(state);
    return bracket;
  }
  state.early_fills.with([&](std::map<std::string, EarlyFill>& fills) {
    std::erase_if(fills, [&](const auto& fill) {
      return now_ms >= fill.second.at_ms && now_ms - fill.second.at_ms >= kEarlyFillMaxAgeMs;
    });
    fills[client_id] = {now_ms, order_id};
  });
  auto bracket = take_own_bracket(state, client_id, order_id);
  if (bracket) {
    take_early_fill(state, client_id, order_id);
    save_pending_brackets(state);
  }
  return bracket;
}

}  // namespace ht
