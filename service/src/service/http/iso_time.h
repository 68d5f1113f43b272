#pragma once

#include <cstdint>
#include <string>

namespace ht::service {

// A time in ms since the epoch as the web writes times: "2026-12-15T00:14:39.000Z" (UTC).
std::string iso_time(std::int64_t ms);

}  // namespace ht::service
