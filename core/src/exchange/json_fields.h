#pragma once

// Lenient readers of venue rows: the venues send numbers and times as JSON strings, and a member
// that is missing or of another type takes its default instead of failing the call.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace boost::json {
class value;
}

namespace ht {

// The member `key` of `row` when the row is an object that has it; nullptr otherwise.
const boost::json::value* json_member(const boost::json::value& row, std::string_view key);

// A decimal text as the venues write numbers: an optional sign, digits with an optional fraction
// and an optional exponent, or the words inf, infinity and nan in any letter case. A value beyond
// the range of a double reads as an infinity (or 0 when too small). Nothing else is accepted.
std::optional<double> parse_decimal_text(std::string_view text);

// The number a JSON string holds; 0 for anything else, a JSON number included.
double json_text_f64(const boost::json::value* v);

// A JSON number of any kind, or a JSON string holding a decimal number; nothing for anything
// else, a string that does not parse and a missing member included.
std::optional<double> json_number(const boost::json::value* v);

// json_number, 0 when there is none: how Binance spot replies are read.
double json_f64(const boost::json::value* v);

// A JSON integer that fits a signed 64-bit integer; 0 for anything else (a float, a text, an
// unsigned value above the signed range, a missing member).
std::int64_t json_i64(const boost::json::value* v);

// The text of a JSON string; empty for anything else.
std::string json_text(const boost::json::value* v);

// A JSON string whose whole text is a signed 64-bit decimal integer ("+5", "-12",
// "1700000000000"); 0 for anything else, a JSON number included.
std::int64_t json_text_i64(const boost::json::value* v);

}  // namespace ht
