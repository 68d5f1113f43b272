// The depth snapshot and server-time calls against a loopback server on real sockets.

#include "feed/binance_public.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/runtime.h"
#include "feed/binance_frame.h"
#include "net/loopback_server.h"
#include "recorded_frames.h"
#include "testbed/wait.h"

namespace ht::binance_public_test {
namespace {

using namespace std::chrono_literals;
using testbed::Catch;

// A loopback server whose answers the test sets, and a client on the same runtime.
class BinancePublicTest : public testing::Test {
 protected:
  // The server's callback runs on the runtime's threads while the test runs on its own, so
  // handler_ and seen_ are shared and every access goes through mutex_.
  void SetUp() override {
    server_ = std::make_unique<net::LoopbackServer>(
        runtime_.context(), net::LoopbackServerOptions{},
        [this](net::ServerRequest request, net::Responder reply) {
          std::function<net::ServerResponse(const net::ServerRequest&)> handler;
          {
            // The request is noted and the handler copied under the lock, then the handler runs
            // outside it. A slow handler therefore blocks neither answer() nor seen(), and a
            // request is already in seen_ by the time its reply goes out.
            std::lock_guard lock(mutex_);
            seen_.push_back(request);
            handler = handler_;
          }
          // With no handler set the server answers 404, so a test that forgets answer() gets a
          // failed fetch and not a hang.
          reply.send(handler ? handler(request) : net::ServerResponse{404, "text/plain", {}, ""});
        });
    ASSERT_TRUE(server_->start().ok());
    auto made = net::HttpClient::make(runtime_.context());
    ASSERT_TRUE(made.ok());
    client_ = std::make_unique<net::HttpClient>(*made);
  }

  // Takes effect from the next request on. A request that has already copied the previous handler
  // still finishes with that one.
  void answer(std::function<net::ServerResponse(const net::ServerRequest&)> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }

  // Returns a copy, so the caller can index it without the lock while more requests come in.
  std::vector<net::ServerRequest> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  // Runs a task of the runtime to its end and returns what it gave.
  template <class T>
  std::optional<T> run(boost::asio::awaitable<T> task) {
    // The coroutine runs on a strand of the runtime and hands its value to done, on which the test
    // thread blocks. If the wait runs out the result is nullopt. The exception pointer is ignored,
    // so a task that throws shows up as a default-made value and not as an error.
    Catch<T> done;
    boost::asio::co_spawn(
        boost::asio::make_strand(runtime_.context()), std::move(task),
        [callback = done.callback()](std::exception_ptr, T value) { callback(std::move(value)); });
    return done.wait();
  }

  // A task without a value only signals its end, so true means that it finished, by returning or
  // by throwing. Whether it did its work must be read from the book or the log.
  bool run(boost::asio::awaitable<void> task) {
    Catch<bool> done;
    boost::asio::co_spawn(boost::asio::make_strand(runtime_.context()), std::move(task),
                          [callback = done.callback()](std::exception_ptr) { callback(true); });
    return done.wait().has_value();
  }

  std::string url(std::string_view path) { return server_->origin() + std::string(path); }

