#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Exact decimal amounts for the stand-ins' books: prices, quantities and balances in units of
// 1e-8, the finest step any venue here quotes. Doubles would turn 0.1 + 0.2 into a position
// that never closes.
namespace ht::testbed {

using Fixed = std::int64_t;
inline constexpr Fixed kOne = 100'000'000;

// A plain decimal ("42", "-0.5", "0.00000001"); no exponent, at most 8 decimals.
std::optional<Fixed> parse_fixed(std::string_view text);

// With exactly `decimals` places (0 to 8), cut towards zero beyond them.
std::string format_fixed(Fixed value, int decimals);

// The shortest form: trailing zeros and a trailing point dropped ("100", "0.1").
std::string format_trimmed(Fixed value);

// Sums of many amounts (a week's quote volume of a busy market passes 9.2e10 whole units) in 1e-8
// units with 128 bits, and their shortest form as format_trimmed writes it.
using WideFixed = __int128;
std::string format_trimmed_wide(WideFixed value);

// Products and quotients rounded half away from zero; the intermediate has 128 bits.
Fixed mul(Fixed a, Fixed b);
Fixed div(Fixed a, Fixed b);

// The number of decimals a step needs: 0.001 → 3, 1 → 0.
int decimals_of(Fixed step);

// Whether `value` is a whole multiple of `step` (a zero step allows anything).
bool on_step(Fixed value, Fixed step);

inline Fixed abs_fixed(Fixed v) { return v < 0 ? -v : v; }

}  // namespace ht::testbed
