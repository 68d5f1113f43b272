#include "book/number_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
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

// The text copied into a buffer of exactly its size, so that a read past its last byte is a read
// past the allocation, which the sanitizer build reports.
std::unique_ptr<char[]> exact_copy(const std::string& text) {
  auto copy = std::make_unique<char[]>(text.size());
  std::memcpy(copy.get(), text.data(), text.size());
  return copy;
}

// Digits are read eight at a time. Runs around that width and its multiples, in the integer part,
// the fraction and the exponent's mantissa, must read as the library reads them: at the very end
// of their buffer, where fewer than eight bytes remain, and inside a longer text that goes on
// after the number (a level's closing quote).
TEST(NumberText, DigitRunsOfEveryWidthReadAsTheLibraryReadsThem) {
  for (const std::string run : {"1234567", "12345678", "123456789", "1234567890123456",
                                "12345678901234567", "1234567890123456789", "12345678901234567890",
                                "00000000000000000001", "99999999999999999999"}) {
    for (const std::string& text : {run, "-" + run, "0." + run, run + ".25", "7." + run,
                                    run + "." + run, "." + run, run + "e-7", "9" + run + "e-20"}) {
      SCOPED_TRACE(text);
      const auto expected = library_reading(text);
      ASSERT_TRUE(expected);
      const auto copy = exact_copy(text);
      const auto value = parse_number_text(std::string_view(copy.get(), text.size()));
      EXPECT_EQ(value, expected);

      const std::string in_text = text + "\"],[\"";
      double read = 0;
      bool ok = false;
      const char* stop =
          read_number_prefix(in_text.data(), in_text.data() + in_text.size(), read, ok);
      EXPECT_EQ(stop - in_text.data(), static_cast<std::ptrdiff_t>(text.size()));
      EXPECT_TRUE(ok);
      EXPECT_EQ(read, *expected);
    }
  }
}

// The first byte that is no digit ends a run, be it just below '0', just above '9', a blank or a
// byte of a multi-byte character, wherever it falls among the eight read at once; no byte after
// it counts.
TEST(NumberText, ARunEndsAtTheFirstByteThatIsNoDigit) {
  struct Case {
    std::string text;
    std::size_t number_length;
  };
  // Octal escapes: 0x80, 0xFF, NUL and 0xBA, the lowest byte that carries into the next one when
  // eight are tested at once.
  const Case cases[] = {
      {"12345678/9", 8},    {"1234567:8", 7},    {"123 456", 3},
      {"1234567\t8", 7},    {"1.2345678\n9", 9}, {"12\20034", 2},
      {"1234\3775678", 4},  {"1\2722345678", 1}, {std::string("1234567890123456\0001", 18), 16},
      {"0.1234567e3x", 11}, {"/1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto copy = exact_copy(c.text);
    const char* last = copy.get() + c.text.size();
    double value = 0;
    bool ok = false;
    const char* stop = read_number_prefix(copy.get(), last, value, ok);
    EXPECT_EQ(stop - copy.get(), static_cast<std::ptrdiff_t>(c.number_length));
    EXPECT_EQ(ok, c.number_length != 0);
    if (ok) {
      EXPECT_EQ(value, library_reading(c.text.substr(0, c.number_length)));
    }
    // A number followed by anything is no number text.
    EXPECT_FALSE(parse_number_text(std::string_view(copy.get(), c.text.size())));
  }
}

// A run of any length may not reach beyond the range of a double.
TEST(NumberText, LongRunsBeyondTheRangeOfADoubleAreRefused) {
  EXPECT_FALSE(parse_number_text(std::string(309, '9')));
  EXPECT_FALSE(parse_number_text("1" + std::string(400, '0') + ".5"));
  EXPECT_EQ(parse_number_text(std::string(308, '9')), library_reading(std::string(308, '9')));
  EXPECT_EQ(parse_number_text("0." + std::string(320, '0') + "1"), 1e-321);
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
