// The Binance feed loop against the stand-in on real loopback sockets, its clock moved by the
// test: what the windows receive, the bridging and gap rules, the back-off and the stop.

#include "feed/binance_ws.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <cstdlib>
#include <fstream>
#include <set>

#include "feed_fixture.h"
#include "testbed/faults.h"

namespace ht::test_support::binance_ws_test {
namespace {

using testbed::Fault;

class BinanceFeedTest : public FeedFixture {
 protected:
  ~BinanceFeedTest() override {
    testbed_.reset();
    app_.runtime().shutdown();
  }

  std::shared_ptr<SharedBook> book() { return entry("BTCUSDT")->book; }

  std::size_t buffered() {
    // The local pointer owns the book for as long as the lock is held. It is declared first and so
    // released last, after the mutex has been unlocked.
    auto shared = book();
    std::lock_guard lock(shared->mutex);
    return shared->book.buffer.size();
  }

  // The qty the feed's footprint holds, over every bucket.
  double footprint_qty() {
    // Tests use this sum to learn that a trade has been processed, as with 2 + 1 == 3. Their
    // quantities are exact in binary, so comparing with == works.
    auto aggregator = entry("BTCUSDT")->aggregator;
    std::lock_guard lock(aggregator->mutex);
    double total = 0;
    for (const auto& bucket : aggregator->aggregator.newest(500)) {
      for (const auto& [index, bin] : bucket.clusters) total += bin.buy_vol + bin.sell_vol;
    }
    return total;
  }

  // With `commit`, a held request is answered on release as it would have been when it came.
  void hold(const char* path, int times, bool commit = false) {
    // The fault catches the next `times` requests for the path, and later ones pass. It must be in
    // place before subscribe() if the first request is meant to be caught.
    Fault fault;
    fault.scope = testbed::binance::kFuturesScope;
    fault.path = path;
    fault.action = Fault::Action::hold;
    fault.commit = commit;
    fault.times = times;
    testbed_->faults().add(fault);
  }

  int held(const char* path) {
    return testbed_->faults().held(testbed::binance::kFuturesScope, path);
  }

  // A bookDelta's side as a set of (price, qty).
  static std::set<std::pair<double, double>> levels(const json::value& side) {
    // A set makes the comparison independent of the order of levels in the message. to_number
    // takes a whole number as well as a fraction, so 1 and 1.0 are the same level.
    std::set<std::pair<double, double>> out;
    for (const auto& level : side.as_array()) {
      out.emplace(level.as_array()[0].to_number<double>(), level.as_array()[1].to_number<double>());
    }
    return out;
  }

