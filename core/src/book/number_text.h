#pragma once

#include <optional>
#include <string_view>

namespace ht {

// An ASCII digit, whatever the process's locale (std::isdigit reads it).
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Reads a decimal number text as the venues send prices and quantities ("7.6110", "-0.25",
// "1.5e-3"): an optional sign, digits with an optional fraction, an optional exponent. Nothing
// else is accepted (no blanks, no "inf" or "nan"), and a value beyond the range of a double is
// refused, so a book never receives a price that is not a finite number. The result is the
// correctly rounded double.
std::optional<double> parse_number_text(std::string_view text);

// The same reading of the longest number form at the start of [first, last): returns where the
// form ends (first when there is none) and sets ok and value. ok is false when the form reaches
// beyond the range of a double. Lets a caller read a number in place while scanning a text.
const char* read_number_prefix(const char* first, const char* last, double& value, bool& ok);

}  // namespace ht
