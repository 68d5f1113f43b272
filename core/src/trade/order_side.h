#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace ht {

inline constexpr std::string_view kBadSide = "side must be BUY or SELL";

// The side of an order or of the entry a protective edit belongs to, as the pages send it: "BUY"
// or "SELL" in any letter case, answered in capitals. Anything else fails with kBadSide before
// any request is built. Venues spell the side their own way, and a reading of "everything but
// buy is a sell" would turn a typo into a short.
Result<std::string> order_side(std::string_view side);

}  // namespace ht