  static bool named_btc(const json::value& payload) { return payload.at("symbol") == "BTCUSDT"; }
};

TEST_F(BinanceFeedTest, StreamsTheBookTradesFootprintAndHealthToEveryWindow) {
  start();
  // Set before subscribe(), because the feed asks for the snapshot as soon as it connects.
  set_depth(1000, R"([["100.0","1"],["99.0","2"]])", R"([["101.0","3"],["102.0","4"]])");
  StderrTap tap;
  subscribe();
  wait_serving();
  // The loop's first pass reports health at once, with nothing counted yet.
  const auto first_health = events_.wait("feedHealth");
  ASSERT_TRUE(first_health);
  const auto first = events_.at(*first_health).payload;
  EXPECT_EQ(first, json::parse(R"({"symbol":"BTCUSDT","venue":"binance","depth5s":0,"trades5s":0,
                                   "lastTradeAgeMs":0,"resyncs":0,"skewMs":0})"));

  // Futures: the snapshot's id is lastUpdateId - 1. The whole book goes out at the next tick.
  ASSERT_TRUE(wait_book(book(), 999));
  // The clock moves only once the book is loaded, so the tick that falls due has the whole book to
  // send.
  advance(50ms);
  const auto snapshot = events_.wait("bookSnapshot");
  ASSERT_TRUE(snapshot);
  auto p = events_.at(*snapshot).payload;
  // Both sides go out in ascending price, so the best bid is the last one although the reply
  // listed it first.
  EXPECT_EQ(p.at("bids"), json::parse("[[99.0,2.0],[100.0,1.0]]"));
  EXPECT_EQ(p.at("asks"), json::parse("[[101.0,3.0],[102.0,4.0]]"));
  EXPECT_EQ(p.at("seq"), 999);
  EXPECT_EQ(p.at("ts"), kStartMs);  // no depth event applied yet: the connection's start

  // Ten diffs of one price between two ticks. The clock has not moved, so at most one tick
  // (left from the last move) can fall among them: they leave in one or two deltas, and each
  // delta names the price once, with its latest qty.
  const auto before_diffs = events_.size();
  // This diff covers ids 995 to 1002 and so spans the snapshot's 999, which is what bridges it.
  // Its quantity 0 removes the ask at 101.
  publish_depth(
      depth_event(995, 1002, 990, R"([["100.0","1"]])", R"([["101.0","0"]])", kStartMs + 10));
  // Each pu equals the u before it: k = 2 gives id 1003 with pu 1002, and k = 10 ends at 1011. The
  // event time of the last one is kStartMs + 20, the ts expected below.
  for (std::uint64_t k = 2; k <= 10; ++k) {
    publish_depth(depth_event(1001 + k, 1001 + k, 1000 + k,
                              fmt::format(R"([["100.0","{}"],["98.0","1"]])", k), "[]",
                              kStartMs + 10 + static_cast<std::int64_t>(k)));
  }
  ASSERT_TRUE(wait_book(book(), 1011));
  advance(50ms);
  ASSERT_TRUE(events_.wait(
      "bookDelta", [](const json::value& d) { return d.at("seq") == 1011; }, before_diffs));
  std::vector<json::value> deltas;
  for (const auto& e : events_.since(before_diffs)) {
    if (e.name == "bookDelta") deltas.push_back(e.payload);
  }
  ASSERT_GE(deltas.size(), 1u);
  ASSERT_LE(deltas.size(), 2u);
  // The removed ask was in the first diff alone, so with two deltas it may be in either. The asks
  // are therefore gathered over both.
  std::set<std::pair<double, double>> asks;
  for (const auto& d : deltas) {
    for (const auto& side : {"bids", "asks"}) {
      EXPECT_EQ(levels(d.at(side)).size(), d.at(side).as_array().size()) << d;
    }
    const auto a = levels(d.at("asks"));
    asks.insert(a.begin(), a.end());
  }
  // A removed level is sent as its price with quantity 0, so that the window knows to drop it.
  EXPECT_EQ(asks, (std::set<std::pair<double, double>>{{101, 0}}));
  p = deltas.back();
  // Every diff from k = 2 on names both 98 and 100, so the last delta holds both however the diffs
  // were split, and 100 has the quantity of k = 10.
  EXPECT_EQ(levels(p.at("bids")), (std::set<std::pair<double, double>>{{98, 1}, {100, 10}}));
  EXPECT_EQ(p.at("seq"), 1011);
  EXPECT_EQ(p.at("ts"), kStartMs + 20);
  EXPECT_EQ(p.at("emitTs"), clock_.wall_ms());

  // Trades: the tape in arrival order, the footprint's first update with its history.
  const std::int64_t trade_wall = clock_.wall_ms();
  const auto before_trades = events_.size();
  // The buyer was the maker here, so the seller was the aggressor and the quantity counts as
  // sell_vol. The second trade is the other way round and counts as buy_vol.
  publish_trade(trade_event("100.5", "2", true, kStartMs + 30));
  publish_trade(trade_event("100.62", "1", false, kStartMs + 31, "LIMIT"));
  ASSERT_TRUE(testbed::wait_for([&] { return footprint_qty() == 3; }));
  advance(50ms);
  // Trades may leave in one tapeTrade message or in two, so the messages are joined before they
  // are compared.
  const auto tape = [&] {
    json::array all;
    for (const auto& e : events_.since(before_trades)) {
      if (e.name == "tapeTrade")
        all.insert(all.end(), e.payload.as_array().begin(), e.payload.as_array().end());
    }
    return all;
  };
  ASSERT_TRUE(testbed::wait_for([&] { return tape().size() == 2; }));
  EXPECT_EQ(json::value(tape()), json::parse(R"([
      {"symbol":"BTCUSDT","venue":"binance","price":100.5,"qty":2.0,"isBuyerMaker":true,
       "ts":1700000000030,"orderType":"MARKET"},
      {"symbol":"BTCUSDT","venue":"binance","price":100.62,"qty":1.0,"isBuyerMaker":false,
       "ts":1700000000031,"orderType":"LIMIT"}])"));
  // The bucket is the minute the trades fall in: 1700000000 s rounded down to a multiple of 60 is
  // 1699999980. A cluster's key is the price divided by 0.1 and rounded to the nearest whole
  // number, so 100.62 goes from 1006.2 to 1006.
  const auto both = json::parse(R"({"candles":[
      {"bin_size":0.1,"bucket_start":1699999980,"close":100.62,
       "clusters":{"1005":{"buy_vol":0.0,"sell_vol":2.0},"1006":{"buy_vol":1.0,"sell_vol":0.0}},
       "open":100.5}],"symbol":"BTCUSDT","venue":"binance"})");
  ASSERT_TRUE(events_.wait(
      "clusterUpdate", [&](const json::value& c) { return c == both; }, before_trades));
  EXPECT_TRUE(tap.wait_for("[feed:BTCUSDT] first clusterUpdate emitted (1 candles)\n"));

