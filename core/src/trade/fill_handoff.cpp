#include "trade/fill_handoff.h"

#include "trade/trade_state.h"

namespace ht {
namespace {

std::optional<PendingSl> take_pending(TradeState& state, const std::string& client_id) {
  return state.pending.with([&](PendingMap& pending) -> std::optional<PendingSl> {
    auto it = pending.find(client_id);
    if (it == pending.end()) return std::nullopt;
    PendingSl bracket = std::move(it->second);
    pending.erase(it);
    return bracket;
  });
}

}  // namespace

bool take_early_fill(TradeState& state, const std::string& client_id) {
  return state.early_fills.with([&](auto& fills) { return fills.erase(client_id) > 0; });
}

bool store_pending_bracket(TradeState& state, const std::string& client_id, PendingSl bracket) {
  state.pending.with([&](PendingMap& pending) { pending[client_id] = std::move(bracket); });
  bool arm_here = false;
  if (take_early_fill(state, client_id)) arm_here = take_pending(state, client_id).has_value();
  save_pending_brackets(state);
  return arm_here;
}

std::optional<PendingSl> take_bracket_for_fill(TradeState& state, const std::string& client_id,
                                               std::uint64_t now_ms) {
  if (auto bracket = take_pending(state, client_id)) {
    save_pending_brackets(state);
    return bracket;
  }
  state.early_fills.with([&](std::map<std::string, std::uint64_t>& fills) {
    std::erase_if(fills, [&](const auto& fill) {
      return now_ms >= fill.second && now_ms - fill.second >= kEarlyFillMaxAgeMs;
    });
    fills[client_id] = now_ms;
  });
  auto bracket = take_pending(state, client_id);
  if (bracket) {
    take_early_fill(state, client_id);
    save_pending_brackets(state);
  }
  return bracket;
}

}  // namespace ht
