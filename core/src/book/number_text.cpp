#include "book/number_text.h"

#include <charconv>
#include <cstdint>
#include <system_error>

namespace ht {
namespace {

// Powers of ten that a double holds exactly.
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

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
  const char* const int_start = p;
  while (p != last && is_ascii_digit(*p))
    mantissa = mantissa * 10 + static_cast<unsigned>(*p++ - '0');
  std::ptrdiff_t digits = p - int_start;
  std::ptrdiff_t fraction_digits = 0;
  if (p != last && *p == '.') {
    const char* const fraction_start = ++p;
    while (p != last && is_ascii_digit(*p)) {
      mantissa = mantissa * 10 + static_cast<unsigned>(*p++ - '0');
    }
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
