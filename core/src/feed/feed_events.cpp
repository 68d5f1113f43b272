/*
 * Carries feed data towards the windows: it copies the shared book and takes footprint updates
 * under their locks, and passes finished payloads to the event bus. A sender calls next, emits the
 * result and then reports it with sent, which alone moves the cycle of whole and partial updates
 * on.
 */
#include "feed/feed_events.h"

#include <cstdio>

#include "app/app_handle.h"
#include "feed/feed_state.h"

namespace ht {

namespace {
constexpr std::size_t kFirstBuckets = 60;
constexpr std::size_t kLaterBuckets = 2;
constexpr unsigned kPartialRun = 19;  // partial updates between two whole ones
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

ClusterUpdates::Update ClusterUpdates::next(SharedAggregator& aggregator) const {
  // A whole update sets partial_run_ to 0, 19 partial ones raise it to 19, and the next is whole
  // again. An update not reported through sent leaves this choice unchanged.
  const bool whole = !primed_ || partial_run_ >= kPartialRun;
  std::lock_guard lock(aggregator.mutex);
  return {aggregator.aggregator.take_update(primed_ ? kLaterBuckets : kFirstBuckets, whole),
          !whole};
}

void ClusterUpdates::sent(const Update& update) {
  primed_ = true;
  partial_run_ = update.partial ? partial_run_ + 1 : 0;
}

void feed_log(std::string line) {
  line += '\n';
  std::fputs(line.c_str(), stderr);
}

}  // namespace ht
