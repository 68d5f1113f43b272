#include "book/number_text.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace ht {
namespace {

// Powers of ten that a double holds exactly.
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

constexpr std::uint64_t kIntegerPowers[] = {1,      10,      100,      1000,     10000,
                                            100000, 1000000, 10000000, 100000000};

static_assert(std::endian::native == std::endian::little,
              "digits are read eight at a time with the first one in the lowest byte");

// The eight bytes at p, or the bytes up to last followed by zero bytes (which are no digits):
// never a byte past last.
std::uint64_t eight_bytes(const char* p, const char* last) {
  std::uint64_t word = 0;
  if (last - p >= 8) {
    std::memcpy(&word, p, 8);
  } else if (p != last) {
    std::memcpy(&word, p, static_cast<std::size_t>(last - p));
  }
  return word;
}

// Digit values, one a byte with the most significant one in the lowest byte, as one number:
// neighbouring bytes are paired, then the pairs, then the fours.
std::uint64_t eight_digit_value(std::uint64_t digits) {
  digits = digits * 10 + (digits >> 8);
  constexpr std::uint64_t kPairs = 0x000000FF000000FF;
  return ((digits & kPairs) * (100 + (std::uint64_t{1000000} << 32)) +
          ((digits >> 16) & kPairs) * (1 + (std::uint64_t{10000} << 32))) >>
         32;
}

// The run of ASCII digits at p, eight bytes at a time: a byte by byte loop mispredicts the end of
// every run, and the runs of prices and quantities are short and of every length. Appends the
// run's digits to value (modulo 2^64, as a digit by digit reading would) and returns its end.
// Inlined into both of a number's runs: a call and its saved registers cost as much as the run.
[[gnu::always_inline]] inline const char* read_digit_run(const char* p, const char* last,
                                                         std::uint64_t& value) {
  while (true) {
    const std::uint64_t word = eight_bytes(p, last);
    // A byte below '0' sets its top bit in the difference, one above '9' in the sum. A borrow or
    // carry only leaves a byte that is no digit, so the first such byte is always found.
    const std::uint64_t less = word - 0x3030303030303030;
    const std::uint64_t more = word + 0x4646464646464646;
    const std::uint64_t stops = (less | more) & 0x8080808080808080;
    const int length = stops == 0 ? 8 : std::countr_zero(stops) / 8;
    if (length == 0) return p;
    // The run's digit values moved to the top bytes: the bytes after the run fall out, zeros
    // (leading zero digits) come in.
    value = value * kIntegerPowers[length] + eight_digit_value(less << (64 - 8 * length));
    p += length;
    if (length < 8) return p;
  }
}

}  // namespace

const char* read_number_prefix(const char* first, const char* last, double& value, bool& ok) {
  ok = false;
  const char* p = first;
  bool negative = false;
  if (p != last && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  const char* const body = p;

  // Up to 19 digits fit a 64-bit integer, which covers every price and quantity in practice.
  std::uint64_t mantissa = 0;
  p = read_digit_run(p, last, mantissa);
  std::ptrdiff_t digits = p - body;
  std::ptrdiff_t fraction_digits = 0;
  if (p != last && *p == '.') {
    const char* const fraction_start = ++p;
    p = read_digit_run(p, last, mantissa);
    fraction_digits = p - fraction_start;
    digits += fraction_digits;
  }
  if (digits == 0) return first;
  const char* number_end = p;
  long exponent = 0;
  if (p != last && (*p == 'e' || *p == 'E')) {
    const char* q = p + 1;
    bool exponent_negative = false;
    if (q != last && (*q == '+' || *q == '-')) exponent_negative = *q++ == '-';
    if (q != last && is_ascii_digit(*q)) {
      while (q != last && is_ascii_digit(*q)) {
        if (exponent < 100000) exponent = exponent * 10 + (*q - '0');
        ++q;
      }
      if (exponent_negative) exponent = -exponent;
      number_end = q;
    }
  }

  // Exact path: a mantissa of at most 2^53 and a power of ten that a double holds exactly give
  // the correctly rounded result with one multiplication or division.
  const long scale = exponent - fraction_digits;
  if (digits <= 19 && mantissa <= (std::uint64_t{1} << 53) && scale >= -22 && scale <= 22) {
    double result = static_cast<double>(mantissa);
    result = scale < 0 ? result / kExactPowers[-scale] : result * kExactPowers[scale];
    value = negative ? -result : result;
    ok = true;
    return number_end;
  }

  // Everything else goes through the library's correctly rounded reader.
  double result = 0;
  const auto [ptr, ec] = std::from_chars(body, number_end, result, std::chars_format::general);
  if (ec == std::errc() && ptr == number_end) {
    value = negative ? -result : result;
    ok = true;
  }
  return number_end;
}

std::optional<double> parse_number_text(std::string_view text) {
  const char* const last = text.data() + text.size();
  double value = 0;
  bool ok = false;
  if (read_number_prefix(text.data(), last, value, ok) != last || !ok) return std::nullopt;
  return value;
}

}  // namespace ht