  // Nothing new: the ticks send nothing until the health tick.
  const auto quiet = events_.size();
  // With this one there have been four moves of 50 ms, and the 4800 ms that follow make exactly
  // 5000, when the health report falls due.
  advance(50ms);
  advance(4800ms);  // five seconds since the loop began
  const auto health = events_.wait("feedHealth", {}, quiet);
  ASSERT_TRUE(health);
  for (const auto& e : events_.since(quiet)) EXPECT_EQ(e.name, "feedHealth");
  p = events_.at(*health).payload;
  // The one bridging diff and the nine of the loop make 10.
  EXPECT_EQ(p.at("depth5s"), 10);
  EXPECT_EQ(p.at("trades5s"), 2);
  // The age counts from when the trade was received, not from its own time. It arrived at kStartMs
  // + 100 by the clock and carries kStartMs + 30, so at 5000 the age is 4900 and not 4970.
  EXPECT_EQ(p.at("lastTradeAgeMs"), clock_.wall_ms() - trade_wall);
  EXPECT_EQ(p.at("resyncs"), 0);

  // Later updates carry only the bins that traded since the one before, with their totals.
  const auto more = events_.size();
  // 100.48 divided by 0.1 is 1004.8, which rounds to 1005, so the trade joins the bin that already
  // holds 2.0 sold.
  publish_trade(trade_event("100.48", "0.5", false, kStartMs + 40));
  ASSERT_TRUE(testbed::wait_for([&] { return footprint_qty() == 3.5; }));
  advance(50ms);
  // Bin 1006 is left out because nothing traded there since the last update. Bin 1005 comes with
  // its full totals and not the increase, so a window replaces the bin and does not add to it.
  const auto part = json::parse(R"({"candles":[
      {"bin_size":0.1,"bucket_start":1699999980,"close":100.48,
       "clusters":{"1005":{"buy_vol":0.5,"sell_vol":2.0}},"open":100.5}],
      "partial":true,"symbol":"BTCUSDT","venue":"binance"})");
  ASSERT_TRUE(events_.wait(
      "clusterUpdate", [&](const json::value& c) { return c == part; }, more));
  EXPECT_EQ(tap.count("WARN"), 0);
}

