// The feed of OKX, Bybit and Bitget over real loopback sockets against the venues' stand-in
// public websockets: book events from snapshots and coalesced changes, trades, contract sizes,
// silence, the back-off and the stop. The feed runs on the fixture's manual clock, so every
// 50 ms tick, 5 s tick and back-off happens when the test moves it.

#include "feed/venue_ws.h"

#include <gtest/gtest.h>

#include "feed_fixture.h"

namespace ht::test_support::venue_ws_test {
namespace {

using testbed::FeedVenue;

class VenueFeedLoopTest : public FeedFixture {
 protected:
  ~VenueFeedLoopTest() override {
    testbed_.reset();
    app_.runtime().shutdown();
  }

  testbed::PublicFeed& venue(FeedVenue v) { return testbed_->public_feed(v); }

  // Subscribes and waits until the loop serves the subscribed socket (its first health tick).
  void start_feed(FeedVenue v, const char* args) {
    const auto from = events_.size();
    subscribe(args);
    ASSERT_TRUE(testbed::wait_for([&] { return venue(v).open_sockets() == 1; }));
    ASSERT_TRUE(events_.wait("feedHealth", {}, from));
  }

  // Moves the clock a tick at a time until `name` comes from `from` on.
  std::optional<std::size_t> tick_until(std::string_view name, std::size_t from) {
    for (int i = 0; i < 20; ++i) {
      advance(50ms);
      if (auto at = events_.wait(name, {}, from, 200ms)) return at;
    }
    return std::nullopt;
  }

