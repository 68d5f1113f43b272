#include "feed/registry.h"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cmath>
#include <utility>
#include <variant>
#include <vector>

#include "app/app_handle.h"
#include "app/runtime.h"
#include "app/unicode_alnum.h"
#include "feed/binance_ws.h"
#include "feed/feed_events.h"
#include "feed/feed_network.h"
#include "feed/payloads.h"
#include "feed/text_case.h"
#include "feed/venue_feed.h"
#include "feed/venue_ws.h"
#include "net/await.h"
#include "net/coroutine_warnings.h"

namespace ht {
namespace {

constexpr std::uint64_t kBucketSecs = 60;
constexpr std::size_t kBucketCap = 500;
constexpr double kDefaultBinSize = 0.1;
constexpr std::size_t kCatchUpBuckets = 60;
constexpr std::chrono::milliseconds kCatchUpDelay{250};

enum class VenueKind { binance_futures, binance_spot, venue_feed, unknown };

VenueKind venue_kind(std::string_view venue) {
  if (venue == "binance") return VenueKind::binance_futures;
  if (venue == "binance-spot") return VenueKind::binance_spot;
  if (is_supported_venue(venue)) return VenueKind::venue_feed;
  return VenueKind::unknown;
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The symbol goes into a feed key, a stream URL, file names and log lines: only letters and
// digits, so that none of them can be forged through it, and few enough to bound all of them.
// Letters of any script, since listed symbols may carry them.
Status check_symbol(std::string_view upper) {
  std::size_t letters = 0;
  for (std::size_t i = 0; i < upper.size(); ++letters) {
    char32_t cp = 0;
    if (letters == kMaxSymbolLetters || !decode_utf8(upper, i, cp) || !is_unicode_alnum(cp)) {
      return fail(
          fmt::format("invalid symbol: a symbol is 1 to {} letters and digits, without "
                      "blanks or other signs",
                      kMaxSymbolLetters));
    }
  }
  return ok_status();
}

// A width the aggregator can bin at; anything else counts as not given.
bool usable_bin_size(double bin_size) { return std::isfinite(bin_size) && bin_size > 0; }

std::optional<std::filesystem::path> history_path(const AppHandle& app, std::string_view symbol,
                                                  std::string_view venue) {
  return cluster_history_path(app.app_data_dir(), symbol, venue);
}

// The clients of the feeds on one market context, made again once no feed there holds them; the
// origins are loaded once.
Result<std::shared_ptr<const FeedNetwork>> feed_network(FeedState& state,
                                                        boost::asio::io_context& io) {
  std::optional<FeedSettings> settings;
  {
    std::lock_guard lock(state.mutex);
    if (auto network = state.networks[&io].lock()) return network;
    settings = state.settings;
  }
  if (!settings) {
    auto endpoints = load_endpoints();
    if (!endpoints) return fail(endpoints.error());
    settings = FeedSettings{std::move(*endpoints), &system_clock()};
  }
  auto made = make_feed_network(io, *settings);
  if (!made) return fail(made.error());
  std::lock_guard lock(state.mutex);
  if (!state.settings) state.settings = std::move(settings);
  auto& kept = state.networks[&io];
  if (auto network = kept.lock()) return network;
  kept = *made;
  return *made;
}

// A window that joins a running feed has missed its full book and its footprint history: both
// go again to every window, once the join has settled.
boost::asio::awaitable<void> reemit_feed_state(AppHandle* app, Clock* clock, Clock::SteadyTime at,
                                               std::string symbol, std::string venue,
                                               std::shared_ptr<SharedBook> book,
                                               std::shared_ptr<SharedAggregator> aggregator) {
  co_await net::sleep_until(*clock, at);
  if (auto copy = copy_loaded_book(*book)) {
    const std::int64_t now = clock->wall_ms();
    BookMsg msg{symbol, venue, std::move(copy->bids), std::move(copy->asks), copy->last_update_id,
                now,    now};
    std::string payload;
    write_book_msg(payload, msg);
    (void)emit_feed_event(*app, feed_event::book_snapshot, payload);
  }
  std::vector<ClusterBucket> buckets;
  {
    std::lock_guard lock(aggregator->mutex);
    buckets = aggregator->aggregator.newest(kCatchUpBuckets);
  }
  if (!buckets.empty()) {
    std::string payload;
    write_cluster_update(payload, symbol, venue, buckets);
    (void)emit_feed_event(*app, feed_event::cluster_update, payload);
  }
}

}  // namespace

std::string feed_key(std::string_view symbol, std::string_view venue) {
  if (venue.empty() || ascii_equal_ignoring_case(venue, "binance")) return std::string(symbol);
  return fmt::format("{}@{}", symbol, unicode_lower(venue));
}

Status subscribe_feed(AppHandle& app, FeedState& state, std::string_view symbol,
                      const std::optional<std::string>& venue_arg,
                      std::optional<double> cluster_bin_size) {
  if (is_blank_text(symbol)) return fail("empty symbol");
  const std::string upper = unicode_upper(symbol);
  if (auto checked = check_symbol(upper); !checked) return checked;
  std::string venue = unicode_lower(venue_arg.value_or(""));
  if (venue.empty()) venue = "binance";
  const VenueKind kind = venue_kind(venue);
  if (kind == VenueKind::unknown) return fail(fmt::format("unknown venue: {}", venue));
  // A width that cannot bin counts as not given.
  const double bin_size = cluster_bin_size.value_or(0);
  const bool bin_size_given = usable_bin_size(bin_size);

  const std::string key = feed_key(upper, venue);

  // Joins the running feed of the key, if there is one. Under the registry's lock.
  const auto join = [&]() -> bool {
    auto it = state.feeds.find(key);
    if (it == state.feeds.end()) return false;
    FeedEntry& entry = it->second;
    ++entry.subscribers;
    if (bin_size_given) rebuild_cluster_aggregator(app, *entry.aggregator, upper, venue, bin_size);
    Clock* clock = state.settings->clock;
    boost::asio::co_spawn(
        boost::asio::make_strand(*entry.context),
        // The delay counts from the join, not from when the task gets its first turn.
        reemit_feed_state(&app, clock, clock->steady() + kCatchUpDelay, upper, venue, entry.book,
                          entry.aggregator),
        boost::asio::detached);
    return true;
  };
  {
    std::lock_guard lock(state.mutex);
    if (join()) return ok_status();
  }

  // A new feed runs on the next market context, with the clients made for that context.
  auto& io = app.runtime().market_context();
  auto network = feed_network(state, io);
  if (!network) return fail(network.error());
  std::variant<BinanceFeedInputs, VenueFeedInputs> inputs;
  {
    std::lock_guard lock(state.mutex);
    // Another window may have started it while the clients were made.
    if (join()) return ok_status();
    if (state.feeds.size() >= kMaxFeeds) {
      return fail(fmt::format("too many market feeds: at most {} run at once", kMaxFeeds));
    }
    FeedEntry entry;
    entry.context = &io;
    entry.stop = std::make_shared<StopSignal>();
    entry.book = std::make_shared<SharedBook>();
    entry.aggregator =
        std::make_shared<SharedAggregator>(kBucketSecs, bin_size_given ? bin_size : kDefaultBinSize,
                                           kBucketCap, history_path(app, upper, venue));
    entry.subscribers = 1;
    if (kind == VenueKind::venue_feed) {
      inputs =
          VenueFeedInputs{&app, *network, upper, venue, entry.stop, entry.book, entry.aggregator};
    } else {
      inputs = BinanceFeedInputs{
          &app,
          *network,
          upper,
          kind == VenueKind::binance_futures ? (*network)->futures : (*network)->spot,
          entry.stop,
          entry.book,
          entry.aggregator};
    }
    state.feeds.emplace(key, std::move(entry));
  }
  if (auto* venue_inputs = std::get_if<VenueFeedInputs>(&inputs)) {
    spawn_venue_feed(io, std::move(*venue_inputs));
  } else {
    spawn_binance_feed(io, std::get<BinanceFeedInputs>(std::move(inputs)));
  }
  return ok_status();
}

void unsubscribe_feed(FeedState& state, std::string_view symbol,
                      const std::optional<std::string>& venue) {
  const std::string key = feed_key(unicode_upper(symbol), venue.value_or(""));
  std::shared_ptr<StopSignal> stop;
  {
    std::lock_guard lock(state.mutex);
    auto it = state.feeds.find(key);
    if (it == state.feeds.end()) return;
    if (it->second.subscribers >= 2) {
      --it->second.subscribers;
      return;
    }
    stop = std::move(it->second.stop);
    state.feeds.erase(it);
  }
  // A task that has ended already leaves nobody to tell, which is fine.
  stop->send(true);
}

void set_feed_bin_size(AppHandle& app, FeedState& state, std::string_view symbol,
                       const std::optional<std::string>& venue_arg, double bin_size) {
  const std::string upper = unicode_upper(symbol);
  std::string venue = unicode_lower(venue_arg.value_or(""));
  if (venue.empty()) venue = "binance";
  std::shared_ptr<SharedAggregator> aggregator;
  {
    std::lock_guard lock(state.mutex);
    auto it = state.feeds.find(feed_key(upper, venue));
    if (it == state.feeds.end()) return;
    aggregator = it->second.aggregator;
  }
  rebuild_cluster_aggregator(app, *aggregator, upper, venue, bin_size);
}

void rebuild_cluster_aggregator(AppHandle& app, SharedAggregator& aggregator,
                                std::string_view symbol, std::string_view venue, double bin_size) {
  if (!usable_bin_size(bin_size)) return;
  auto path = history_path(app, symbol, venue);
  std::lock_guard lock(aggregator.mutex);
  ClusterAggregator& current = aggregator.aggregator;
  if (const auto newest = current.newest_bin_size();
      newest && std::abs(*newest - bin_size) <= 1e-6 * bin_size) {
    return;
  }
  current = ClusterAggregator(kBucketSecs, bin_size, kBucketCap, std::move(path));
}

}  // namespace ht
