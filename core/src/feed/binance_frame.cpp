/*
 * Decodes one Binance stream frame into a RawEvent and, on request, its book levels into the
 * caller's lists. decode() clears those lists and starts the walk: frame() finds the event under
 * data or as the sole element of an array, event_object() or event_array() matches each value to a
 * field index, and field() parses it by that index. A step that fails records its error and
 * returns false, which is passed up until decode() turns it into a failed Result. The event's b
 * and a are views into the frame text, which must therefore outlive them.
 */
#include "feed/binance_frame.h"

#include <fmt/format.h>

#include <array>
#include <charconv>

#include "book/number_text.h"
#include "feed/json_scan.h"

namespace ht {
namespace {

// The members of an event, in the order of its array form: e E U u pu b a p q m T X.
constexpr std::size_t kFieldCount = 12;

// The index ties three places together: the bit in event_object's seen, the position in the array
// form and the case in field(). A change to one must be made in all of them. -1 marks a name whose
// value is skipped.
int field_index(std::string_view name) {
  if (name.size() == 1) {
    switch (name[0]) {
      case 'e':
        return 0;
      case 'E':
        return 1;
      case 'U':
        return 2;
      case 'u':
        return 3;
      case 'b':
        return 5;
      case 'a':
        return 6;
      case 'p':
        return 7;
      case 'q':
        return 8;
      case 'm':
        return 9;
      case 'T':
        return 10;
      case 'X':
        return 11;
      default:
        return -1;
    }
  }
  return name == "pu" ? 4 : -1;
}

class FrameDecoder : JsonScanner {
 public:
  FrameDecoder(std::string_view text, Levels* bids, Levels* asks)
      : JsonScanner(text), bids_(bids), asks_(asks) {}

  Result<RawEvent> decode() {
    RawEvent event;
    // Clearing first means that a frame with b or a missing or null leaves an empty list, not the
    // levels of an earlier frame. After a failure the lists can hold levels read before the error,
    // so they count only on success.
    if (bids_) bids_->clear();
    if (asks_) asks_->clear();
    if (!frame(event)) return fail(error_message());
    return event;
  }

 private:
  bool frame(RawEvent& event) {
    skip_blanks();
    if (at_end()) return error("EOF while parsing a value");
    if (peek() == '{') {
      if (!frame_object(event)) return false;
    } else if (peek() == '[') {
      if (!frame_array(event)) return false;
    } else {
      return wrong_type("struct RawFrame");
    }
    skip_blanks();
    // Anything but blanks after the frame fails the decode, although the event has been read by
    // then.
    if (!at_end()) return error("trailing characters");
    return true;
  }

  bool frame_object(RawEvent& event) {
    advance();
    bool seen_data = false;
    skip_blanks();
    if (!take('}')) {
      while (true) {
        const char* key_at = position();
        if (!member_name()) return false;
        if (key() == "data") {
          // The event is filled in place and not reset, so a second data member would mix two
          // events.
          if (seen_data) return error_at(key_at, "duplicate field `data`");
          seen_data = true;
          if (!event_value(event)) return false;
        } else if (!skip_value(1)) {
          return false;
        }
        skip_blanks();
        if (take('}')) break;
        if (!take(','))
          return error(at_end() ? "EOF while parsing an object" : "expected `,` or `}`");
        skip_blanks();
      }
    }
    if (!seen_data) return error("missing field `data`");
    return true;
  }

  bool frame_array(RawEvent& event) {
    advance();
    skip_blanks();
    if (take(']')) return error("invalid length 0, expected an array of 1 element");
    if (!event_value(event)) return false;
    // The event just read counts as the first element, so the error can give the array's full
    // length.
    std::size_t count = 1;
    if (!rest_of_array(count, 1)) return false;
    if (count != 1) {
      return error(fmt::format("invalid length {}, expected an array of 1 element", count));
    }
    return true;
  }

  bool event_value(RawEvent& event) {
    skip_blanks();
    if (at_end()) return error("EOF while parsing a value");
    if (peek() == '{') return event_object(event);
    if (peek() == '[') return event_array(event);
    return wrong_type("struct RawEvent");
  }

  bool event_object(RawEvent& event) {
    advance();
    unsigned seen = 0;
    skip_blanks();
    // An event with no members is accepted with its fields left empty; whether the needed ones are
    // present is for the caller to check.
    if (take('}')) return true;
    while (true) {
      const char* key_at = position();
      if (!member_name()) return false;
      const int index = field_index(key());
      if (index < 0) {
        if (!skip_value(2)) return false;
      } else {
        // A name's bit is set when it is first met, for instance bit 4 (value 16) for pu, so a
        // repeat is refused even if the first value was null.
        if (seen & (1u << index)) {
          return error_at(key_at, fmt::format("duplicate field `{}`", key()));
        }
        seen |= 1u << index;
        if (!field(event, index)) return false;
      }
      skip_blanks();
      if (take('}')) return true;
      if (!take(','))
        return error(at_end() ? "EOF while parsing an object" : "expected `,` or `}`");
      skip_blanks();
    }
  }

