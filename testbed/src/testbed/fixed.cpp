#include "testbed/fixed.h"

#include <charconv>

namespace ht::testbed {

std::optional<Fixed> parse_fixed(std::string_view text) {
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  const auto point = text.find('.');
  const auto whole = text.substr(0, point);
  const auto frac = point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  if (whole.empty() && frac.empty()) return std::nullopt;
  if (point != std::string_view::npos && frac.empty()) return std::nullopt;
  if (frac.size() > 8 || whole.size() > 10) return std::nullopt;
  Fixed units = 0;
  for (char c : whole) {
    if (c < '0' || c > '9') return std::nullopt;
    units = units * 10 + (c - '0');
  }
  Fixed fraction = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    const char c = i < frac.size() ? frac[i] : '0';
    if (c < '0' || c > '9') return std::nullopt;
    fraction = fraction * 10 + (c - '0');
  }
  const Fixed value = units * kOne + fraction;
  return negative ? -value : value;
}

std::string format_fixed(Fixed value, int decimals) {
  if (decimals < 0) decimals = 0;
  if (decimals > 8) decimals = 8;
  const bool negative = value < 0;
  const auto magnitude = static_cast<std::uint64_t>(negative ? -value : value);
  const auto whole = magnitude / kOne;
  auto fraction = magnitude % kOne;
  for (int i = decimals; i < 8; ++i) fraction /= 10;
  char buf[48];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, whole);
  std::string out;
  if (negative && (whole != 0 || fraction != 0)) out += '-';
  out.append(buf, end);
  if (decimals > 0) {
    char digits[8];
    for (int i = decimals - 1; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    out += '.';
    out.append(digits, static_cast<std::size_t>(decimals));
  }
  return out;
}

std::string format_trimmed(Fixed value) {
  auto text = format_fixed(value, 8);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

std::string format_trimmed_wide(WideFixed value) {
  const bool negative = value < 0;
  auto magnitude =
      negative ? -static_cast<unsigned __int128>(value) : static_cast<unsigned __int128>(value);
  auto fraction = static_cast<std::uint64_t>(magnitude % kOne);
  auto whole = magnitude / kOne;
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(whole % 10)));
    whole /= 10;
  } while (whole != 0);
  std::string out = negative && magnitude != 0 ? "-" + digits : digits;
  if (fraction != 0) {
    std::string tail(8, '0');
    for (int i = 7; i >= 0; --i, fraction /= 10) tail[i] = static_cast<char>('0' + fraction % 10);
    while (tail.back() == '0') tail.pop_back();
    out += '.' + tail;
  }
  return out;
}

namespace {

Fixed round_div(__int128 n, __int128 d) {
  const bool negative = (n < 0) != (d < 0);
  if (n < 0) n = -n;
  if (d < 0) d = -d;
  const __int128 q = (n + d / 2) / d;
  return static_cast<Fixed>(negative ? -q : q);
}

}  // namespace

Fixed mul(Fixed a, Fixed b) { return round_div(static_cast<__int128>(a) * b, kOne); }

Fixed div(Fixed a, Fixed b) {
  if (b == 0) return 0;
  return round_div(static_cast<__int128>(a) * kOne, b);
}

int decimals_of(Fixed step) {
  int decimals = 8;
  while (decimals > 0 && step % 10 == 0 && step != 0) {
    step /= 10;
    --decimals;
  }
  return decimals;
}

bool on_step(Fixed value, Fixed step) { return step <= 0 || value % step == 0; }

}  // namespace ht::testbed
