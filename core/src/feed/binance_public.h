#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "book/local_book.h"
#include "net/clock.h"
#include "net/http_client.h"

namespace boost::asio {
class io_context;
}

// The two public REST calls of a Binance feed: the depth snapshot that seeds the local book and
// the server time that gives the clock offset. Neither needs keys or signatures.
namespace ht {

// "<depth url>?symbol=<SYMBOL>&limit=1000". The symbol is upper-cased and percent-encoded, so a
// symbol sent from a page can name a symbol and nothing else of the request.
std::string depth_snapshot_url(std::string_view depth_url, std::string_view symbol);

// Fetches the depth snapshot and loads it into the book (lastUpdateId - 1 as its id on futures,
// lastUpdateId on spot), holding the book's lock only for the load. A failure leaves the book
// untouched and writes one line, "[feed:<symbol>] snapshot fetch failed: <why>", to standard
// error; the feed loop's own rule asks again. The reply's HTTP status is not looked at: an error
// reply simply has no lastUpdateId.
boost::asio::awaitable<void> fetch_depth_snapshot(net::HttpClient client, std::string symbol,
                                                  std::string depth_url, bool futures,
                                                  std::shared_ptr<SharedBook> book);

// What a feed connection attaches to its snapshot fetches.
struct SnapshotFetchHooks {
  // When set, the snapshot is loaded only while this holds true, checked under the book's
  // lock: a reply that arrives after its connection has ended never reaches the book of the
  // next connection, whose stream it does not belong to.
  std::shared_ptr<const std::atomic<bool>> current{};
  // When set, counts the snapshots loaded, under the book's lock, so that a reader holding the
  // lock sees the count and the book agree.
  std::shared_ptr<std::atomic<std::uint64_t>> loads{};
  // When set, called once a snapshot is in the book, outside the book's lock.
  std::function<void()> loaded{};
};

// Starts fetch_depth_snapshot as a task of its own on the runtime and returns at once. Two
// fetches of one feed may be in flight; each loads its snapshot when its reply arrives, unless
// the book has been bridged by then.
void spawn_snapshot_fetch(boost::asio::io_context& io, net::HttpClient client,
                          std::shared_ptr<SharedBook> book, std::string symbol,
                          std::string depth_url, bool futures, SnapshotFetchHooks hooks = {});

// The exchange's clock minus the local clock, in milliseconds: up to three attempts 300 ms
// apart, each measuring against the midpoint of its request. Never fails: 0 when no attempt
// succeeded.
boost::asio::awaitable<std::int64_t> sync_server_time(net::HttpClient client, Clock& clock,
                                                      std::string time_url);

// Runs sync_server_time once and stores its result, 0 included, in `skew`.
boost::asio::awaitable<void> server_time_task(net::HttpClient client, Clock& clock,
                                              std::string time_url,
                                              std::shared_ptr<std::atomic<std::int64_t>> skew);

}  // namespace ht
