/*
 * Matches a side against the two known words and answers the known spelling, never the caller's
 * text.
 */
#include "trade/order_side.h"

namespace ht {
namespace {

// Only `text` is folded, so `upper` must already be in capitals.
bool ascii_equal_ignoring_case(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

}  // namespace

Result<std::string> order_side(std::string_view side) {
  for (std::string_view known : {"BUY", "SELL"}) {
    if (ascii_equal_ignoring_case(side, known)) return std::string(known);
  }
  return fail(std::string(kBadSide));
}

}  // namespace ht
