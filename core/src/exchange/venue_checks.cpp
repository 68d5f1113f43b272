/*
 * Validates symbols, numbers and ids before they go into a venue request, and searches a text for
 * a word. The functions are independent of each other and keep no state. Letters and digits are
 * tested against ASCII ranges directly, so the C locale has no influence.
 */
#include "exchange/venue_checks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace ht {

Status check_venue_symbol(std::string_view venue, std::string_view symbol) {
  const bool valid = !symbol.empty() && symbol.size() <= kMaxVenueSymbolLength &&
                     std::all_of(symbol.begin(), symbol.end(), [](char c) {
                       return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                     });
  if (!valid) return fail(fmt::format("{}: a symbol is upper-case letters and digits only", venue));
  return ok_status();
}

Status check_finite(
    std::string_view venue,
    std::initializer_list<std::pair<std::string_view, std::optional<double>>> values) {
  for (const auto& [name, value] : values) {
    // An absent value passes, so a caller can list its optional fields without testing them first.
    if (value && !std::isfinite(*value)) {
      return fail(fmt::format("{}: {} is not a finite number", venue, name));
    }
  }
  return ok_status();
}

bool id_in_charset(std::string_view id, std::size_t max_length, std::string_view extra) {
  return !id.empty() && id.size() <= max_length && std::all_of(id.begin(), id.end(), [&](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           extra.find(c) != std::string_view::npos;
  });
}

bool contains_word(std::string_view text, std::string_view lower_word) {
  std::string lower(text);
  // Only the text is folded, so a word holding an upper-case letter is never found.
  for (auto& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower.find(lower_word) != std::string::npos;
}

}  // namespace ht