TEST_F(BinanceFeedTest, TradesThatCannotBePricedCountAsLifeButReachNeitherTapeNorFootprint) {
  start();
  subscribe();
  wait_serving();
  // In order: a zero price, a negative one, one that is no number, one too large for a double, a
  // missing quantity and a zero quantity.
  const char* unpriced[] = {
      R"({"e":"trade","p":"0","q":"1","T":1700000000000})",
      R"({"e":"trade","p":"-1","q":"1","T":1700000000000})",
      R"({"e":"trade","p":"abc","q":"1","T":1700000000000})",
      R"({"e":"trade","p":"1e999","q":"1","T":1700000000000})",
      R"({"e":"aggTrade","p":"100","T":1700000000000})",
      R"({"e":"trade","p":"100","q":"0","T":1700000000000})",
  };
  const auto from = events_.size();
  for (const char* data : unpriced) publish_trade(data);
  // A trade without its time: ts 0 on the tape and the footprint's bucket at 0.
  publish_trade(R"({"e":"aggTrade","p":"50","q":"1"})");
  // Frames arrive in the order they were sent, so once this last trade is in the footprint the six
  // before it have been handled. A sum of exactly 1 shows that none of them was added.
  ASSERT_TRUE(testbed::wait_for([&] { return footprint_qty() == 1; }));
  advance(5s);
  const auto tape = events_.wait("tapeTrade", {}, from);
  const auto cluster = events_.wait("clusterUpdate", {}, from);
  const auto health = events_.wait("feedHealth", {}, from);
  ASSERT_TRUE(tape && cluster && health);
  // Fields the event lacks fall back to false for isBuyerMaker and to an empty orderType.
  EXPECT_EQ(events_.at(*tape).payload, json::parse(R"([{"symbol":"BTCUSDT","venue":"binance",
      "price":50.0,"qty":1.0,"isBuyerMaker":false,"ts":0,"orderType":""}])"));
  const auto footprint = events_.at(*cluster).payload;
  const auto& candles = footprint.at("candles").as_array();
  ASSERT_EQ(candles.size(), 1u);
  EXPECT_EQ(candles[0].at("bucket_start"), 0);
  // The six that could not be priced and the one that could: the stream was alive for all seven.
  EXPECT_EQ(events_.at(*health).payload.at("trades5s"), 7);
  // The trade's own time is missing, yet the age is right, since it is taken from the clock at
  // receipt and the clock stood still until the 5 s move.
  EXPECT_EQ(events_.at(*health).payload.at("lastTradeAgeMs"), 5000);
}

TEST_F(BinanceFeedTest,
       AWithheldSnapshotIsAskedForOnceMoreAtTheTwentiethFrameAndGivenUpAtTheSixtyFirst) {
  start();
  // Ten is more than the feed will ask for here, so no snapshot ever reaches the book.
  hold("/fapi/v1/depth", 10);
  StderrTap tap;
  subscribe();
  wait_serving();
  // The first request is known to be waiting before any frame is sent, so a second one can only
  // come from the count of frames.
  ASSERT_TRUE(testbed::wait_for([&] { return held("/fapi/v1/depth") == 1; }));
  const auto frame = [](std::uint64_t n) { return depth_event(n, n, n - 1, "[]", "[]"); };

  // Ids 101 to 119 are 19 frames, one short of the repeat request.
  for (std::uint64_t n = 101; n <= 119; ++n) publish_depth(frame(n));
  ASSERT_TRUE(testbed::wait_for([&] { return buffered() == 19; }));
  EXPECT_EQ(held("/fapi/v1/depth"), 1);

  publish_depth(frame(120));
  EXPECT_TRUE(testbed::wait_for([&] { return held("/fapi/v1/depth") == 2; }));
  EXPECT_TRUE(tap.wait_for(
      "[feed:BTCUSDT] book not bridged after 20 depth frames — refetching the snapshot\n"));

  // Forty more frames bring the count to 60. The request is repeated once and not at every further
  // twentieth frame, so two stay held and the socket is still open.
  for (std::uint64_t n = 121; n <= 160; ++n) publish_depth(frame(n));
  ASSERT_TRUE(testbed::wait_for([&] { return buffered() == 60; }));
  EXPECT_EQ(held("/fapi/v1/depth"), 2);
  EXPECT_EQ(futures().open_sockets(), 1);
  EXPECT_EQ(tap.count("book not bridged"), 1);

  // Frame 61 ends the connection. The clock does not move afterwards, so the 3 s back-off never
  // passes and no new connection adds a third request.
  publish_depth(frame(161));
  EXPECT_TRUE(testbed::wait_for([&] { return futures().open_sockets() == 0; }));
  EXPECT_TRUE(
      tap.wait_for("[feed:BTCUSDT] book never bridged to the REST snapshot after 60 depth frames "
                   "— refetching, reconnecting in 3s\n"));
  EXPECT_EQ(held("/fapi/v1/depth"), 2);
}

