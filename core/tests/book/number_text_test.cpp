#include "book/number_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "../feed/recorded_frames.h"

namespace ht::number_text_test {
namespace {

std::optional<double> library_reading(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

TEST(NumberText, AcceptsDecimalLiteralsOnly) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"7.6110", 7.611},
      {"0.00000637", 0.00000637},
      {"100", 100.0},
      {"-0.25", -0.25},
      {"+2", 2.0},
      {"1e3", 1000.0},
      {"2.5E-1", 0.25},
      {".5", 0.5},
      {"5.", 5.0},
      {"0", 0.0},
      {"-0", -0.0},
      {"000123.4500", 123.45},
      {"9007199254740993", 9007199254740992.0},  // 2^53 + 1 rounds to even
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"1e-320", 1e-320},
      {"", std::nullopt},
      {"-", std::nullopt},
      {".", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"e5", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1,5", std::nullopt},
      {"0x10", std::nullopt},
      {"nan", std::nullopt},
      {"inf", std::nullopt},
      {"infinity", std::nullopt},
      {"1e400", std::nullopt},
      {"--1", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto value = parse_number_text(c.text);
    EXPECT_EQ(value, c.value) << c.text;
    if (value && c.value) {
      EXPECT_EQ(std::signbit(*value), std::signbit(*c.value)) << c.text;
    }
  }
}

// The exact shortcut must round as the library's reader does, on every price and quantity the
// venues actually sent.
TEST(NumberText, AgreesWithTheLibraryOnEveryRecordedNumber) {
  for (const char* name : {"BINANCE_FUTURES.http.0.0", "BINANCE_FUTURES.ws.1.0", "BINANCE.http.0.0",
                           "BINANCE.ws.1.0", "OKX.ws.1.0", "BITGET.ws.1.0"}) {
    const auto lines = recorded::lines_of(name);
    ASSERT_FALSE(lines.empty()) << name << " not found in " << recorded::dir();
    for (const std::string& line : lines) {
      // Every quoted text of the line that the library reads as a number.
      for (std::size_t open = line.find('"'); open != std::string::npos;) {
        const std::size_t close = line.find('"', open + 1);
        if (close == std::string::npos) break;
        const std::string_view text(line.data() + open + 1, close - open - 1);
        const bool decimal =
            !text.empty() && text.find_first_not_of("0123456789.eE+-") == std::string_view::npos;
        if (const auto expected = library_reading(text); decimal && expected) {
          EXPECT_EQ(parse_number_text(text), expected) << text;
        }
        open = line.find('"', close + 1);
      }
    }
  }
}

}  // namespace
}  // namespace ht::number_text_test
