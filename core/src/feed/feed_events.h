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

// A feed connection's footprint updates. The first carries the newest 60 buckets whole; after it
// an update carries only the bins that traded since the one before, in the newest 2 buckets
// (a bucket's bins only ever grow, so the page merges them into the buckets it holds), and every
// 20th the newest 2 whole again: a window whose listener came after the first update, or after a
// joining window's whole catch-up, holds whole buckets again within about a second.
class ClusterUpdates {
 public:
  struct Update {
    std::vector<ClusterBucket> buckets;  // none when nothing traded in the newest 2
    bool partial = false;
  };

  // The next update, taken in one hold of the aggregator's lock.
  Update next(SharedAggregator& aggregator) const;
  // The update went out.
  void sent(const Update& update);
  bool primed() const { return primed_; }

 private:
  bool primed_ = false;
  unsigned partial_run_ = 0;
};

// One diagnostic line of a feed on standard error, written at once so that the lines of
// feeds on other threads never interleave with it. `line` has no line break; one is added.
void feed_log(std::string line);

}  // namespace ht
