#include "exchange/wire_number.h"

#include <charconv>

namespace ht {

std::string wire_number(double value) {
  if (value == 0) return "0";
  // Fixed notation without a precision gives the shortest digits that round-trip.
  char buf[400];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

}  // namespace ht
