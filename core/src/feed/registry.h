#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "feed/feed_state.h"

// The feed registry: one feed per symbol and venue, shared by every panel that asked for it and
// counted by subscribers. The three feed commands of the pages are its operations.
namespace ht {

class AppHandle;

// The registry's key: the symbol as passed for Binance futures (venue empty or "binance" in any
// ASCII case), else "<symbol>@<venue in lower case>".
std::string feed_key(std::string_view symbol, std::string_view venue);

// At most this many feeds run at once; each holds a socket, a book and a footprint.
inline constexpr std::size_t kMaxFeeds = 200;
// A symbol, once upper-cased, is 1 to this many letters (of any script) and digits.
inline constexpr std::size_t kMaxSymbolLetters = 40;

// Starts the feed of a symbol and venue, or joins the running one and has its book and
// footprint sent again to every window about 250 ms later. Fails with "empty symbol", with the
// symbol rule's message for any other symbol that is not 1 to 40 letters and digits, with
// "unknown venue: <venue>", or when kMaxFeeds feeds run already and this one would be new. A bin
// size that is absent, not a number, zero or negative means the default 0.1 for a new feed and no
// rebuild for a running one.
Status subscribe_feed(AppHandle& app, FeedState& state, std::string_view symbol,
                      const std::optional<std::string>& venue,
                      std::optional<double> cluster_bin_size);

// Leaves a feed; the last subscriber's leave stops it. Nothing happens for a feed that does not
// run.
void unsubscribe_feed(FeedState& state, std::string_view symbol,
                      const std::optional<std::string>& venue);

// Changes the footprint's bin width of a running feed (nothing for a feed that does not run).
void set_feed_bin_size(AppHandle& app, FeedState& state, std::string_view symbol,
                       const std::optional<std::string>& venue, double bin_size);

// Replaces the aggregator's content, in place, by an empty one binning at `bin_size`, unless the
// width is already in force (the newest bucket's width within a millionth of it) or `bin_size`
// is not a positive finite number. The discarded buckets are not written to the history file.
void rebuild_cluster_aggregator(AppHandle& app, SharedAggregator& aggregator,
                                std::string_view symbol, std::string_view venue, double bin_size);

}  // namespace ht