  // Declared before the server and the client, which are built on its context. Members are
  // destroyed in reverse order, so the runtime goes after both of them.
  Runtime runtime_{2};
  std::unique_ptr<net::LoopbackServer> server_;
  std::unique_ptr<net::HttpClient> client_;
  std::mutex mutex_;
  std::function<net::ServerResponse(const net::ServerRequest&)> handler_;
  std::vector<net::ServerRequest> seen_;
};

// Takes the first recorded reply whose URL names the symbol, compared as written, so the symbol
// must be in the recording's upper case. A missing one marks the test failed but lets it run on
// with an empty body.
std::string recorded_body(const char* file, const std::string& symbol) {
  for (const auto& reply : recorded::rest_replies(file)) {
    if (recorded::url_symbol(reply.url) == symbol) return reply.body;
  }
  ADD_FAILURE() << symbol << " not recorded in " << file << " under " << recorded::dir();
  return {};
}

// The symbol is upper-cased and then percent-encoded, so text in it cannot add a parameter. In
// "BTC&limit=5" the & becomes %26 and the = becomes %3D, which leaves the real limit=1000 as the
// last parameter. Bytes beyond ASCII are encoded one by one.
TEST(DepthSnapshotUrl, NamesTheSymbolAndNothingElse) {
  struct Case {
    const char* symbol;
    const char* url;
  };
  const Case cases[] = {
      {"btcusdt", "https://x/fapi/v1/depth?symbol=BTCUSDT&limit=1000"},
      {"1000PEPEUSDT", "https://x/fapi/v1/depth?symbol=1000PEPEUSDT&limit=1000"},
      {"BTC&limit=5", "https://x/fapi/v1/depth?symbol=BTC%26LIMIT%3D5&limit=1000"},
      {" BTCUSDT#", "https://x/fapi/v1/depth?symbol=%20BTCUSDT%23&limit=1000"},
      {"\xC3\x9C", "https://x/fapi/v1/depth?symbol=%C3%9C&limit=1000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(depth_snapshot_url("https://x/fapi/v1/depth", c.symbol), c.url) << c.symbol;
  }
}

// The recorded futures session: the depth frames that arrived before the snapshot wait in the
// book, the fetch loads the recorded reply, and the frames after it bridge and continue.
TEST_F(BinancePublicTest, ASpawnedFetchLoadsTheSnapshotAndBridgesTheWaitingEvents) {
  const auto replies = recorded::rest_replies("BINANCE_FUTURES.http.0.0");
  ASSERT_FALSE(replies.empty()) << recorded::dir();
  // The moment the first recorded reply arrived is the dividing line: frames received before it
  // must wait in the book, the others are kept for after the load.
  const double snapshot_received = replies.front().received;
  const std::string body = recorded_body("BINANCE_FUTURES.http.0.0", "SUSHIUSDT");
  answer([&](const net::ServerRequest&) {
    return net::ServerResponse{200, "application/json", {}, body};
  });

  auto shared = std::make_shared<SharedBook>();
  // Does what the feed does with a depth frame: decode, then apply under the book's lock. An id
  // the frame lacks becomes 0. The ids go in the order u, pu, U, which is not the order they have
  // in a frame.
  const auto apply = [&](const std::string& text) {
    auto event = decode_frame(text);
    EXPECT_TRUE(event.ok()) << event.error();
    std::lock_guard lock(shared->mutex);
    return shared->book.apply_diff(DepthDiff{depth_event_levels(event->b),
                                             depth_event_levels(event->a), event->u.value_or(0),
                                             event->pu.value_or(0), event->U.value_or(0)});
  };
  std::vector<std::string> later;
  for (auto& frame : recorded::ws_frames("BINANCE_FUTURES.ws.1.0")) {
    // The recording holds other streams too, so frames are picked by the stream name in their raw
    // text before anything is decoded.
    if (frame.text.find("\"sushiusdt@depth") == std::string::npos) continue;
    if (frame.received < snapshot_received) {
      EXPECT_EQ(apply(frame.text), DiffOutcome::Buffered);
    } else {
      later.push_back(std::move(frame.text));
    }
  }
  ASSERT_FALSE(later.empty());

  // The fetch runs on the runtime by itself and shares ownership of the book, so the test has to
  // poll for its effect. The symbol goes in as lower case and must come out as SUSHIUSDT in the
  // request target.
  spawn_snapshot_fetch(runtime_.context(), *client_, shared, "sushiusdt", url("/fapi/v1/depth"),
                       true);
  // A new book has last_update_id 0, so any other value means that the snapshot has been loaded.
  ASSERT_TRUE(testbed::wait_for([&] {
    std::lock_guard lock(shared->mutex);
    return shared->book.last_update_id != 0;
  }));
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0].method, "GET");
  EXPECT_EQ(seen()[0].target, "/fapi/v1/depth?symbol=SUSHIUSDT&limit=1000");
  {
    std::lock_guard lock(shared->mutex);
    // The id is still pending because no waiting frame has bridged the snapshot yet. For futures
    // it is one less than the lastUpdateId of the reply.
    EXPECT_EQ(shared->book.pending_snapshot_id, 600859605926u - 1);
    EXPECT_EQ(shared->book.bids.size(), 1000u);
    EXPECT_EQ(shared->book.asks.size(), 1000u);
  }
  // The frames that came after the reply bridge it and keep the chain.
  for (const std::string& text : later) EXPECT_NE(apply(text), DiffOutcome::Gap);
  // apply() takes this same mutex, which is not recursive, so the test may lock it only once the
  // loop above is done.
  std::lock_guard lock(shared->mutex);
  EXPECT_TRUE(shared->book.synced);
  EXPECT_TRUE(shared->book.buffer.empty());
}

// The same reply with lastUpdateId 1000 gives 999 for futures and 1000 for spot. The lists are
// empty, and that still counts as a valid snapshot.
TEST_F(BinancePublicTest, SnapshotIdFollowsTheMarket) {
  answer([](const net::ServerRequest&) {
    return net::ServerResponse{
        200, "application/json", {}, R"({"lastUpdateId":1000,"bids":[],"asks":[]})"};
  });
  for (const bool futures : {true, false}) {
    // A fresh book for each market, so that the id of the first round cannot pass for that of the
    // second.
    auto shared = std::make_shared<SharedBook>();
    ASSERT_TRUE(run(fetch_depth_snapshot(*client_, "BTCUSDT", url("/depth"), futures, shared)));
    std::lock_guard lock(shared->mutex);
    EXPECT_EQ(shared->book.pending_snapshot_id, futures ? 999u : 1000u);
  }
}

TEST_F(BinancePublicTest, AFailedFetchLeavesTheBookAloneAndSaysWhyOnce) {
  struct Case {
    int status;
    const char* body;
    const char* line;  // the log line up to its varying tail
  };
  // The 400 reply is well-formed JSON, so what gets reported is the absent id and not the status.
  // An id given as a string counts as missing. The last line ends in the parser's own words, so
  // only its start is compared.
  const Case cases[] = {
      {400, R"({"code":-1121,"msg":"Invalid symbol."})",
       "[feed:BTCUSDT] snapshot fetch failed: missing lastUpdateId\n"},
      {200, R"({"lastUpdateId":"1000","bids":[],"asks":[]})",
       "[feed:BTCUSDT] snapshot fetch failed: missing lastUpdateId\n"},
      {502, "<html>Bad Gateway</html>",
       "[feed:BTCUSDT] snapshot fetch failed: reply is not JSON: "},
  };
  for (const Case& c : cases) {
    answer([&](const net::ServerRequest&) {
      return net::ServerResponse{c.status, "application/json", {}, c.body};
    });
    auto shared = std::make_shared<SharedBook>();
    // One diff (u 5, pu 4, U 5) is put into the buffer beforehand, so the test can tell a book
    // left alone from one that was cleared.
    ASSERT_EQ(shared->book.apply_diff(DepthDiff{{{1.0, 1.0}}, {}, 5, 4, 5}), DiffOutcome::Buffered);
    testing::internal::CaptureStderr();
    const bool finished =
        run(fetch_depth_snapshot(*client_, "BTCUSDT", url("/depth"), true, shared));
    // The capture ends before anything is asserted. An ASSERT that returned earlier would leave it
    // open, and GoogleTest allows just one stderr capture at a time.
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(finished);
    // rfind with position 0 can match only at the start, so this is a prefix test. The newline
    // count below then shows that a single line was written.
    EXPECT_EQ(log.rfind(c.line, 0), 0u) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    std::lock_guard lock(shared->mutex);
    EXPECT_FALSE(shared->book.pending_snapshot_id);
    EXPECT_EQ(shared->book.buffer.size(), 1u);
  }

  // Nobody listening: the transport failure is the reason.
  const std::string gone = url("/depth");
  server_->stop();
  auto shared = std::make_shared<SharedBook>();
  testing::internal::CaptureStderr();
  const bool finished = run(fetch_depth_snapshot(*client_, "BTCUSDT", gone, true, shared));
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(finished);
  EXPECT_EQ(log.rfind("[feed:BTCUSDT] snapshot fetch failed: network: ", 0), 0u) << log;
}

// The manual clock does not move during the call, so the request's start, end and midpoint are all
// 1700000000000 and the offset is exactly 1700000000777 - 1700000000000 = 777.
TEST_F(BinancePublicTest, ServerTimeOffsetIsMeasuredAgainstTheRequestsMidpoint) {
  ManualClock clock(1'700'000'000'000);
  answer([](const net::ServerRequest&) {
    return net::ServerResponse{200, "application/json", {}, R"({"serverTime":1700000000777})"};
  });
  EXPECT_EQ(run(sync_server_time(*client_, clock, url("/fapi/v1/time"))), 777);
  EXPECT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0].target, "/fapi/v1/time");
}