// A slow first snapshot: the feed asks again at the twentieth frame, that answer bridges the
// book, and the first answer, from before those frames, comes last.
TEST_F(BinanceFeedTest, ASnapshotAnsweredAfterTheBookWasBridgedIsLeftOut) {
  start();
  set_depth(100, R"([["100.0","1"]])", R"([["101.0","2"]])");
  // With commit the held answer is fixed at this moment, as the book with id 100, although
  // set_depth changes the book before the release.
  hold("/fapi/v1/depth", 1, true);
  StderrTap tap;
  subscribe();
  wait_serving();
  ASSERT_TRUE(testbed::wait_for([&] { return held("/fapi/v1/depth") == 1; }));
  set_depth(110, R"([["100.0","3"]])", R"([["101.0","4"]])");
  const auto frame = [](std::uint64_t n) {
    return depth_event(n, n, n - 1, fmt::format(R"([["99.0","{}"]])", n), "[]");
  };
  // The 20th frame, 120, triggers the second request. It is answered from the book with id 110,
  // which becomes 109 for futures, and the frames that waited carry it on to 120.
  for (std::uint64_t n = 101; n <= 120; ++n) publish_depth(frame(n));
  ASSERT_TRUE(wait_book(book(), 120));

  // Returns how many held requests were let go. The late answer has id 100 - 1 = 99, far behind
  // the book at 120.
  EXPECT_EQ(testbed_->faults().release(testbed::binance::kFuturesScope, "/fapi/v1/depth"), 1);
  ASSERT_TRUE(tap.wait_for(
      "[feed:BTCUSDT] a snapshot (99) came after the book was bridged at 120; left out\n"))
      << tap.text();
  publish_depth(frame(121));
  const auto shared = book();
  ASSERT_TRUE(wait_book(shared, 121));
  std::lock_guard lock(shared->mutex);
  EXPECT_TRUE(shared->book.synced);
  // The bid at 100 has quantity 3 from the second snapshot. Had the late one been loaded, it would
  // be 1 again.
  EXPECT_EQ(shared->book.bids.ascending(), (Levels{{99.0, 121.0}, {100.0, 3.0}}));
}

TEST_F(BinanceFeedTest, EverySnapshotLoadedIntoTheBookGoesOutWhole) {
  start();
  set_depth(100, R"([["90.0","1"]])", R"([["91.0","1"]])");
  subscribe();
  wait_serving();
  ASSERT_TRUE(wait_book(book(), 99));
  advance(50ms);
  ASSERT_TRUE(events_.wait("bookSnapshot", [](const json::value& p) { return p.at("seq") == 99; }));

  // Frames that start beyond the snapshot wait; the 20th asks again, and the new snapshot is
  // bridged by the frames that waited.
  const auto from = events_.size();
  set_depth(205, R"([["95.0","1"]])", R"([["96.0","1"]])");
  // The first of these follows 199 while the book is at 99, so none can bridge it. There are
  // exactly 20 frames, so the last one, 219, brings the new fetch with id 204.
  for (std::uint64_t n = 200; n < 220; ++n) {
    publish_depth(depth_event(n, n, n - 1, fmt::format(R"([["94.0","{}"]])", n), "[]"));
  }
  ASSERT_TRUE(wait_book(book(), 219));
  // It goes out as it is loaded: the clock stands still, so no tick falls due.
  const auto second = events_.wait("bookSnapshot", {}, from);
  ASSERT_TRUE(second);
  const auto p = events_.at(*second).payload;
  EXPECT_EQ(p.at("seq"), 219);
  // The bid of 90 from the first snapshot is gone, so a snapshot replaces the book and is not
  // merged into it. The 94 comes from the waiting frames, with the quantity of the last.
  EXPECT_EQ(p.at("bids"), json::parse("[[94.0,219.0],[95.0,1.0]]"));
  EXPECT_EQ(p.at("asks"), json::parse("[[96.0,1.0]]"));
}

