/*
 * Keeps the spot exit plans as a map in memory, a JSON file rewritten from that map, and a
 * separate set of the ids being followed. A write-ahead stores the plan unconfirmed and marks its
 * id; confirming clears the flag, dropping removes the plan or puts back the one it replaced, and
 * releasing takes off the mark alone. Claiming hands out the stored plans whose id is not yet in
 * the set. A change to the map must be complete before the save is called, because the save takes
 * its own copy of the map.
 */
#include "trade/spot_exit_plans.h"

#include <fmt/format.h>

#include "app/durable_file.h"
#include "trade/file_json.h"
#include "trade/trade_state.h"
#include "wire/json_write.h"

namespace ht {
namespace {

bool read_plan(FileJsonReader& in, SpotExitPlan& plan) {
  // The values are positions in kKeys, so both lists must keep the same order, and a new key needs
  // its own case because `default` reads sent_ms.
  enum Key { kSymbol, kSl, kLegs, kUnconfirmed, kSentMs };
  static constexpr std::string_view kKeys[] = {"symbol", "sl_price", "tp_legs", "unconfirmed",
                                               "sent_ms"};
  // Keys missing from the file leave the struct's defaults: without "sl_price", "unconfirmed" and
  // "sent_ms" the plan has no stop, counts as confirmed and has sent_ms 0.
  unsigned seen = 0;
  return in.fields(kKeys, seen, 2, [&](std::size_t field) {
    switch (field) {
      case kSymbol:
        return in.text(plan.symbol);
      case kSl:
        if (in.null_here()) return true;
        plan.sl_price.emplace();
        return in.f64(*plan.sl_price);
      case kLegs:
        return read_tp_legs(in, plan.tp_legs);
      case kUnconfirmed:
        return in.boolean(plan.unconfirmed);
      default:
        return in.u64(plan.sent_ms);
    }
  }) && in.require(kKeys, seen, {kSymbol, kLegs});
}

// Rewrites the file from memory; saves are serialised so that a later one is never overtaken.
void save_spot_plans(TradeState& trade) {
  // The lock is taken before the map is copied; a copy made outside it could be written after a
  // newer one and bring back an old state.
  std::lock_guard saving(trade.spot_plans_save);
  save_trading_file(trade.spot_plans_path, spot_exit_plans_text(trade.spot_plans.copy()));
}

void unfollow(TradeState& trade, const std::string& id) {
  trade.spot_followed.with([&](std::set<std::string>& followed) { followed.erase(id); });
}

}  // namespace

// Legs are compared by position and numbers exactly, so the same legs in another order make the
// plans unequal.
bool operator==(const SpotExitPlan& a, const SpotExitPlan& b) {
  if (a.tp_legs.size() != b.tp_legs.size()) return false;
  for (std::size_t i = 0; i < a.tp_legs.size(); ++i) {
    if (a.tp_legs[i].price != b.tp_legs[i].price || a.tp_legs[i].qty != b.tp_legs[i].qty) {
      return false;
    }
  }
  return a.symbol == b.symbol && a.sl_price == b.sl_price && a.unconfirmed == b.unconfirmed &&
         a.sent_ms == b.sent_ms;
}

std::string spot_exit_plans_text(const SpotPlanMap& plans) {
  std::string out = "{";
  bool first = true;
  for (const auto& [id, plan] : plans) {
    if (!first) out += ',';
    first = false;
    json::append_quoted(out, id);
    out += ":{\"symbol\":";
    json::append_quoted(out, plan.symbol);
    out += ",\"sl_price\":";
    if (plan.sl_price) {
      append_file_number(out, *plan.sl_price);
    } else {
      out += "null";
    }
    out += ",\"tp_legs\":";
    append_tp_legs(out, plan.tp_legs);
    out += ",\"unconfirmed\":";
    out += plan.unconfirmed ? "true" : "false";
    out += ",\"sent_ms\":";
    out += std::to_string(plan.sent_ms);
    out += '}';
  }
  out += '}';
  return out;
}

Result<SpotPlanMap> parse_spot_exit_plans(std::string_view text) {
  FileJsonReader in(text);
  SpotPlanMap plans;
  const bool read = in.object([&](std::string_view key, const char* key_at) {
    std::string id(key);
    // Checked before the plan is read, since emplace would silently keep the first plan and lose
    // the second.
    if (plans.contains(id)) return in.duplicate(key_at, id);
    SpotExitPlan plan;
    if (!read_plan(in, plan)) return false;
    plans.emplace(std::move(id), std::move(plan));
    return true;
  });
  if (!read || !in.finish()) return fail(in.error_message());
  return plans;
}

SpotPlanMap load_spot_exit_plans(const std::filesystem::path& path) {
  std::error_code error;
  const auto text = read_file(path, error);
  if (!text) return {};
  auto parsed = parse_spot_exit_plans(*text);
  if (parsed) return std::move(*parsed);
  set_aside_malformed(path, parsed.error(), "starting without spot exit plans");
  return {};
}

std::optional<ReplacedSpotPlan> write_ahead_spot_plan(TradeState& trade, const std::string& id,
                                                      SpotExitPlan plan, std::uint64_t sent_ms) {
  plan.unconfirmed = true;
  plan.sent_ms = sent_ms;
  auto replaced = trade.spot_plans.with([&](SpotPlanMap& plans) {
    std::optional<ReplacedSpotPlan> old;
    // The old plan is moved out before the assignment below overwrites it; its followed flag is
    // filled in afterwards, from the other set.
    if (auto it = plans.find(id); it != plans.end()) old.emplace(std::move(it->second), false);
    plans[id] = std::move(plan);
    return old;
  });
  // insert reports false when the id was already present, which means the replaced plan was being
  // followed.
  const bool was_followed = trade.spot_followed.with(
      [&](std::set<std::string>& followed) { return !followed.insert(id).second; });
  if (replaced) replaced->followed = was_followed;
  save_spot_plans(trade);
  return replaced;
}

void confirm_spot_plan(TradeState& trade, const std::string& id) {
  trade.spot_plans.with([&](SpotPlanMap& plans) {
    if (auto it = plans.find(id); it != plans.end()) it->second.unconfirmed = false;
  });
  save_spot_plans(trade);
}

void drop_spot_plan(TradeState& trade, const std::string& id,
                    std::optional<ReplacedSpotPlan> restore) {
  // The write-ahead marked the id in any case, so a restored plan keeps the mark only if it had
  // one before: with followed false, plan A comes back unmarked and the next claim can take it.
  const bool keep_followed = restore && restore->followed;
  trade.spot_plans.with([&](SpotPlanMap& plans) {
    if (restore) {
      plans[id] = std::move(restore->plan);
    } else {
      plans.erase(id);
    }
  });
  if (!keep_followed) unfollow(trade, id);
  save_spot_plans(trade);
}

// Nothing is saved here, as the followed marks are not part of the file.
void release_spot_plan(TradeState& trade, const std::string& id) { unfollow(trade, id); }

std::vector<std::pair<std::string, SpotExitPlan>> claim_spot_plans(TradeState& trade) {
  const auto plans = trade.spot_plans.copy();
  std::vector<std::pair<std::string, SpotExitPlan>> claimed;
  trade.spot_followed.with([&](std::set<std::string>& followed) {
    for (const auto& [id, plan] : plans) {
      // Testing and marking are one insert, so an id already followed is skipped and a second
      // claim does not return it again.
      if (followed.insert(id).second) claimed.emplace_back(id, plan);
    }
  });
  return claimed;
}

}  // namespace ht
