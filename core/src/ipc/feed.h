#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "feed/feed_state.h"

namespace ht {
class AppHandle;
}

// The bodies of the market-data commands: thin adapters from the catalogue's arguments to the
// feed registry (feed/registry.h).
namespace ht::ipc {

// `clusterTfSeconds` is accepted and never read: buckets are always 60 s wide and the pages
// regroup them.
Status subscribe_symbol(AppHandle& app, FeedState& feeds, std::string symbol,
                        std::optional<std::string> venue, std::optional<double> cluster_bin_size,
                        std::optional<std::uint64_t> cluster_tf_seconds);
void unsubscribe_symbol(FeedState& feeds, std::string symbol, std::optional<std::string> venue);
void set_cluster_bin_size(AppHandle& app, FeedState& feeds, std::string symbol,
                          std::optional<std::string> venue, double bin_size);

}  // namespace ht::ipc