TEST_F(BinanceFeedTest, ASequenceGapReconnectsWithAFreshSnapshotAndOneMoreResync) {
  start();
  set_depth(1000);
  StderrTap tap;
  subscribe();
  wait_serving();
  publish_depth(depth_event(995, 1002, 990, R"([["100.0","5"]])", "[]"));
  ASSERT_TRUE(wait_book(book(), 1002));

  futures().drop_depth("BTCUSDT", 1);
  publish_depth(depth_event(1003, 1005, 1002, "[]", "[]"));  // withheld by the stand-in
  publish_depth(depth_event(1006, 1008, 1005, "[]", "[]"));
  EXPECT_TRUE(
      tap.wait_for("[feed:BTCUSDT] sequence gap (pu mismatch) — resyncing, reconnecting in 3s\n"));
  EXPECT_TRUE(testbed::wait_for([&] { return futures().open_sockets() == 0; }));

  // Changed while the feed is disconnected, and to other prices, so a level left over from the old
  // connection would show in the comparison below.
  set_depth(2000, R"([["200.0","1"]])", R"([["201.0","1"]])");
  // Taken before the clock moves, so that the waits below see events of the new connection and not
  // those of the first.
  const auto from = events_.size();
  advance(3s);
  wait_serving(from);
  const auto health = events_.wait("feedHealth", {}, from);
  ASSERT_TRUE(health);
  EXPECT_EQ(events_.at(*health).payload.at("resyncs"), 1);
  ASSERT_TRUE(wait_book(book(), 1999));
  advance(50ms);
  const auto snapshot = events_.wait("bookSnapshot", {}, from);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(events_.at(*snapshot).payload.at("seq"), 1999);
  EXPECT_EQ(events_.at(*snapshot).payload.at("bids"), json::parse("[[200.0,1.0]]"));
}

TEST_F(BinanceFeedTest, AClosedStreamIsReopenedAfterThreeThenSixSecondsAndAfterALongOneThreeAgain) {
  start();
  StderrTap tap;
  subscribe();
  wait_serving();

  // The delay doubles from one short-lived connection to the next, while resyncs counts every
  // reconnect.
  const std::pair<int, std::chrono::seconds> rounds[] = {{1, 3s}, {2, 6s}};
  for (const auto& [resyncs, delay] : rounds) {
    futures().close_all();
    const auto line = fmt::format("[feed:BTCUSDT] ws closed, reconnecting in {}s\n", delay.count());
    // The line must be seen, and the old socket gone, before the clock moves. Otherwise the move
    // could pass before the feed has begun its back-off.
    ASSERT_TRUE(tap.wait_for(line)) << tap.text();
    ASSERT_TRUE(testbed::wait_for([&] { return futures().open_sockets() == 0; }));
    const auto from = events_.size();
    advance(delay);
    wait_serving(from);
    const auto health = events_.wait("feedHealth", {}, from);
    ASSERT_TRUE(health);
    EXPECT_EQ(events_.at(*health).payload.at("resyncs"), resyncs);
  }

  // A connection that lasted a minute brings the delay back to its start.
  advance(60s);
  futures().close_all();
  // The first round already wrote this same line, so the test waits for its second occurrence.
  EXPECT_TRUE(tap.wait_for("[feed:BTCUSDT] ws closed, reconnecting in 3s\n", 2)) << tap.text();
}

// Where a feed can be waiting when its last window leaves.
enum class Waiting { back_off, snapshot, time_sync, connect };

// Runs the one test below once per Waiting value, with the helpers of BinanceFeedTest.
class FeedStopTest : public BinanceFeedTest, public ::testing::WithParamInterface<Waiting> {};