  bool event_array(RawEvent& event) {
    advance();
    std::size_t count = 0;
    skip_blanks();
    if (!take(']')) {
      while (true) {
        skip_blanks();
        // Elements past the twelfth are skipped but still counted, so the error names the array's
        // real length.
        if (count < kFieldCount) {
          if (!field(event, static_cast<int>(count))) return false;
        } else if (!skip_value(2)) {
          return false;
        }
        ++count;
        skip_blanks();
        if (take(']')) break;
        if (!take(',')) {
          return error(at_end() ? "EOF while parsing a list" : "expected `,` or `]`");
        }
      }
    }
    // Unlike the object form, the array form cannot leave a field out: its place must be held by
    // null.
    if (count != kFieldCount) {
      return error(fmt::format("invalid length {}, expected an array of 12 elements", count));
    }
    return true;
  }

  bool field(RawEvent& event, int index) {
    skip_blanks();
    // The readers called below look at the next character at once, so the end of the text must be
    // ruled out here.
    if (at_end()) return error("EOF while parsing a value");
    if (peek() == 'n') return literal("null");  // null leaves the field empty
    switch (index) {
      case 0:
        return text(event.e);
      case 1:
        return signed_integer(event.E);
      case 2:
        return unsigned_integer(event.U);
      case 3:
        return unsigned_integer(event.u);
      case 4:
        return unsigned_integer(event.pu);
      case 5:
        return raw(event.b, bids_);
      case 6:
        return raw(event.a, asks_);
      case 7:
        return text(event.p);
      case 8:
        return text(event.q);
      case 9:
        return boolean(event.m);
      case 10:
        return signed_integer(event.T);
      // This is index 11: both callers keep negative and larger indexes away.
      default:
        return text(event.X);
    }
  }

  bool text(std::optional<std::string>& out) {
    if (peek() != '"') return wrong_type("a string");
    std::string value;
    if (!string(&value)) return false;
    out = std::move(value);
    return true;
  }

  bool boolean(std::optional<bool>& out) {
    if (peek() == 't') {
      if (!literal("true")) return false;
      out = true;
      return true;
    }
    if (peek() == 'f') {
      if (!literal("false")) return false;
      out = false;
      return true;
    }
    return wrong_type("a boolean");
  }

  // A level list's raw text; with levels set, also its levels, read in the same walk when the
  // list has the venues' plain shape, and from the raw text otherwise.
  bool raw(std::optional<std::string_view>& out, Levels* levels) {
    const char* start = position();
    // A refusal by the row reader is not yet an error: skip_value then takes the value whatever
    // its shape. This needs the refusing reader to leave the position at the start of the value.
    const bool plain = levels ? read_string_rows(*levels) : skip_string_rows();
    if (!plain && !skip_value(2)) return false;
    // The view covers the whole value, outer brackets included, such as [["100.5","2"]].
    out.emplace(start, static_cast<std::size_t>(position() - start));
    if (levels && !plain) read_depth_event_levels(out, *levels);
    return true;
  }

  bool unsigned_integer(std::optional<std::uint64_t>& out) { return integer(out, "u64"); }

  bool signed_integer(std::optional<std::int64_t>& out) { return integer(out, "i64"); }

  template <class Int>
  bool integer(std::optional<Int>& out, const char* expected) {
    // A minus sign is let through for u64 as well, so -5 is refused by from_chars below as an
    // invalid value and not here as a wrong type.
    if (peek() != '-' && !is_ascii_digit(peek())) return wrong_type(expected);
    const char* start = position();
    Number token;
    if (!number(token)) return false;
    if (!token.integral) {
      return error_at(start, fmt::format("invalid type: floating point `{}`, expected {}",
                                         token.text, expected));
    }
    Int value = 0;
    const char* first = token.text.data();
    const char* last = first + token.text.size();
    const auto [ptr, ec] = std::from_chars(first, last, value);
    // from_chars reports a number out of range, such as 18446744073709551616 for u64, one more
    // than its maximum. The ptr test demands that the whole token was used.
    if (ec != std::errc() || ptr != last) {
      return error_at(
          start, fmt::format("invalid value: integer `{}`, expected {}", token.text, expected));
    }
    out = value;
    return true;
  }

  // Neither list is owned; with a null pointer only the raw text of that side is kept.
  Levels* bids_;
  Levels* asks_;
};

}  // namespace

Result<RawEvent> decode_frame(std::string_view text, Levels* bids, Levels* asks) {
  return FrameDecoder(text, bids, asks).decode();
}

}  // namespace ht
