#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "book/local_book.h"
#include "cluster/aggregator.h"
#include "feed/feed_network.h"
#include "feed/stop_signal.h"

namespace boost::asio {
class io_context;
}

namespace ht {

// A feed's cluster aggregator as its tasks share it: each takes the mutex for one operation.
struct SharedAggregator {
  SharedAggregator(std::uint64_t tf_secs, double bin_size, std::size_t cap,
                   std::optional<std::filesystem::path> path)
      : aggregator(tf_secs, bin_size, cap, std::move(path)) {}

  std::mutex mutex;
  ClusterAggregator aggregator;
};

// One running market feed. The book and the aggregator are shared with the feed's task and any
// catch-up task; they live as long as any of them holds them. The registry keeps no handle of
// the task: the stop signal is the only way to end it.
struct FeedEntry {
  std::shared_ptr<StopSignal> stop;
  std::shared_ptr<SharedBook> book;
  std::shared_ptr<SharedAggregator> aggregator;
  std::uint32_t subscribers = 0;               // subscriptions not yet left
  boost::asio::io_context* context = nullptr;  // the market context its tasks run on
};

// The registry of running feeds by feed key, a managed state. The mutex is held for one map
// operation at a time and never across a network wait or an emission.
struct FeedState {
  std::mutex mutex;
  std::unordered_map<std::string, FeedEntry> feeds;
  // The origins and the clock of the feeds: loaded when the first feed starts (tests hand in
  // their own first).
  std::optional<FeedSettings> settings;
  // The clients of the running feeds, one set per market context: a feed's tasks and the
  // clients they wait on share its context, so that when the runtime drops its contexts one by
  // one, no task outlives the context of what it holds. The feeds and their short tasks hold
  // them, not the registry: sockets must go with the runtime they belong to, and the registry
  // outlives it.
  std::map<const boost::asio::io_context*, std::weak_ptr<const FeedNetwork>> networks;
};

}  // namespace ht
