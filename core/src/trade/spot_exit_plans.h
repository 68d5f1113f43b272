#pragma once

// The exits of Binance spot BUYs that are not placed yet, and their file spot_exit_plans.json.
// Spot protection is a pair of sell orders placed only once coins are held, so a BUY that does
// not fill at once leaves its stop and targets with the terminal until it does. Each plan is
// written before its entry leaves and rewritten whole after every change, so that a crash or a
// quit while the entry rests does not leave the bought coins without exits: the next time the
// Binance key is at hand the plan is looked up by the entry's client id and settled. The futures
// brackets live apart (pending_brackets.json), so a futures cancel-all or flatten never drops one.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "wire/inputs.h"

namespace ht {

struct TradeState;

struct SpotExitPlan {
  std::string symbol;
  std::optional<double> sl_price;
  std::vector<TpLegInput> tp_legs;  // the take-profit list as the order asked for it
  // Unconfirmed until the venue's answer (or a later look-up) shows the entry live or filled;
  // `sent_ms` is the attempt's wall time, so that an earlier order found under the same
  // two-second client id is not taken for this one.
  bool unconfirmed = false;
  std::uint64_t sent_ms = 0;
};

bool operator==(const SpotExitPlan& a, const SpotExitPlan& b);

// The entry's client order id to its plan.
using SpotPlanMap = std::map<std::string, SpotExitPlan>;

// Compact JSON: one member per plan with "symbol", "sl_price" (null when absent), "tp_legs" as
// {"price","qty"} objects, "unconfirmed" and "sent_ms".
std::string spot_exit_plans_text(const SpotPlanMap& plans);

// The strict reading: a missing "symbol" or "tp_legs", a key given twice, a value of the wrong
// type or trailing bytes make the whole file malformed; unknown keys are ignored.
Result<SpotPlanMap> parse_spot_exit_plans(std::string_view text);

// The plans stored at `path`. Missing or unreadable: none. Malformed: none, and the file is moved
// aside to "<name>.bad" with one warning, so that its plans can still be read by hand.
SpotPlanMap load_spot_exit_plans(const std::filesystem::path& path);

// The steps of a plan's life, each saving the file before it returns (through a temporary
// sibling and a rename, mode 0600; a failed save is dropped and the next one writes memory
// whole). A plan being settled by this process is marked as followed: a resume passes it over.

// The plan of an identical earlier order of the same id bucket, which a write-ahead replaced,
// and whether this process followed it then.
struct ReplacedSpotPlan {
  SpotExitPlan plan;
  bool followed = false;
};

// Stores `plan` unconfirmed at `sent_ms` under `id`, followed; the plan it replaced, if any, is
// returned so that a failed send can put it back.
std::optional<ReplacedSpotPlan> write_ahead_spot_plan(TradeState& trade, const std::string& id,
                                                      SpotExitPlan plan, std::uint64_t sent_ms);
// The venue holds the entry live: the plan is confirmed.
void confirm_spot_plan(TradeState& trade, const std::string& id);
// The entry is settled (its exits placed or refused, or it ended unfilled, or it was never sent):
// the plan goes and is no longer followed, or the one it replaced comes back as it was.
void drop_spot_plan(TradeState& trade, const std::string& id,
                    std::optional<ReplacedSpotPlan> restore = std::nullopt);
// This process stops following the plan and leaves it stored for the next resume.
void release_spot_plan(TradeState& trade, const std::string& id);
// The plans nobody follows, now marked as followed by the caller.
std::vector<std::pair<std::string, SpotExitPlan>> claim_spot_plans(TradeState& trade);

}  // namespace ht
