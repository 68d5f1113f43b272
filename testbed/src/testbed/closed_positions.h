#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testbed/matching.h"

namespace ht::testbed {

// One position from its opening fill to the fill that closed it (or turned it round), as the
// venues' position histories list them.
struct ClosedPosition {
  std::string symbol;
  bool long_side = true;
  std::int64_t opened = 0;
  std::int64_t closed_at = 0;
  Fixed entry = 0;
  Fixed closed = 0;  // base units
  Fixed exit_value = 0;
  Fixed pnl = 0;   // realised, before fees
  Fixed fees = 0;  // of every fill of the position
};

// The closed positions of a derivatives account, in the order they closed.
std::vector<ClosedPosition> closed_positions(const Account& account);

}  // namespace ht::testbed
