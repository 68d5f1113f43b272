#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace ht {

// The exchange's clock minus the local clock at the midpoint of the request: server time minus
// the send time minus half the round trip (the half truncated toward zero). Positive when the
// exchange is ahead.
std::int64_t clock_offset_ms(std::int64_t server_time, std::int64_t sent_ms, std::int64_t head_ms);

// The "serverTime" member of a server-time reply: a JSON integer within the signed 64-bit range.
Result<std::int64_t> server_time_from_body(std::string_view body);

}  // namespace ht
