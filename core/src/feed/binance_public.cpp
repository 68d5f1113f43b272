#include "feed/binance_public.h"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <mutex>

#include "exchange/server_time.h"
#include "feed/depth_snapshot.h"
#include "feed/feed_events.h"
#include "net/await.h"
#include "net/coroutine_warnings.h"

namespace ht {
namespace {

constexpr int kTimeAttempts = 3;
constexpr std::chrono::milliseconds kTimeRetryPause{300};

bool is_unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string depth_snapshot_url(std::string_view depth_url, std::string_view symbol) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url(depth_url);
  url += "?symbol=";
  for (char c : symbol) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (is_unreserved(c)) {
      url += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      url += '%';
      url += kHex[byte >> 4];
      url += kHex[byte & 0xF];
    }
  }
  url += "&limit=1000";
  return url;
}

namespace {

// The fetch itself, with a feed connection's hooks.
boost::asio::awaitable<void> load_depth_snapshot(net::HttpClient client, std::string symbol,
                                                 std::string depth_url, bool futures,
                                                 std::shared_ptr<SharedBook> book,
                                                 SnapshotFetchHooks hooks) {
  net::HttpRequest request;
  request.url = depth_snapshot_url(depth_url, symbol);
  auto reply = co_await net::fetch(client, std::move(request));
  Result<DepthSnapshot> snapshot = fail("");
  if (reply.ok()) {
    snapshot = depth_snapshot_from_body(reply->body, futures);
  } else {
    snapshot = fail(reply.error());
  }
  if (!snapshot.ok()) {
    feed_log(fmt::format("[feed:{}] snapshot fetch failed: {}", symbol, snapshot.error()));
    co_return;
  }
  {
    std::lock_guard lock(book->mutex);
    if (hooks.current && !hooks.current->load()) co_return;
    // A fetch asked for again while the first was slow leaves two in flight. Once either has
    // bridged the book, the other reply holds the book as it was before diffs the book has
    // applied since: loading it would take the book back there, with no diff left in the stream
    // to bridge it again.
    if (book->book.synced) {
      feed_log(
          fmt::format("[feed:{}] a snapshot ({}) came after the book was bridged at {}; left out",
                      symbol, snapshot->id, book->book.last_update_id));
      co_return;
    }
    book->book.apply_snapshot(std::move(*snapshot));
    if (hooks.loads) hooks.loads->fetch_add(1);
  }
  if (hooks.loaded) hooks.loaded();
}

}  // namespace

boost::asio::awaitable<void> fetch_depth_snapshot(net::HttpClient client, std::string symbol,
                                                  std::string depth_url, bool futures,
                                                  std::shared_ptr<SharedBook> book) {
  co_await load_depth_snapshot(std::move(client), std::move(symbol), std::move(depth_url), futures,
                               std::move(book), {});
}

void spawn_snapshot_fetch(boost::asio::io_context& io, net::HttpClient client,
                          std::shared_ptr<SharedBook> book, std::string symbol,
                          std::string depth_url, bool futures, SnapshotFetchHooks hooks) {
  boost::asio::co_spawn(
      boost::asio::make_strand(io),
      load_depth_snapshot(std::move(client), std::move(symbol), std::move(depth_url), futures,
                          std::move(book), std::move(hooks)),
      boost::asio::detached);
}

boost::asio::awaitable<std::int64_t> sync_server_time(net::HttpClient client, Clock& clock,
                                                      std::string time_url) {
  for (int attempt = 0; attempt < kTimeAttempts; ++attempt) {
    bool slept = true;
    if (attempt > 0) slept = co_await net::sleep_for(clock, kTimeRetryPause);
    if (!slept) break;
    const std::int64_t sent = clock.wall_ms();
    net::HttpRequest request;
    request.url = time_url;
    auto reply = co_await net::fetch(client, std::move(request));
    // The client hands the reply over whole; the server's time is tiny, so its arrival stands
    // for the arrival of its head.
    const std::int64_t received = clock.wall_ms();
    if (!reply.ok()) continue;
    const auto server_time = server_time_from_body(reply->body);
    if (server_time.ok()) co_return clock_offset_ms(*server_time, sent, received);
  }
  co_return 0;
}

boost::asio::awaitable<void> server_time_task(net::HttpClient client, Clock& clock,
                                              std::string time_url,
                                              std::shared_ptr<std::atomic<std::int64_t>> skew) {
  const std::int64_t offset =
      co_await sync_server_time(std::move(client), clock, std::move(time_url));
  skew->store(offset);
}

}  // namespace ht