TEST_F(BinancePublicTest, ServerTimeTriesThreeTimesThenReportsZero) {
  ManualClock clock(1'700'000'000'000);
  // The handler runs on the runtime's threads, so the count of attempts is atomic.
  std::atomic<int> turn = 0;
  answer([&](const net::ServerRequest&) {
    // Each attempt fails in its own way.
    switch (turn++) {
      // First a body that is not JSON, then a time given as a string, then a number that is not
      // whole. None of them may be taken as the server's time.
      case 0:
        return net::ServerResponse{503, "text/html", {}, "<html>busy</html>"};
      case 1:
        return net::ServerResponse{200, "application/json", {}, R"({"serverTime":"1"})"};
      default:
        return net::ServerResponse{200, "application/json", {}, R"({"serverTime":1.5})"};
    }
  });
  // Starts at 99 so that the final 0 must have been written by the task and is not just the
  // initial value.
  auto skew = std::make_shared<std::atomic<std::int64_t>>(99);
  Catch<bool> done;
  boost::asio::co_spawn(boost::asio::make_strand(runtime_.context()),
                        server_time_task(*client_, clock, url("/api/v3/time"), skew),
                        [callback = done.callback()](std::exception_ptr) { callback(true); });
  // The pauses between attempts pass on the manual clock as fast as the test moves it.
  std::optional<bool> finished;
  // Each poll moves the clock 300 ms and then looks at done without blocking. The clock has to
  // move over and over, because a pause begins only after the attempt before it has failed.
  ASSERT_TRUE(testbed::wait_for([&] {
    clock.advance(300ms);
    finished = done.wait(0ms);
    return finished.has_value();
  }));
  EXPECT_EQ(seen().size(), 3u);
  EXPECT_EQ(skew->load(), 0);
}

