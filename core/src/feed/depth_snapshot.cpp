/*
 * Turns order book rows and REST snapshot replies into price and quantity levels. One path walks a
 * list that Boost.JSON has already parsed; the other scans the reply text once, filling the two
 * sides as their members go by, and settles the id at the end. Both drop an unusable row and carry
 * on, but a syntax error in the text fails the whole reply. A reader serves one body and one read,
 * since its position in the text and the id it found are its state.
 */
#include "feed/depth_snapshot.h"

#include <boost/json.hpp>
#include <charconv>

#include "book/number_text.h"
#include "feed/json_scan.h"

namespace ht {

Levels parse_levels(const boost::json::array& rows) {
  Levels levels;
  levels.reserve(rows.size());
  for (const boost::json::value& row : rows) {
    const auto* cells = row.if_array();
    if (cells == nullptr || cells->size() < 2) continue;
    const auto* price_text = (*cells)[0].if_string();
    const auto* qty_text = (*cells)[1].if_string();
    if (price_text == nullptr || qty_text == nullptr) continue;
    const auto price = parse_number_text(*price_text);
    const auto qty = parse_number_text(*qty_text);
    if (price && qty) levels.push_back(Level{*price, *qty});
  }
  return levels;
}

namespace {

// Reads a snapshot reply in one pass over its text: a 1000-level reply holds some 4000 small
// values, and building a tree of them would cost more than everything else of the load. The
// rows follow parse_levels exactly.
class SnapshotReader : JsonScanner {
 public:
  explicit SnapshotReader(std::string_view body) : JsonScanner(body) {}

  Result<DepthSnapshot> read(bool futures) {
    DepthSnapshot snapshot;
    if (!document(snapshot)) return fail("reply is not JSON: " + error_message());
    if (!has_id_) return fail("missing lastUpdateId");
    // Futures turn 1001 into 1000 while spot keeps 1001. The id is unsigned, so the test for 0
    // keeps the subtraction from wrapping round to the largest value.
    snapshot.id = futures && id_ > 0 ? id_ - 1 : id_;
    return snapshot;
  }

 private:
  bool document(DepthSnapshot& snapshot) {
    skip_blanks();
    if (at_end()) return error("EOF while parsing a value");
    if (peek() != '{') {
      // Valid JSON that is no object, such as [], is still scanned to its end so that a syntax
      // error is reported first; it then fails for want of an id.
      if (!skip_value(0)) return false;
    } else {
      advance();
      skip_blanks();
      if (!take('}')) {
        while (true) {
          if (!member_name()) return false;
          if (!member(snapshot)) return false;
          skip_blanks();
          if (take('}')) break;
          if (!take(',')) {
            return error(at_end() ? "EOF while parsing an object" : "expected `,` or `}`");
          }
          skip_blanks();
        }
      }
    }
    skip_blanks();
    if (!at_end()) return error("trailing characters");
    return true;
  }

  bool member(DepthSnapshot& snapshot) {
    if (at_end()) return error("EOF while parsing a value");
    const std::string_view name = key();
    if (name == "lastUpdateId") {
      // When the member is repeated the last one counts, so a later null or string must also
      // cancel an id read earlier.
      has_id_ = false;
      if (peek() != '-' && !(peek() >= '0' && peek() <= '9')) return skip_value(1);
      Number token;
      if (!number(token)) return false;
      const char* last = token.text.data() + token.text.size();
      // from_chars takes no minus sign for an unsigned target and reports overflow, so -5 and 2^64
      // leave has_id_ false; 12.5 is turned down by integral. None of these is a syntax error, so
      // the scan goes on.
      const auto [ptr, ec] = std::from_chars(token.text.data(), last, id_);
      has_id_ = token.integral && ec == std::errc() && ptr == last;
      return true;
    }
    if (name == "bids" || name == "asks") {
      Levels& side = name == "bids" ? snapshot.bids : snapshot.asks;
      // A repeated side replaces the earlier one instead of adding to it.
      side.clear();
      if (peek() != '[') return skip_value(1);
      return rows(side);
    }
    return skip_value(1);
  }

  bool rows(Levels& out) {
    advance();
    skip_blanks();
    if (take(']')) return true;
    while (true) {
      if (!row(out)) return false;
      skip_blanks();
      if (take(']')) return true;
      if (!take(',')) return error(at_end() ? "EOF while parsing a list" : "expected `,` or `]`");
      skip_blanks();
    }
  }

  // One row: a level when it is an array whose first two elements are number strings.
  bool row(Levels& out) {
    if (at_end()) return error("EOF while parsing a value");
    // The depth given to skip_value is the number of containers already open: 1 in the reply
    // object, 2 in a side's list, 3 in a row.
    if (peek() != '[') return skip_value(2);
    advance();
    skip_blanks();
    if (take(']')) return true;
    Level level;
    bool numbers = true;
    std::size_t count = 0;
    while (true) {
      if (at_end()) return error("EOF while parsing a value");
      if (count < 2) {
        double& value = count == 0 ? level.price : level.qty;
        bool is_number = false;
        if (peek() == '"') {
          if (!number_string(value, is_number)) return false;
        } else if (!skip_value(3)) {
          return false;
        }
        numbers = numbers && is_number;
      } else if (!skip_value(3)) {
        return false;
      }
      ++count;
      skip_blanks();
      if (take(']')) break;
      if (!take(',')) return error(at_end() ? "EOF while parsing a list" : "expected `,` or `]`");
      skip_blanks();
    }
    // A row ["1.5"] holds only numbers but no quantity, hence the test of count. Cells after the
    // second are scanned but not used.
    if (count >= 2 && numbers) out.push_back(level);
    return true;
  }

  // The last "lastUpdateId" member, when it was a non-negative JSON integer.
  bool has_id_ = false;
  std::uint64_t id_ = 0;
};

}  // namespace

Result<DepthSnapshot> depth_snapshot_from_body(std::string_view body, bool futures) {
  return SnapshotReader(body).read(futures);
}

}  // namespace ht
