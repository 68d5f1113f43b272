#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

// The decisions of the service's position guard, free of any exchange traffic: the trail it
// carries on once a terminal's lease has run out (the same rules as the pages' `decideTrail`,
// checked against one shared table of cases) and the Position Manager's break-even, R-step trail
// and take-profit ladder.

namespace ht::service::guard {

struct Leg {
  double price = 0;
  double qty = 0;
};

struct TrailRecord {
  std::string side;  // "BUY" or "SELL"
  double entry = 0;
  std::optional<double> sl_gap;
  std::vector<std::optional<double>> tp_gaps;
  double tick = 0;
};

struct VenuePosition {
  double amt = 0;  // signed
  double entry = 0;
  double mark = 0;
};

struct DropTrail {};
struct MoveTrail {
  std::optional<double> sl;  // none when no stop rests
  std::vector<Leg> legs;
  std::vector<std::optional<double>> tp_gaps;
};
// Nothing to change, the position the trail was made for is gone, or where the orders go.
using TrailDecision = std::variant<std::monostate, DropTrail, MoveTrail>;

TrailDecision decide_trail(const TrailRecord& record, const VenuePosition& position,
                           std::optional<double> stop, const std::vector<Leg>& resting_legs);

struct LadderRung {
  double r = 0;
  double w = 0;
};

struct ManagedRecord {
  std::string side;  // of the position when it was handed over
  double entry = 0;
  double initial_stop = 0;  // one R is its distance from the entry
  double be_at_r = 0;
  double trail_step_r = 0;
  bool be_done = false;
  double trailed_to_r = 0;
};

// Where the Position Manager wants the stop at `price`, and the progress that goes with it; none
// when the resting stop stays. The stop only tightens: a level the resting stop already passed
// only records the progress.
struct ManageStep {
  std::optional<double> stop;
  bool be_done = false;
  double trailed_to_r = 0;
};
std::optional<ManageStep> decide_manage(const ManagedRecord& record, double price,
                                        double resting_stop);

// The ladder's take-profit prices, `r` times `one_r` beyond the current stop, with each rung's
// share of `amount` floored to the step; rungs whose share floors to nothing are left out.
std::vector<Leg> ladder_legs(const std::string& side, double stop, double one_r,
                             const std::vector<LadderRung>& ladder, double amount, double step);

}  // namespace ht::service::guard