TEST_F(BinancePublicTest, ServerTimeSucceedsOnALaterAttempt) {
  // exchange returns the old value, so exactly one request sees false and gets the 500, even if
  // two came at once.
  std::atomic<bool> failed_once = false;
  answer([&](const net::ServerRequest&) {
    if (!failed_once.exchange(true)) {
      return net::ServerResponse{500, "text/plain", {}, "oops"};
    }
    // The server's clock is the system clock plus 5000 ms, read while the request is being
    // answered, so the true offset is known but the network delay is not.
    const std::int64_t server_now = system_clock().wall_ms() + 5000;
    return net::ServerResponse{
        200, "application/json", {}, R"({"serverTime":)" + std::to_string(server_now) + "}"};
  });
  // This span covers both attempts and the pause between them, so it is at least as long as the
  // round trip that was measured.
  const std::int64_t before = system_clock().wall_ms();
  const auto offset = run(sync_server_time(*client_, system_clock(), url("/fapi/v1/time")));
  const std::int64_t after = system_clock().wall_ms();
  ASSERT_TRUE(offset.has_value());
  EXPECT_EQ(seen().size(), 2u);
  // The server read its clock between the request's start and the reply's arrival.
  EXPECT_GE(*offset, 5000 - (after - before) / 2 - 1);
  EXPECT_LE(*offset, 5000 + (after - before) / 2 + 1);
}

}  // namespace
}  // namespace ht::binance_public_test
