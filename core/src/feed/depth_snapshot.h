#pragma once

#include <string_view>

#include "base/result.h"
#include "book/local_book.h"

namespace boost::json {
class array;
}

namespace ht {

// The levels of a list of JSON rows: each row that is an array whose first two elements are
// strings holding numbers gives (first, second); every other row is skipped. Levels sent as
// JSON numbers are skipped, not converted.
Levels parse_levels(const boost::json::array& rows);

// Reads a REST depth snapshot reply into what the book loads. The id is lastUpdateId on spot and
// lastUpdateId - 1 on futures (0 stays 0), so one bridging test serves both markets. Fails with
// "missing lastUpdateId" unless lastUpdateId is a non-negative JSON integer; a missing or
// malformed "bids" or "asks" leaves that side empty.
Result<DepthSnapshot> depth_snapshot_from_body(std::string_view body, bool futures);

}  // namespace ht
