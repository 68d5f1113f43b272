#pragma once

#include <cmath>
#include <optional>

namespace ht::service {

// The R multiple of an exit: its move from the entry in the position's direction (+1 long, -1
// short), in units of the distance from the entry to the position's first stop; none without a
// stop at a distance. The pages measure a close the same way (ui/packages/sim rMultiple).
inline std::optional<double> r_multiple(double direction, double entry,
                                        std::optional<double> initial_stop, double exit) {
  if (!initial_stop) return std::nullopt;
  const double risk = std::abs(entry - *initial_stop);
  if (!(risk > 0)) return std::nullopt;
  return (exit - entry) * direction / risk;
}

}  // namespace ht::service
