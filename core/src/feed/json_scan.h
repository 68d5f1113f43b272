#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "book/local_book.h"

namespace ht {

// A strict single-pass reader of JSON text (RFC 8259: no comments, no trailing commas, strings
// of well-formed UTF-8) for the hot paths that read venue messages without building a tree.
// Each reading step returns false on the first fault and keeps one error, whose text names the
// problem and, through error_message, its line and column.
class JsonScanner {
 public:
  struct Number {
    std::string_view text;
    bool integral = true;  // no fraction and no exponent
  };

  // Nesting deeper than this inside a skipped value is refused rather than followed.
  static constexpr int kMaxDepth = 128;

  explicit JsonScanner(std::string_view text);

  bool at_end() const { return p_ == end_; }
  char peek() const { return *p_; }  // only when not at_end()
  const char* position() const { return p_; }
  void advance() { ++p_; }  // only when not at_end()

  // Inlined everywhere: it runs between any two tokens, nearly always over no blank at all, and
  // a call costs more than that test.
  [[gnu::always_inline]] void skip_blanks() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\t' || *p_ == '\r')) ++p_;
  }

  bool take(char c) {
    if (p_ != end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }

  // Any value at the position, at the given nesting depth.
  bool skip_value(int depth);
  // The string at the position (on its opening quote); its unescaped text is appended to out
  // when out is set.
  bool string(std::string* out);
  bool number(Number& token);
  // A string at the position whose text is read as a decimal number (see parse_number_text);
  // is_number tells whether it was one. False only when the string itself is malformed.
  bool number_string(double& value, bool& is_number);
  bool literal(std::string_view word);
  // Skips the value at the position when it has the shape of a venue's level list, an array of
  // arrays of strings of printable ASCII without escapes, which needs none of the general
  // checks. Otherwise returns false and leaves the position where it was.
  bool skip_string_rows();
  // The same walk, reading the rows' levels into out as read_depth_event_levels reads a level
  // list's text; false (out empty, position kept) when the value is not of that shape.
  bool read_string_rows(Levels& out);
  // A member name and its colon; the name is then key().
  bool member_name();
  std::string_view key() const { return key_; }
  // After an array's element: any further elements, counted, and the closing bracket.
  bool rest_of_array(std::size_t& count, int depth);
  // Reports the value at the position as being of the wrong type, in the core's argument error
  // words: "invalid type: <found>, expected <expected>".
  bool wrong_type(const char* expected);

  bool error(std::string message) { return error_at(p_, std::move(message)); }
  bool error_at(const char* at, std::string message);
  // The kept error with its position: "<problem> at line <l> column <c>".
  std::string error_message() const;

 private:
  bool string_rows(Levels* out);
  bool escape(std::string* out);
  bool hex4(std::uint32_t& cp);

  const char* begin_;
  const char* p_;
  const char* end_;
  std::string_view key_;
  std::string key_text_;
  std::string error_;
  const char* error_at_ = nullptr;
};

}  // namespace ht
