// A feed connection's snapshot fetch against a loopback server: the snapshot is loaded and
// counted while its connection lasts, and a reply that comes after the connection has ended
// never reaches the book.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>

#include "app/runtime.h"
#include "feed/binance_public.h"
#include "net/loopback_server.h"
#include "testbed/wait.h"

namespace ht::snapshot_fetch_test {
namespace {

TEST(FeedSnapshotFetch, LoadsOnlyWhileItsConnectionLastsAndCountsWhatItLoads) {
  Runtime runtime(2);
  std::atomic<int> requests{0};
  net::LoopbackServer server(
      runtime.context(), net::LoopbackServerOptions{},
      [&](net::ServerRequest, net::Responder reply) {
        ++requests;
        reply.send(
            {200, "application/json", {}, R"({"lastUpdateId":77,"bids":[["1","2"]],"asks":[]})"});
      });
  ASSERT_TRUE(server.start().ok());
  auto client = net::HttpClient::make(runtime.context());
  ASSERT_TRUE(client.ok());

  for (const bool current : {false, true}) {
    SCOPED_TRACE(current);
    auto book = std::make_shared<SharedBook>();
    auto live = std::make_shared<std::atomic<bool>>(current);
    auto loads = std::make_shared<std::atomic<std::uint64_t>>(0);
    const int before = requests.load();
    spawn_snapshot_fetch(runtime.context(), *client, book, "BTCUSDT",
                         server.origin() + "/api/v3/depth", false, {live, loads});
    if (current) {
      ASSERT_TRUE(testbed::wait_for([&] { return loads->load() == 1; }));
      std::lock_guard lock(book->mutex);
      EXPECT_EQ(book->book.last_update_id, 77u);
      EXPECT_EQ(book->book.bids.size(), 1u);
    } else {
      // The fetch has ended once it lets go of the book.
      ASSERT_TRUE(testbed::wait_for([&] { return book.use_count() == 1; }));
      EXPECT_EQ(requests.load(), before + 1);
      EXPECT_EQ(loads->load(), 0u);
      std::lock_guard lock(book->mutex);
      EXPECT_EQ(book->book.last_update_id, 0u);
      EXPECT_EQ(book->book.bids.size(), 0u);
    }
  }
}

}  // namespace
}  // namespace ht::snapshot_fetch_test
