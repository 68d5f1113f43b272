/*
 * Writes whole seconds as a UTC date and the remainder as three digits: 1500 becomes
 * "1970-01-01T00:00:01.500Z".
 */
#include "service/http/iso_time.h"

#include <fmt/format.h>

#include <ctime>

namespace ht::service {

std::string iso_time(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm t{};
  gmtime_r(&seconds, &t);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", t.tm_year + 1900, t.tm_mon + 1,
                     t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, ms % 1000);
}

}  // namespace ht::service
