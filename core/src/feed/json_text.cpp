/*
 * Appends single JSON values to a text the caller owns, each function adding one complete value
 * and keeping no state between calls. Numbers pass through std::to_chars and a stack buffer, so
 * the locale plays no part. Commas, colons and brackets are left to the caller.
 */
#include "feed/json_text.h"

#include <charconv>
#include <cmath>

namespace ht::json_text {

void append_f64(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[400];  // the longest fixed form of a whole double has 309 digits and a sign
  if (value == std::trunc(value)) {
    // Whole numbers: plain digits, never an exponent, and ".0" so they read as floats.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    out.append(buffer, result.ptr);
    out += ".0";
    return;
  }
  // Without a format argument to_chars picks the shorter of the fixed and exponent forms: 0.25
  // stays 0.25, while 0.00001 becomes 1e-05.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void append_u64(std::string& out, std::uint64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void append_i64(std::string& out, std::int64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain_from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // As a signed char, a UTF-8 byte of 0x80 or more would be negative and pass for a control
    // character.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Flushes the plain run before the special byte: for a"b, the a goes out here, then the
    // escape, and the b after the loop.
    out.append(text, plain_from, i - plain_from);
    plain_from = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text, plain_from, text.size() - plain_from);
  out += '"';
}

}  // namespace ht::json_text