TEST_P(FeedStopTest, TheLastLeaveEndsTheFeedWhateverItWaitsForAndNothingReconnects) {
  // A server that accepts connections and never answers them.
  boost::asio::io_context silent_io;
  // Port 0 lets the system pick a free port, which is then read back for the endpoint. The system
  // completes the TCP connection by itself, and the feed is left waiting for a WebSocket answer.
  boost::asio::ip::tcp::acceptor silent(silent_io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto silent_origin = fmt::format("ws://127.0.0.1:{}", silent.local_endpoint().port());

  FeedFixtureOptions options;
  if (GetParam() == Waiting::connect) options.endpoints["binance.futures.ws"] = silent_origin;
  start(options);
  // Both holds have to be placed before subscribe(), since the feed sends these requests on its
  // own as it starts up.
  if (GetParam() == Waiting::snapshot) hold("/fapi/v1/depth", 1);
  if (GetParam() == Waiting::time_sync) hold("/fapi/v1/time", 1);
  StderrTap tap;
  subscribe();

  // The feed's connection to the silent server, held open to the end: closing it would make the
  // feed reconnect before it is told to stop.
  boost::asio::ip::tcp::socket accepted(silent_io);
  switch (GetParam()) {
    case Waiting::back_off:
      wait_serving();
      futures().close_all();
      ASSERT_TRUE(tap.wait_for("reconnecting in 3s"));
      break;
    case Waiting::snapshot:
      wait_serving();
      ASSERT_TRUE(testbed::wait_for([&] { return held("/fapi/v1/depth") == 1; }));
      break;
    case Waiting::time_sync:
      ASSERT_TRUE(testbed::wait_for([&] { return held("/fapi/v1/time") == 1; }));
      break;
    case Waiting::connect: {
      // The feed's connection, which will never be answered.
      silent.non_blocking(true);
      // The acceptor does not block, so accept reports an error until the feed has connected, and
      // the poll tries again.
      ASSERT_TRUE(testbed::wait_for([&] {
        boost::system::error_code ec;
        silent.accept(accepted, ec);
        return !ec;
      }));
      break;
    }
  }
  // Taken before the unsubscribe, while the feed is still registered. A weak pointer does not keep
  // the aggregator alive, so its expiry shows that the feed and everything else that owned it has
  // let go.
  const std::weak_ptr<SharedAggregator> aggregator = entry("BTCUSDT")->aggregator;
  EXPECT_EQ(call("unsubscribe_symbol", R"({"symbol":"BTCUSDT"})").second, "null");
  EXPECT_TRUE(testbed::wait_for([&] { return aggregator.expired(); }));
  EXPECT_TRUE(testbed::wait_for([&] { return futures().open_sockets() == 0; }));
  // Far longer than the 3 s back-off, so a reconnect that was still scheduled would happen now.
  advance(60s);
  EXPECT_EQ(futures().open_sockets(), 0);
  // The back-off case wrote its one line before the stop. In the other cases the stop itself must
  // not be taken for a lost connection.
  EXPECT_EQ(tap.count("reconnecting"), GetParam() == Waiting::back_off ? 1 : 0);
}

// GoogleTest puts this into the test's name, where it accepts only letters, digits and
// underscores, and names must differ within a suite.
std::string waiting_name(const ::testing::TestParamInfo<Waiting>& info) {
  switch (info.param) {
    case Waiting::back_off:
      return "BackOff";
    case Waiting::snapshot:
      return "Snapshot";
    case Waiting::time_sync:
      return "TimeSync";
    case Waiting::connect:
      return "Connect";
  }
  return "";
}

INSTANTIATE_TEST_SUITE_P(Waits, FeedStopTest,
                         ::testing::Values(Waiting::back_off, Waiting::snapshot, Waiting::time_sync,
                                           Waiting::connect),
                         waiting_name);

TEST_F(BinanceFeedTest, RecordingKeepsEveryTextAsReceivedEvenOneThatEndsTheConnection) {
  const auto dir = *app_.app_data_dir() / "rec";
  std::filesystem::create_directories(dir);
  // The variable holds the start of a file name, not a folder: the feed adds ".btcusdt.ndjson" to
  // it, as the path read at the end shows.
  setenv("HT_RECORD_FEED", (dir / "day1").c_str(), 1);
  start();
  StderrTap tap;
  subscribe();
  wait_serving();
  // Cleared once the feed is serving, so that later tests in this process do not record. The feed
  // has taken the value by then and keeps recording.
  unsetenv("HT_RECORD_FEED");
  const std::string texts[] = {
      R"({"stream":"btcusdt@depth@100ms","data":)" + depth_event(5, 6, 4, "[]", "[]") + "}",
      R"({"stream":"btcusdt@trade","data":)" + trade_event("1.5", "2", false) + "}",
      R"({"stream":"btcusdt@bookTicker","data":{"e":"bookTicker","u":7,"b":"1","a":"2"}})",
      "not json",
  };
  publish_depth(depth_event(5, 6, 4, "[]", "[]"));
  publish_trade(trade_event("1.5", "2", false));
  futures().publish("btcusdt@bookTicker", R"({"e":"bookTicker","u":7,"b":"1","a":"2"})");
  futures().push("not json");
  ASSERT_TRUE(tap.wait_for("[feed:BTCUSDT] bad frame: "));
  EXPECT_TRUE(tap.wait_for(", reconnecting in 3s\n"));

  // Read after the reconnect line has appeared. The text that could not be parsed must be in the
  // file too, so recording comes before decoding.
  std::ifstream in(dir / "day1.btcusdt.ndjson");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ(lines, std::vector<std::string>(std::begin(texts), std::end(texts)));
}

TEST_F(BinanceFeedTest, DepthWithoutTradesIsWarnedAboutWithTheOtherEventsNamed) {
  start();
  set_depth(10);
  StderrTap tap;
  subscribe();
  wait_serving();
  ASSERT_TRUE(wait_book(book(), 9));
  // An event without "e" is counted under "<no-e>", and a quote inside a name comes out escaped in
  // the warning. Such frames are counted and do not end the connection.
  futures().push(R"({"stream":"x","data":{"u":1}})");
  futures().publish("btcusdt@bookTicker", R"({"e":"bookTicker","u":7})");
  futures().push(R"({"stream":"x","data":{"e":"odd\"name"}})");
  publish_depth(depth_event(10, 11, 9, "[]", "[]"));
  publish_depth(depth_event(12, 12, 11, "[]", "[]"));
  // Frames are handled in order, so a book at 12 means that the three other events have been
  // counted as well.
  ASSERT_TRUE(wait_book(book(), 12));
  const auto from = events_.size();
  advance(5s);
  EXPECT_TRUE(
      tap.wait_for("[feed:BTCUSDT] WARN no trades in 5s (depth=2, other={\"<no-e>\": 1, "
                   "\"bookTicker\": 1, \"odd\\\"name\": 1}) — Binance @trade/@aggTrade "
                   "may be down\n"))
      << tap.text();
  const auto health = events_.wait("feedHealth", {}, from);
  ASSERT_TRUE(health);
  EXPECT_EQ(events_.at(*health).payload.at("depth5s"), 2);

  // A quiet window warns of nothing and still reports.
  const auto later = events_.size();
  // The counts start again at 0 after each report. With neither depth nor trades in the window
  // there is nothing to suggest that the trade stream alone is down, so the WARN count stays at 1.
  advance(5s);
  const auto quiet = events_.wait("feedHealth", {}, later);
  ASSERT_TRUE(quiet);
  EXPECT_EQ(events_.at(*quiet).payload.at("depth5s"), 0);
  EXPECT_EQ(tap.count("WARN"), 1);
}