  std::size_t count(std::string_view name, std::size_t from) {
    std::size_t n = 0;
    for (const auto& e : events_.since(from)) n += e.name == name ? 1 : 0;
    return n;
  }
};

std::string bybit_book(const char* type, const char* bids, const char* asks, int u) {
  return fmt::format(
      R"({{"topic":"orderbook.50.BTCUSDT","type":"{}","ts":1,"data":{{"s":"BTCUSDT","b":{},"a":{},"u":{},"seq":1}}}})",
      type, bids, asks, u);
}

TEST_F(VenueFeedLoopTest, SnapshotsGoOutAtOnceAndChangesCoalescePerPriceOnceTheBookIsReady) {
  start({});
  start_feed(FeedVenue::bybit, R"({"symbol":"btcusdt","venue":"bybit"})");
  const auto book = entry("BTCUSDT@bybit")->book;
  auto& socket = venue(FeedVenue::bybit);

  // A change before any snapshot has nothing to continue from: it reaches no book and no window.
  const auto from = events_.size();
  socket.push(bybit_book("delta", R"([["99","1"]])", "[]", 9));
  advance(50ms);
  socket.push(bybit_book("snapshot", R"([["100","1"],["98","4"]])", R"([["101","2"]])", 10));
  const auto first = events_.wait("bookSnapshot", {}, from);
  ASSERT_TRUE(first);
  EXPECT_EQ(count("bookDelta", from), 0u);
  const auto snap = events_.at(*first).payload;
  EXPECT_EQ(snap.at("venue"), "bybit");
  EXPECT_EQ(snap.at("seq"), 1);
  EXPECT_EQ(snap.at("bids"), json::parse("[[98.0,4.0],[100.0,1.0]]"));  // the 99 change is gone
  EXPECT_EQ(snap.at("asks"), json::parse("[[101.0,2.0]]"));
  EXPECT_EQ(snap.at("ts"), clock_.wall_ms());

  // Three changes of one price within a tick: one entry with the last size.
  int u = 10;
  for (const char* qty : {"5", "6", "7"}) {
    socket.push(bybit_book("delta", fmt::format(R"([["100","{}"]])", qty).c_str(),
                           R"([["102","0"]])", ++u));
  }
  ASSERT_TRUE(wait_book(book, 4));
  const auto delta = tick_until("bookDelta", *first);
  ASSERT_TRUE(delta);
  const auto d = events_.at(*delta).payload;
  EXPECT_EQ(d.at("bids"), json::parse("[[100.0,7.0]]"));
  EXPECT_EQ(d.at("asks"), json::parse("[[102.0,0.0]]"));
  EXPECT_EQ(d.at("seq"), 4);
  EXPECT_EQ(count("bookDelta", from), 1u);

  // Every snapshot clears the book, goes out whole and starts the count again.
  const auto again = events_.size();
  socket.push(bybit_book("snapshot", R"([["90","1"]])", "[]", 20));
  const auto second = events_.wait("bookSnapshot", {}, again);
  ASSERT_TRUE(second);
  EXPECT_EQ(events_.at(*second).payload.at("seq"), 1);
  EXPECT_EQ(events_.at(*second).payload.at("bids"), json::parse("[[90.0,1.0]]"));
  EXPECT_EQ(events_.at(*second).payload.at("asks"), json::parse("[]"));
}

TEST_F(VenueFeedLoopTest, TradesAreBatchedAndThoseWithoutAPositiveSizeOrPriceAreDropped) {
  start({});
  start_feed(FeedVenue::bybit, R"({"symbol":"btcusdt","venue":"bybit"})");
  const auto from = events_.size();
  venue(FeedVenue::bybit)
      .push(R"({"topic":"publicTrade.BTCUSDT","type":"snapshot","ts":1,"data":[)"
            R"({"T":1700000000000,"S":"Buy","v":"0","p":"100"},)"
            R"({"T":1700000000000,"S":"Buy","v":"1","p":"-100"},)"
            R"({"T":1700000061000,"S":"Sell","v":"2","p":"100"},)"
            R"({"S":"Buy","v":"3","p":"101"}]})");
  const auto tape = tick_until("tapeTrade", from);
  ASSERT_TRUE(tape);
  EXPECT_EQ(events_.at(*tape).payload,
            json::parse(R"([{"symbol":"BTCUSDT","venue":"bybit","price":100.0,"qty":2.0,)"
                        R"("isBuyerMaker":true,"ts":1700000061000,"orderType":""},)"
                        R"({"symbol":"BTCUSDT","venue":"bybit","price":101.0,"qty":3.0,)"
                        R"("isBuyerMaker":false,"ts":0,"orderType":""}])"));
  const auto clusters = events_.wait("clusterUpdate", {}, from);
  ASSERT_TRUE(clusters);
  const auto candles = events_.at(*clusters).payload.at("candles").as_array();
  ASSERT_EQ(candles.size(), 2u);  // the trade without a time sits in the bucket at 0
  EXPECT_EQ(candles[0].at("bucket_start"), 0);
  EXPECT_EQ(candles[1].at("bucket_start"), 1700000040);

  const auto health = events_.size();
  advance(5s);
  const auto h = events_.wait("feedHealth", {}, health);
  ASSERT_TRUE(h);
  EXPECT_EQ(events_.at(*h).payload.at("trades5s"), 2);
  EXPECT_EQ(events_.at(*h).payload.at("skewMs"), 0);
}

TEST_F(VenueFeedLoopTest, OkxContractsReachTheWindowsInBaseUnits) {
  start({});
  testbed_->okx().add_swap({"BTC-USDT-SWAP", "BTC", testbed::kOne / 100, testbed::kOne / 100,
                            testbed::kOne / 10, testbed::kOne / 100});
  start_feed(FeedVenue::okx, R"({"symbol":"btcusdt","venue":"okx"})");
  const auto from = events_.size();
  auto& socket = venue(FeedVenue::okx);
  socket.push(
      R"({"arg":{"channel":"books","instId":"BTC-USDT-SWAP"},"action":"snapshot","data":[{"asks":[["101","250","0","1"]],"bids":[["100","300","0","2"]],"ts":"1","checksum":0,"prevSeqId":-1,"seqId":1}]})");
  socket.push(
      R"({"arg":{"channel":"trades","instId":"BTC-USDT-SWAP"},"data":[{"instId":"BTC-USDT-SWAP","tradeId":"1","px":"100","sz":"50","side":"buy","ts":"1700000000000","count":"1"}]})");
  const auto snap = events_.wait("bookSnapshot", {}, from);
  ASSERT_TRUE(snap);
  EXPECT_EQ(events_.at(*snap).payload.at("bids"), json::parse("[[100.0,3.0]]"));
  EXPECT_EQ(events_.at(*snap).payload.at("asks"), json::parse("[[101.0,2.5]]"));
  const auto tape = tick_until("tapeTrade", from);
  ASSERT_TRUE(tape);
  EXPECT_EQ(events_.at(*tape).payload.at(0).at("qty"), 0.5);
}

TEST_F(VenueFeedLoopTest, AnOkxSymbolWithoutAContractValueIsAFailedAttempt) {
  start({});
  StderrTap tap;
  subscribe(R"({"symbol":"ethusdt","venue":"okx"})");
  ASSERT_TRUE(tap.wait_for(", reconnecting in 3s"));
  EXPECT_EQ(tap.count("[feed:ETHUSDT@okx] connect: "), 1);
  EXPECT_EQ(venue(FeedVenue::okx).open_sockets(), 0);
}

TEST_F(VenueFeedLoopTest, SilenceEndsTheConnectionAndFailuresBackOffUntilTheStopEndsItAtOnce) {
  start({});
  StderrTap tap;
  start_feed(FeedVenue::bitget, R"({"symbol":"btcusdt","venue":"bitget"})");
  auto& socket = venue(FeedVenue::bitget);
  socket.refuse_for(std::chrono::hours(1));
  // The first health tick came at once with nothing counted; the second ends the connection.
  advance(5s);
  ASSERT_TRUE(tap.wait_for(
      "[feed:BTCUSDT@bitget] no data 10s after subscribe — resubscribing, reconnecting in 3s"));
  // Each refused attempt doubles the wait.
  for (const char* next : {"reconnecting in 6s", "reconnecting in 12s"}) {
    const auto waited = tap.count("reconnecting in");
    advance(waited == 1 ? 3s : 6s);
    ASSERT_TRUE(tap.wait_for(next)) << tap.text();
    EXPECT_EQ(tap.count("[feed:BTCUSDT@bitget] connect: "), waited);
  }
  socket.refuse_for(0ms);
  const auto from = events_.size();
  advance(12s);
  const auto health = events_.wait("feedHealth", {}, from);
  ASSERT_TRUE(health);
  EXPECT_EQ(events_.at(*health).payload.at("resyncs"), 3);
  EXPECT_EQ(events_.at(*health).payload.at("lastTradeAgeMs"), 0);
  ASSERT_TRUE(testbed::wait_for([&] { return socket.open_sockets() == 1; }));

  // A connection that has lasted a minute is followed by the first wait again. The venue
  // keeps it alive with a change every tick.
  const auto book = entry("BTCUSDT@bitget")->book;
  for (int i = 0; i < 12; ++i) {
    socket.push(fmt::format(
        R"({{"action":"{}","arg":{{"instType":"USDT-FUTURES","channel":"books","instId":"BTCUSDT"}},"data":[{{"asks":[],"bids":[["{}","1"]],"checksum":0}}]}})",
        i == 0 ? "snapshot" : "update", 100 + i));
    ASSERT_TRUE(wait_book(book, i + 1));
    advance(5s);
  }
  // Dropped by the venue: one line; the stop during the wait ends the task without another.
  const std::weak_ptr<SharedAggregator> aggregator = entry("BTCUSDT@bitget")->aggregator;
  socket.drop_all();
  ASSERT_TRUE(tap.wait_for("[feed:BTCUSDT@bitget] ws closed, reconnecting in 3s")) << tap.text();
  const auto lines = tap.count("[feed:");
  call("unsubscribe_symbol", R"({"symbol":"btcusdt","venue":"bitget"})");
  EXPECT_TRUE(testbed::wait_for([&] { return aggregator.expired(); }));
  advance(10s);
  EXPECT_TRUE(testbed::wait_for([&] { return socket.open_sockets() == 0; }));
  EXPECT_EQ(tap.count("[feed:"), lines);
}

TEST_F(VenueFeedLoopTest, AVenueWithoutAnAdapterSaysSoOnceAndStartsNothing) {
  start({});
  StderrTap tap;
  VenueFeedInputs inputs;
  inputs.app = &app_;
  inputs.symbol = "BTCUSDT";
  inputs.venue = "kraken";
  inputs.stop = std::make_shared<StopSignal>();
  spawn_venue_feed(app_.runtime().context(), std::move(inputs));
  ASSERT_TRUE(tap.wait_for("[feed:BTCUSDT@kraken] no adapter for this venue — not starting\n"));
}

}  // namespace
}  // namespace ht::test_support::venue_ws_test
