/*
 * Scans JSON text in place with one forward-moving pointer, checking the syntax without building a
 * tree. Callers consume values in the order they stand in the text: they read names and the values
 * they need, and skip the rest. A syntax error stores its message and position and returns false,
 * which each caller passes straight up; the line and column are worked out only when the message
 * is asked for. The string row readers differ: on a shape they don't handle they go back to where
 * they began and set no error, leaving the caller free to read the value another way.
 */
#include "feed/json_scan.h"

#include <fmt/format.h>

#include <array>

#include "book/number_text.h"
#include "wire/json_text.h"
#include "wire/json_write.h"

namespace ht {
namespace {

// Bytes that stand for themselves inside a JSON string: printable ASCII but the quote and the
// backslash.
constexpr std::array<bool, 256> kPlainStringBytes = [] {
  // The table is indexed by byte value, so a char has to be cast to unsigned char first. Bytes
  // from 0x80 up stay false, which sends them to the UTF-8 check in string().
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The lead byte carries the top bits and each later byte six more: U+20AC becomes E2 82 AC.
// Surrogates must not come here; escape() has already joined or refused them.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The length of the well-formed UTF-8 sequence starting with a byte >= 0x80, or 0.
std::size_t utf8_length(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = p[0];
  std::size_t length = 0;
  // Only the second byte's range depends on the lead byte; later bytes are plain 80 to BF. E0 80
  // 80, for example, fails because E0 needs at least A0 next.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;   // no overlong forms
    if (c == 0xED) high = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // This must come before p[1] is read, since the text may end in the middle of a sequence.
  if (static_cast<std::size_t>(end - p) < length) return 0;
  if (p[1] < low || p[1] > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  }
  return length;
}

}  // namespace

JsonScanner::JsonScanner(std::string_view text)
    : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

// Continues an array whose previous element has just been consumed, adding each further element to
// the caller's count. A trailing comma, as in [1,], fails because skip_value meets the bracket
// where a value must start.
bool JsonScanner::rest_of_array(std::size_t& count, int depth) {
  while (true) {
    skip_blanks();
    if (take(']')) return true;
    if (!take(',')) return error(at_end() ? "EOF while parsing a list" : "expected `,` or `]`");
    skip_blanks();
    if (!skip_value(depth)) return false;
    ++count;
  }
}

// Builds the error for a well-formed value of the wrong kind; the result is false on every path.
// The caller must not be at the end of the text, as *p_ is read at once. Scalars are scanned so
// that the message can quote them, and a syntax error inside one is reported instead; maps and
// sequences are named by their first character alone.
bool JsonScanner::wrong_type(const char* expected) {
  const char* start = p_;
  std::string found;
  switch (*p_) {
    case '"': {
      std::string value;
      if (!string(&value)) return false;
      found = "string ";
      json::append_quoted(found, value);
      break;
    }
    case '{':
      found = "map";
      break;
    case '[':
      found = "sequence";
      break;
    case 't':
    case 'f': {
      const bool value = *p_ == 't';
      if (!literal(value ? "true" : "false")) return false;
      found = value ? "boolean `true`" : "boolean `false`";
      break;
    }
    case 'n':
      if (!literal("null")) return false;
      found = "null";
      break;
    default: {
      if (*p_ != '-' && !is_ascii_digit(*p_)) return error("expected value");
      Number token;
      if (!number(token)) return false;
      found = fmt::format("{} `{}`", token.integral ? "integer" : "floating point", token.text);
    }
  }
  // The scalar cases have moved p_ past the value, so the saved start is what makes the position
  // point at the value itself.
  return error_at(start, fmt::format("invalid type: {}, expected {}", found, expected));
}

bool JsonScanner::member_name() {
  // A name without escapes stays a view of the text.
  if (at_end()) return error("EOF while parsing an object");
  if (*p_ != '"') return error("key must be a string");
  const char* start = p_ + 1;
  const char* q = start;
  while (q != end_ && kPlainStringBytes[static_cast<unsigned char>(*q)]) ++q;
  if (q != end_ && *q == '"') {
    key_ = std::string_view(start, static_cast<std::size_t>(q - start));
    p_ = q + 1;
  } else {
    // p_ is still on the opening quote here, so string() reads the name again from its start. It
    // appends, hence the clear. key_ then views key_text_, so such a name holds only until the
    // next escaped name is read.
    key_text_.clear();
    if (!string(&key_text_)) return false;
    key_ = key_text_;
  }
  skip_blanks();
  if (!take(':')) return error(at_end() ? "EOF while parsing an object" : "expected `:`");
  skip_blanks();
  return true;
}

// Moves past one value of whatever kind, checking it fully. depth counts the containers already
// open, and the kMaxDepth limit bounds the recursion, so deeply nested input ends in an error and
// not in a stack overflow.
bool JsonScanner::skip_value(int depth) {
  skip_blanks();
  if (at_end()) return error("EOF while parsing a value");
  switch (*p_) {
    case '"':
      return string(nullptr);
    case '{':
      if (depth >= kMaxDepth) return error("recursion limit exceeded");
      ++p_;
      skip_blanks();
      if (take('}')) return true;
      while (true) {
        if (at_end()) return error("EOF while parsing an object");
        if (*p_ != '"') return error("key must be a string");
        if (!string(nullptr)) return false;
        skip_blanks();
        if (!take(':')) return error(at_end() ? "EOF while parsing an object" : "expected `:`");
        if (!skip_value(depth + 1)) return false;
        skip_blanks();
        if (take('}')) return true;
        if (!take(',')) {
          return error(at_end() ? "EOF while parsing an object" : "expected `,` or `}`");
        }
        skip_blanks();
      }
    case '[': {
      if (depth >= kMaxDepth) return error("recursion limit exceeded");
      ++p_;
      skip_blanks();
      if (take(']')) return true;
      if (!skip_value(depth + 1)) return false;
      // The count is needed only for the call; rest_of_array reads the elements after the first.
      std::size_t count = 1;
      return rest_of_array(count, depth + 1);
    }
    case 't':
      return literal("true");
    case 'f':
      return literal("false");
    case 'n':
      return literal("null");
    default: {
      if (*p_ != '-' && !is_ascii_digit(*p_)) return error("expected value");
      Number token;
      return number(token);
    }
  }
}

bool JsonScanner::number_string(double& value, bool& is_number) {
  // Venues send plain digits: read them in place and fall back to the full string reading only
  // for anything else.
  bool ok = false;
  // p_ must be on the opening quote. The fast path holds only when at least one character was read
  // and the closing quote follows directly, so "12abc" and "" go on to the full reading, which
  // starts again from the same quote.
  const char* stop = read_number_prefix(p_ + 1, end_, value, ok);
  if (ok && stop != p_ + 1 && stop != end_ && *stop == '"') {
    p_ = stop + 1;
    is_number = true;
    return true;
  }
  std::string text;
  if (!string(&text)) return false;
  const auto number = parse_number_text(text);
  is_number = number.has_value();
  if (number) value = *number;
  return true;
}

bool JsonScanner::skip_string_rows() { return string_rows(nullptr); }

// Fills out only on success: levels gathered before an unexpected shape are cleared, so a caller
// that falls back to another reading does not start with half a list.
bool JsonScanner::read_string_rows(Levels& out) {
  out.clear();
  if (string_rows(&out)) return true;
  out.clear();
  return false;
}

bool JsonScanner::string_rows(Levels* out) {
  const char* const start = p_;
  // Rewinds without setting an error, since a number cell or an escape may be valid JSON that this
  // fast path just doesn't take.
  const auto other_shape = [&] {
    p_ = start;
    return false;
  };
  if (!take('[')) return other_shape();
  skip_blanks();
  if (take(']')) return true;
  while (true) {
    if (!take('[')) return other_shape();
    skip_blanks();
    if (!take(']')) {
      // With out set, the row's first two strings are read as numbers in place; a row keeps its
      // level only when both are (as read_depth_event_levels reads a list).
      double price = 0;
      double qty = 0;
      int count = 0;
      bool numbers = true;
      while (true) {
        if (!take('"')) return other_shape();
        if (out != nullptr && count < 2) {
          double value = 0;
          bool ok = false;
          const char* stop = read_number_prefix(p_, end_, value, ok);
          // The number must end right at the closing quote. Once one cell fails, numbers stays
          // false for the row, so ["x","2"] is passed over but adds no level.
          numbers = numbers && ok && stop != p_ && stop != end_ && *stop == '"';
          (count == 0 ? price : qty) = value;
          // After a failed read p_ stays at the start of the cell, and the loop below steps over
          // its plain characters.
          if (numbers) p_ = stop;
        }
        while (p_ != end_ && kPlainStringBytes[static_cast<unsigned char>(*p_)]) ++p_;
        // An escape or a non-ASCII byte stops the loop above short of the quote, so such a cell
        // ends the fast path here.
        if (!take('"')) return other_shape();
        ++count;
        skip_blanks();
        if (take(']')) break;
        if (!take(',')) return other_shape();
        skip_blanks();
      }
      // The level is built from the two values in registers: a Level filled half by half in
      // memory and then copied whole would wait for both halves' stores.
      if (out != nullptr && count >= 2 && numbers) out->push_back(Level{price, qty});
    }
    skip_blanks();
    if (take(']')) return true;
    if (!take(',')) return other_shape();
    skip_blanks();
  }
}

bool JsonScanner::literal(std::string_view word) {
  // With too little text left, the remainder decides the message: "tr" is a cut-off true and
  // reports the end of the text, while "tx" could not become one.
  if (static_cast<std::size_t>(end_ - p_) < word.size()) {
    return error(std::string_view(p_, static_cast<std::size_t>(end_ - p_)) ==
                         word.substr(0, static_cast<std::size_t>(end_ - p_))
                     ? "EOF while parsing a value"
                     : "expected ident");
  }
  if (std::string_view(p_, word.size()) != word) return error("expected ident");
  p_ += word.size();
  return true;
}

// A JSON number: -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
bool JsonScanner::number(Number& token) {
  const char* start = p_;
  token.integral = true;
  take('-');
  // After a leading 0 no further digits are taken, so 01 yields the token 0 and leaves the 1 for
  // the caller to refuse as a separator.
  if (!take('0')) {
    if (at_end() || !is_ascii_digit(*p_)) return error("invalid number");
    while (!at_end() && is_ascii_digit(*p_)) ++p_;
  }
  if (take('.')) {
    // A fraction or an exponent makes the token non-integral even when its value is whole, so 1e3
    // and 5.0 do not count as integers.
    token.integral = false;
    if (at_end() || !is_ascii_digit(*p_)) return error("invalid number");
    while (!at_end() && is_ascii_digit(*p_)) ++p_;
  }
  if (!at_end() && (*p_ == 'e' || *p_ == 'E')) {
    token.integral = false;
    ++p_;
    if (!at_end() && (*p_ == '+' || *p_ == '-')) ++p_;
    if (at_end() || !is_ascii_digit(*p_)) return error("invalid number");
    while (!at_end() && is_ascii_digit(*p_)) ++p_;
  }
  token.text = std::string_view(start, static_cast<std::size_t>(p_ - start));
  return true;
}

// A JSON string at p_; its unescaped text is appended to out when out is set.
bool JsonScanner::string(std::string* out) {
  ++p_;
  // Marks the start of the run not yet copied to out. Ordinary and multi-byte characters only
  // lengthen the run, so text is appended in blocks at an escape or the closing quote.
  const char* plain = p_;
  while (true) {
    while (p_ != end_ && kPlainStringBytes[static_cast<unsigned char>(*p_)]) ++p_;
    if (at_end()) return error("EOF while parsing a string");
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      if (out) out->append(plain, p_);
      ++p_;
      return true;
    }
    if (c == '\\') {
      // The run must go out before escape() appends its own character, or the two would change
      // places.
      if (out) out->append(plain, p_);
      if (!escape(out)) return false;
      plain = p_;
    } else if (c < 0x20) {
      return error("control character (\\u0000-\\u001F) found while parsing a string");
    } else if (c >= 0x80) {
      const std::size_t length = utf8_length(reinterpret_cast<const unsigned char*>(p_),
                                             reinterpret_cast<const unsigned char*>(end_));
      if (length == 0) return error("invalid UTF-8 in string");
      p_ += length;
    } else {
      ++p_;
    }
  }
}

bool JsonScanner::escape(std::string* out) {
  ++p_;  // the backslash
  if (at_end()) return error("EOF while parsing a string");
  const char c = *p_++;
  char plain = 0;
  switch (c) {
    case '"':
      plain = '"';
      break;
    case '\\':
      plain = '\\';
      break;
    case '/':
      plain = '/';
      break;
    case 'b':
      plain = '\b';
      break;
    case 'f':
      plain = '\f';
      break;
    case 'n':
      plain = '\n';
      break;
    case 'r':
      plain = '\r';
      break;
    case 't':
      plain = '\t';
      break;
    case 'u': {
      // hex4 shifts its digits into cp, so it has to start at 0.
      std::uint32_t cp = 0;
      if (!hex4(cp)) return false;
      if (cp >= 0xDC00 && cp <= 0xDFFF) return error("lone trailing surrogate in hex escape");
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (!(take('\\') && take('u'))) return error("lone leading surrogate in hex escape");
        std::uint32_t low = 0;
        if (!hex4(low)) return false;
        if (low < 0xDC00 || low > 0xDFFF) return error("lone leading surrogate in hex escape");
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      }
      if (out) append_utf8(*out, cp);
      return true;
    }
    default:
      // Steps back so that p_ is on the unknown character when the error is raised.
      --p_;
      return error("invalid escape");
  }
  if (out) *out += plain;
  return true;
}

bool JsonScanner::hex4(std::uint32_t& cp) {
  for (int i = 0; i < 4; ++i) {
    if (at_end()) return error("EOF while parsing a string");
    const int digit = hex_value(*p_);
    if (digit < 0) return error("invalid escape");
    cp = cp * 16 + static_cast<std::uint32_t>(digit);
    ++p_;
  }
  return true;
}

// Returns false so that a failing method can store its error and leave in one statement.
bool JsonScanner::error_at(const char* at, std::string message) {
  error_ = std::move(message);
  error_at_ = at;
  return false;
}

// Meaningful only after a failure has set error_at_. Lines are counted by rescanning the text from
// its start, which costs nothing while scans succeed.
std::string JsonScanner::error_message() const {
  std::size_t line = 1;
  const char* line_start = begin_;
  for (const char* c = begin_; c < error_at_; ++c) {
    if (*c == '\n') {
      ++line;
      line_start = c + 1;
    }
  }
  const auto column = static_cast<std::size_t>(error_at_ - line_start) + 1;
  return fmt::format("{} at line {} column {}", error_, line, column);
}

}  // namespace ht
