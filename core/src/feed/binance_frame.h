#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "book/local_book.h"

namespace ht {

// The fields of Binance's depth, trade, aggTrade and best-bid/offer events that the feed reads.
// Every field is optional: a member that is absent or null leaves it empty.
struct RawEvent {
  std::optional<std::string> e;   // event name
  std::optional<std::int64_t> E;  // event time, ms
  std::optional<std::uint64_t> U;
  std::optional<std::uint64_t> u;
  std::optional<std::uint64_t> pu;
  // The raw JSON text of the bid and ask levels, inside the decoded text (valid while it lives):
  // a depth frame's levels are read once, straight from the frame.
  std::optional<std::string_view> b;
  std::optional<std::string_view> a;
  std::optional<std::string> p;
  std::optional<std::string> q;
  std::optional<bool> m;
  std::optional<std::int64_t> T;  // trade time, ms
  std::optional<std::string> X;
};

// Decodes one websocket text of the combined stream and returns the event in its `data` member.
// Strict: one JSON value (an object with a `data` member, or an array of exactly one element),
// only blanks after it, no member given twice, every read member of its own JSON type. The
// event itself is an object, or an array of the twelve fields in declared order. An error
// names the problem and its line and column.
//
// With bids and asks set, the levels of "b" and "a" are read into them in the same walk, as
// read_depth_event_levels would read the raw texts (empty when the event has none): a feed then
// reads each depth frame once, into vectors it keeps.
Result<RawEvent> decode_frame(std::string_view text, Levels* bids = nullptr,
                              Levels* asks = nullptr);

}  // namespace ht
