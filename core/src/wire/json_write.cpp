/*
 * Turns values into compact JSON text, appended piece by piece to the one string a Writer owns.
 * Scalars, containers and keys all pass through separate(), where a single flag decides whether a
 * comma is due, so calls must come in document order, with a key before each object member.
 * Strings are escaped by append_quoted and floats laid out by format_float, both usable without a
 * Writer. generic() walks a Boost.JSON tree by calling these same methods, recursing once per
 * nesting level.
 */
#include "wire/json_write.h"

#include <algorithm>
#include <boost/json.hpp>
#include <charconv>
#include <cmath>

namespace ht::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence starting at text[i], or 0 when it is not valid.
std::size_t utf8_length(std::string_view text, std::size_t i) {
  // The cast matters: where char is signed, a byte such as 0xE2 would be negative and fail the
  // range tests below.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t n = 0;
  std::uint32_t cp = 0;
  // C0 and C1 could only start overlong two-byte forms, so the range begins at C2 and the later
  // overlong test needs no case for n == 2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    cp = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid; this test also keeps the loop from
  // reading past the view.
  if (i + n > text.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC, the
    // euro sign.
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are not valid UTF-8.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return n;
}

}  // namespace

std::string format_float(double value) {
  if (!std::isfinite(value)) return "null";
  std::string out;
  // signbit also catches negative zero, which a comparison with 0 would miss, so -0.0 is written
  // as "-0.0". With the sign gone, the digits taken below hold no minus.
  if (std::signbit(value)) {
    out += '-';
    value = -value;
  }
  if (value == 0) return out + "0.0";
  // Shortest round-trip digits and their decimal exponent, laid out as the reply form asks.
  char buf[64];
  // 1234.5 comes out as "1.2345e+03", which gives digits "12345", exponent 3 and point 4.
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const auto e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  const auto exp_text = sci.substr(e_at + 1);
  // from_chars accepts a minus but no plus, so "+03" has its sign skipped; otherwise the exponent
  // would stay 0.
  std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0),
                  exp_text.data() + exp_text.size(), exponent);
  const int n = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  // Whole number: zeros fill the gap between the digits and the point. 100 has digits "1" and
  // point 3, so two zeros are added, giving "100.0".
  if (point >= n && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    // The point falls inside the digits: "12345" with point 4 gives "1234.5".
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    // Small fractions: 0.00001 has point -4, so four zeros follow "0.". At 0.000001 the point is
    // -5 and the exponent form takes over.
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    // A lone digit gets no decimal point: 1e20 stays "1e20", while digits "15" with point -6 give
    // "1.5e-7".
    out += digits.front();
    if (n > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    char exp_buf[8];
    const auto e = std::to_chars(exp_buf, exp_buf + sizeof exp_buf, point - 1);
    out.append(exp_buf, e.ptr);
  }
  return out;
}

// Plain ASCII is copied byte by byte and longer sequences whole, once utf8_length has accepted
// them. The result can outgrow the reserved size, since one bad byte becomes three.
std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      out += text[i++];
      continue;
    }
    const std::size_t n = utf8_length(text, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Only the one bad byte is skipped, so the next is judged afresh: a text ending in E2 82
      // yields two replacement characters.
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  // Runs that need no escape are copied whole: the feeds write their symbols many times a second.
  std::size_t plain_from = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    // A valid multi-byte sequence joins the current run. An invalid byte falls through to the
    // switch and is replaced there.
    if (c >= 0x80) {
      if (const std::size_t n = utf8_length(text, i); n != 0) {
        i += n;
        continue;
      }
    }
    // The pending run has to go out before the escape that ends it, or the output would lose its
    // order.
    out.append(text, plain_from, i - plain_from);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c >= 0x80) {
          out += "\xEF\xBF\xBD";
        } else {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        }
    }
    plain_from = ++i;
  }
  out.append(text, plain_from, text.size() - plain_from);
  out += '"';
}

// Called before each value or key. One flag serves any depth: opening a container clears it, and
// closing one sets it, because the closed container is itself an element of whatever surrounds it.
void Writer::separate() {
  if (comma_) out_ += ',';
  comma_ = true;
}

void Writer::null() {
  separate();
  out_ += "null";
}

void Writer::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
}

void Writer::integer(std::int64_t value) {
  separate();
  // 20 characters are the most a 64-bit integer needs, sign included, so to_chars cannot run out
  // of room.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, res.ptr);
}

void Writer::unsigned_integer(std::uint64_t value) {
  separate();
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, res.ptr);
}

void Writer::number(double value) {
  separate();
  out_ += format_float(value);
}

void Writer::string(std::string_view value) {
  separate();
  append_quoted(out_, value);
}

void Writer::begin_object() {
  separate();
  out_ += '{';
  comma_ = false;
}

void Writer::end_object() {
  out_ += '}';
  comma_ = true;
}

void Writer::begin_array() {
  separate();
  out_ += '[';
  comma_ = false;
}

void Writer::end_array() {
  out_ += ']';
  comma_ = true;
}

void Writer::key(std::string_view name) {
  separate();
  append_quoted(out_, name);
  out_ += ':';
  // The value after the colon must not get a comma; its own separate() call then sets the flag
  // again for the next member.
  comma_ = false;
}

void Writer::generic(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null:
      null();
      break;
    case boost::json::kind::bool_:
      boolean(value.get_bool());
      break;
    case boost::json::kind::int64:
      integer(value.get_int64());
      break;
    case boost::json::kind::uint64:
      unsigned_integer(value.get_uint64());
      break;
    case boost::json::kind::double_:
      number(value.get_double());
      break;
    case boost::json::kind::string:
      string(value.get_string());
      break;
    case boost::json::kind::array:
      begin_array();
      for (const auto& element : value.get_array()) generic(element);
      end_array();
      break;
    case boost::json::kind::object: {
      const auto& object = value.get_object();
      // Boost.JSON objects keep insertion order, so the members are sorted here by key to make the
      // text independent of how the object was built. Pointers are sorted, so no value is copied
      // and the tree stays untouched.
      std::vector<const boost::json::key_value_pair*> members;
      members.reserve(object.size());
      for (const auto& member : object) members.push_back(&member);
      std::sort(members.begin(), members.end(),
                [](const auto* a, const auto* b) { return a->key() < b->key(); });
      begin_object();
      for (const auto* member : members) {
        key(member->key());
        generic(member->value());
      }
      end_object();
      break;
    }
  }
}

}  // namespace ht::json
