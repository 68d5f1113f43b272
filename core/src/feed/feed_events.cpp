#include "feed/feed_events.h"

#include <cstdio>

#include "app/app_handle.h"
#include "feed/feed_state.h"

namespace ht {

namespace {
constexpr std::size_t kFirstBuckets = 60;
constexpr std::size_t kLaterBuckets = 2;
}  // namespace

Status emit_feed_event(AppHandle& app, std::string_view name, const std::string& payload) {
  return app.events().emit(name, payload);
}

std::optional<BookCopy> copy_loaded_book(SharedBook& book) {
  BookCopy copy;
  std::lock_guard lock(book.mutex);
  if (book.book.last_update_id == 0) return std::nullopt;
  copy.bids.reserve(book.book.bids.size());
  copy.asks.reserve(book.book.asks.size());
  book.book.bids.append_ascending(copy.bids);
  book.book.asks.append_ascending(copy.asks);
  copy.last_update_id = book.book.last_update_id;
  return copy;
}

std::vector<ClusterBucket> take_cluster_update(SharedAggregator& aggregator, bool first) {
  std::lock_guard lock(aggregator.mutex);
  return aggregator.aggregator.take_update(first ? kFirstBuckets : kLaterBuckets, first);
}

void feed_log(std::string line) {
  line += '\n';
  std::fputs(line.c_str(), stderr);
}

}  // namespace ht
