#include "ipc/feed.h"

#include "feed/registry.h"

namespace ht::ipc {

Status subscribe_symbol(AppHandle& app, FeedState& feeds, std::string symbol,
                        std::optional<std::string> venue, std::optional<double> cluster_bin_size,
                        std::optional<std::uint64_t> /*cluster_tf_seconds*/) {
  return subscribe_feed(app, feeds, symbol, venue, cluster_bin_size);
}

void unsubscribe_symbol(FeedState& feeds, std::string symbol, std::optional<std::string> venue) {
  unsubscribe_feed(feeds, symbol, venue);
}

void set_cluster_bin_size(AppHandle& app, FeedState& feeds, std::string symbol,
                          std::optional<std::string> venue, double bin_size) {
  set_feed_bin_size(app, feeds, symbol, venue, bin_size);
}

}  // namespace ht::ipc
