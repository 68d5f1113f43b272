#pragma once

// The strict reading and the writing of the trading files' JSON: typed values over the core's
// strict scanner, where a fraction or a negative number for an integer, a null for a number, an
// out-of-range value or trailing bytes are faults, and the number form the files are written in.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "feed/json_scan.h"
#include "wire/inputs.h"

namespace ht {

class FileJsonReader : public JsonScanner {
 public:
  using JsonScanner::JsonScanner;

  // The members of the object at the position: `member(key, key_position)` reads each value
  // (or skips it) and returns false on a fault.
  template <class Member>
  bool object(Member&& member) {
    skip_blanks();
    if (at_end()) return error("EOF while parsing a value");
    if (peek() != '{') return wrong_type("a map");
    advance();
    skip_blanks();
    if (take('}')) return true;
    while (true) {
      const char* key_at = position();
      if (!member_name()) return false;
      if (!member(key(), key_at)) return false;
      skip_blanks();
      if (take('}')) return true;
      if (!take(','))
        return error(at_end() ? "EOF while parsing an object" : "expected `,` or `}`");
      skip_blanks();
    }
  }

  // An object of known fields: `field(i)` reads the value of keys[i]; other keys are skipped
  // (their values at nesting `depth`), a known key given twice is a fault, and every field seen
  // is marked in `seen` (bit i).
  template <std::size_t N, class Field>
  bool fields(const std::string_view (&keys)[N], unsigned& seen, int depth, Field&& field) {
    return object([&](std::string_view key, const char* key_at) {
      for (std::size_t i = 0; i < N; ++i) {
        if (key != keys[i]) continue;
        if (seen & (1u << i)) return duplicate(key_at, key);
        seen |= 1u << i;
        return field(i);
      }
      return skip_value(depth);
    });
  }

  // A fault naming the first of the `required` fields that `seen` lacks; true when none does.
  template <std::size_t N>
  bool require(const std::string_view (&keys)[N], unsigned seen,
               std::initializer_list<std::size_t> required) {
    for (std::size_t i : required) {
      if (!(seen & (1u << i))) return missing(keys[i]);
    }
    return true;
  }

  // The elements of the array at the position, each read by `element()`.
  template <class Element>
  bool array(Element&& element) {
    skip_blanks();
    if (at_end()) return error("EOF while parsing a value");
    if (peek() != '[') return wrong_type("a sequence");
    advance();
    skip_blanks();
    if (take(']')) return true;
    while (true) {
      skip_blanks();
      if (!element()) return false;
      skip_blanks();
      if (take(']')) return true;
      if (!take(',')) return error(at_end() ? "EOF while parsing a list" : "expected `,` or `]`");
    }
  }

  // Any JSON number, integers widened.
  bool f64(double& out);
  // A whole number without fraction or exponent, 0 to the type's largest value.
  bool u64(std::uint64_t& out);
  bool u32(std::uint32_t& out);
  bool boolean(bool& out);
  bool text(std::string& out);
  // Consumes a null at the position and answers true; false (consuming nothing) for anything else.
  bool null_here();
  // Only white space may follow the document.
  bool finish();

  bool duplicate(const char* key_at, std::string_view name);
  bool missing(std::string_view name);

 private:
  // The number at the position, whose start is kept in `at`; a fault naming `expected` when
  // something else is there.
  bool number_at(Number& token, const char*& at, const char* expected);
};

// A float as the trading files write it: shortest round-trip digits with ".0" on whole numbers,
// null when not finite.
void append_file_number(std::string& out, double value);

// A take-profit list as the trading files hold it: an array of {"price","qty"} objects, both
// required.
void append_tp_legs(std::string& out, const std::vector<TpLegInput>& legs);
bool read_tp_legs(FileJsonReader& in, std::vector<TpLegInput>& legs);

// Replaces a trading file whole through "<stem>.tmp" beside it (see replace_file), creating a
// missing data folder first: a record written ahead of an order may be the first thing a fresh
// install saves. A failure is dropped: the caller's memory stays authoritative and its next save
// writes it whole.
void save_trading_file(const std::filesystem::path& path, const std::string& text);

// A trading file that did not read (`error`): moved aside to "<name>.bad" with one warning ending
// in `starting` (what the terminal starts with instead), so that what it held can still be read
// by hand instead of being overwritten by the next save.
void set_aside_malformed(const std::filesystem::path& path, const std::string& error,
                         std::string_view starting);

}  // namespace ht
