/*
 * Turns members of venue replies into plain C++ values. A caller looks a member up with
 * json_member and hands the pointer, null or not, to a reader that tests the stored kind before it
 * touches the value. Text bound for a double goes through parse_decimal_text: the sign comes off
 * first, then the special words are tried, then decimal_form checks the shape before
 * std::from_chars converts it. magnitude is consulted just when from_chars reports a value out of
 * range. The functions share no state.
 */
#include "exchange/json_fields.h"

#include <boost/json/value.hpp>
#include <charconv>
#include <limits>

namespace ht {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only `text` is folded to lower case, so `lower` must already be lower case or nothing in
// capitals can match.
bool same_word(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// The decimal exponent of the leading significant digit of a checked decimal text without sign:
// positive when the value is at least 1. Decides whether a value out of range is huge or tiny.
long long magnitude(std::string_view body) {
  const auto e_at = body.find_first_of("eE");
  const std::string_view mantissa = body.substr(0, e_at);
  long long exponent = 0;
  if (e_at != std::string_view::npos) {
    std::string_view exp_text = body.substr(e_at + 1);
    // from_chars accepts a leading minus but not a plus, so the plus of "1e+400" has to go first.
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    const auto [ptr, ec] =
        std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    if (ec == std::errc::result_out_of_range) {
      exponent = exp_text.front() == '-' ? std::numeric_limits<int>::min()
                                         : std::numeric_limits<int>::max();
    }
  }
  const auto point = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, point);
  const auto first = whole.find_first_not_of('0');
  if (first != std::string_view::npos) {
    // Leading zeros do not count: "0123.4e2" has three significant whole digits, so 3 + 2 gives 5.
    return static_cast<long long>(whole.size() - first) + exponent;
  }
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view{} : mantissa.substr(point + 1);
  const auto lead = fraction.find_first_not_of('0');
  // Zeros after the point push the value down: "0.001" gives -2, and "0.001e400" gives 398, which
  // is huge despite its small mantissa.
  return -static_cast<long long>(lead == std::string_view::npos ? 0 : lead) + exponent;
}

// digits ['.' digits] [('e'|'E') ['+'|'-'] digits], with at least one digit before the exponent.
bool decimal_form(std::string_view s) {
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  // "5." and ".5" pass, while "." and "e5" stop here for lack of a digit.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    if (i == start) return false;
  }
  return i == s.size();
}

}  // namespace

const boost::json::value* json_member(const boost::json::value& row, std::string_view key) {
  const auto* object = row.if_object();
  if (object == nullptr) return nullptr;
  return object->if_contains(key);
}

std::optional<double> parse_decimal_text(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  double value = 0;
  if (same_word(text, "inf") || same_word(text, "infinity")) {
    value = std::numeric_limits<double>::infinity();
  } else if (same_word(text, "nan")) {
    value = std::numeric_limits<double>::quiet_NaN();
  } else {
    // The sign is already gone, so this check also refuses a second one: from_chars alone would
    // accept the rest of "+-5".
    if (!decimal_form(text)) return std::nullopt;
    const auto [ptr, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
      // from_chars does not say which end of the range was missed and leaves `value` unset:
      // "1e999" becomes infinity and "1e-999" becomes 0.
      value = magnitude(text) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc() || ptr != text.data() + text.size()) {
      return std::nullopt;
    }
  }
  return negative ? -value : value;
}

double json_text_f64(const boost::json::value* v) {
  if (v == nullptr || !v->is_string()) return 0;
  // Only text that does not parse falls back to 0; "nan" and "inf" come through as such, and
  // callers must be ready for them.
  return parse_decimal_text(v->get_string()).value_or(0);
}

std::optional<double> json_number(const boost::json::value* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_double()) return v->get_double();
  // Integers beyond 2^53 may be rounded here, since a double cannot hold each of them exactly.
  if (v->is_int64()) return static_cast<double>(v->get_int64());
  if (v->is_uint64()) return static_cast<double>(v->get_uint64());
  if (v->is_string()) return parse_decimal_text(v->get_string());
  return std::nullopt;
}

double json_f64(const boost::json::value* v) { return json_number(v).value_or(0); }

std::int64_t json_i64(const boost::json::value* v) {
  // The test is on the stored kind, not the amount: a value held as unsigned reads as 0 even when
  // it is small.
  if (v == nullptr || !v->is_int64()) return 0;
  return v->get_int64();
}

std::string json_text(const boost::json::value* v) {
  if (v == nullptr || !v->is_string()) return {};
  return std::string(v->get_string());
}

std::int64_t json_text_i64(const boost::json::value* v) {
  if (v == nullptr || !v->is_string()) return 0;
  std::string_view text = v->get_string();
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  // One sign at most: after "+" only digits may follow.
  if (text.empty() || !(is_digit(text.front()) || (!plus && text.front() == '-'))) return 0;
  std::int64_t out = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // Trailing characters and overflow both give 0, so "12x" and "1.5" cannot be told apart from a
  // real "0".
  if (ec != std::errc() || ptr != text.data() + text.size()) return 0;
  return out;
}

}  // namespace ht
