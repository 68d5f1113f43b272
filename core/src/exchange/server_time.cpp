/*
 * Reads the exchange's time from a reply and works out how far it is from the local clock.
 */
#include "exchange/server_time.h"

#include <boost/json.hpp>

namespace ht {

std::int64_t clock_offset_ms(std::int64_t server_time, std::int64_t sent_ms, std::int64_t head_ms) {
  // Sent at 1000, answered at 1101, server time 1500: half the trip is 50, so the offset is 450.
  return server_time - sent_ms - (head_ms - sent_ms) / 2;
}

Result<std::int64_t> server_time_from_body(std::string_view body) {
  boost::system::error_code ec;
  const boost::json::value reply = boost::json::parse(body, ec);
  if (ec) return fail("reply is not JSON: " + ec.message());
  const auto* object = reply.if_object();
  const auto* time = object ? object->if_contains("serverTime") : nullptr;
  if (time == nullptr) return fail("missing serverTime");
  if (!time->is_int64()) return fail("serverTime is not a whole number of milliseconds");
  return time->get_int64();
}

}  // namespace ht
