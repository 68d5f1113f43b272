#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "book/local_book.h"
#include "cluster/aggregator.h"

namespace ht {

class AppHandle;
struct SharedAggregator;

// The five events of the feeds.
namespace feed_event {
inline constexpr std::string_view book_snapshot = "bookSnapshot";
inline constexpr std::string_view book_delta = "bookDelta";
inline constexpr std::string_view tape_trade = "tapeTrade";
inline constexpr std::string_view cluster_update = "clusterUpdate";
inline constexpr std::string_view feed_health = "feedHealth";
}  // namespace feed_event

// The one way a feed's payload (written by the payload writers of feed/payloads.h) reaches
// every window: the application's event bus. Fails only on an event name the bus refuses.
Status emit_feed_event(AppHandle& app, std::string_view name, const std::string& payload);

// Every level of a book, each side in ascending price order, with its last_update_id, copied in
// one hold of the book's lock.
struct BookCopy {
  Levels bids;
  Levels asks;
  std::uint64_t last_update_id = 0;
};

// The book's levels once it holds a snapshot (last_update_id not 0); nothing before.
std::optional<BookCopy> copy_loaded_book(SharedBook& book);

// A feed loop's next footprint buckets, taken in one hold of the aggregator's lock: the newest
// 60 whole on a connection's first update; after it only the bins that traded since the last
// update, in the newest 2. A bucket's bins only ever grow, so the page merges such a partial
// update into the buckets it holds, and a window that joins later gets the whole buckets from
// the catch-up.
std::vector<ClusterBucket> take_cluster_update(SharedAggregator& aggregator, bool first);

// One diagnostic line of a feed on standard error, written at once so that the lines of
// feeds on other threads never interleave with it. `line` has no line break; one is added.
void feed_log(std::string line);

}  // namespace ht