TEST_F(BinanceFeedTest, TheSpotFeedUsesTheSpotMarketAndItsContinuityRule) {
  start();
  set_depth(1000, R"([["100.0","1"]])", R"([["101.0","1"]])", Product::spot);
  subscribe(R"({"symbol":"btcusdt","venue":"binance-spot"})");
  wait_serving(0, Product::spot);
  // The spot feed has its own entry under a key with the venue added, apart from the futures feed
  // under plain BTCUSDT.
  const auto feed = *entry("BTCUSDT@binance-spot");
  ASSERT_TRUE(wait_book(feed.book, 1000));  // spot: the id is lastUpdateId itself
  {
    std::lock_guard lock(feed.book->mutex);
    EXPECT_TRUE(feed.book->book.spot_rule);
  }
  // Both events have pu 0. The first has U 1001, the snapshot's 1000 + 1, and the second has U
  // 1004, which follows the u of 1003.
  spot().publish("btcusdt@depth@100ms", depth_event(1001, 1003, 0, R"([["100.0","2"]])", "[]"));
  spot().publish("btcusdt@depth@100ms", depth_event(1004, 1004, 0, R"([["100.0","3"]])", "[]"));
  // Futures would have found a gap here (no pu); spot chains U to the previous u + 1.
  ASSERT_TRUE(wait_book(feed.book, 1004));
  advance(50ms);
  const auto snapshot = events_.wait("bookSnapshot");
  ASSERT_TRUE(snapshot);
  // Windows get the plain symbol and the venue as two fields, not the combined key the feed is
  // registered under.
  EXPECT_EQ(events_.at(*snapshot).payload.at("venue"), "binance-spot");
  EXPECT_EQ(events_.at(*snapshot).payload.at("symbol"), "BTCUSDT");
}

}  // namespace
}  // namespace ht::test_support::binance_ws_test
