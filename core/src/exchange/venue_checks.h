#pragma once

// The checks every venue client makes of values that come from the pages before they reach a
// URL or a body, each failing with "<venue>: ..." and nothing sent.

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace ht {

// The longest symbol any venue client sends.
inline constexpr std::size_t kMaxVenueSymbolLength = 32;

// 1 to 32 upper-case letters and digits: "<venue>: a symbol is upper-case letters and digits
// only" otherwise.
Status check_venue_symbol(std::string_view venue, std::string_view symbol);

// "<venue>: <name> is not a finite number" for the first given value that is not finite: it
// would go out as a word the exchange cannot read.
Status check_finite(
    std::string_view venue,
    std::initializer_list<std::pair<std::string_view, std::optional<double>>> values);

// Whether `id` is 1 to `max_length` ASCII letters, digits and characters of `extra`.
bool id_in_charset(std::string_view id, std::size_t max_length, std::string_view extra);

// Whether `text` holds `lower_word` (lower case), ignoring ASCII letter case in `text`: how the
// venues' "nothing to close" answers are told apart.
bool contains_word(std::string_view text, std::string_view lower_word);

}  // namespace ht
