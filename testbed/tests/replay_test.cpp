// Replay of the recorded real frames (../shared/data/recorded, format in its SOURCE.md).

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "app/runtime.h"
#include "net/ws_client.h"
#include "testbed/recorded.h"
#include "testbed/testbed.h"
#include "testbed/wait.h"

namespace ht::testbed {
namespace {

using binance::Pace;
using binance::Product;
namespace json = boost::json;
using Read = net::NetResult<std::optional<net::WsMessage>>;

const std::string kDir = HT_RECORDED_DIR;

// Members are destroyed in reverse order, so the client and the testbed go before the runtime they
// run on, and the clock outlives them all. Keep that order when adding members.
class ReplayTest : public testing::Test {
 protected:
  // The testbed is built here and not as a plain member because each test picks its pace. Until
  // this has run testbed_ is null, so it must come before open().
  void start(Pace pace) {
    testbed_ = std::make_unique<Testbed>(runtime_.context(), clock_,
                                         TestbedOptions{std::nullopt, kDir, pace});
    ASSERT_TRUE(testbed_->start().ok());
  }

  net::WsConnection open(Product p, const std::string& path) {
    Catch<net::NetResult<net::WsConnection>> opened;
    ws_.connect(testbed_->binance().origin(p, true) + path, {}, opened.callback());
    auto got = opened.wait();
    EXPECT_TRUE(got && got->ok());
    return **got;
  }

  // A timeout, a failed read and an ended stream all come back as nullopt, so a caller cannot tell
  // them apart.
  static std::optional<std::string> next(const net::WsConnection& socket,
                                         std::chrono::milliseconds bound = kWait) {
    Catch<Read> got;
    socket.read(got.callback());
    auto r = got.wait(bound);
    if (!r || !r->ok() || !r->value()) return std::nullopt;
    return r->value()->data;
  }

  // The path and query of a recording's websocket URL.
  static std::string path_of(const Recording& r) {
    const auto host = r.url.find('/', r.url.find("://") + 3);
    return r.url.substr(host);
  }

  ManualClock clock_{1'700'000'000'000};
  Runtime runtime_{2};
  std::unique_ptr<Testbed> testbed_;
  net::WsClient ws_ = *net::WsClient::make(runtime_.context());
};

TEST_F(ReplayTest, DeliversTheRecordedFuturesFramesInRecordedOrder) {
  start(Pace::fast);
  const auto recording = read_recording(kDir + "/BINANCE_FUTURES.ws.1.0");
  ASSERT_TRUE(recording.ok()) << recording.error();
  // A recording cut short or read as empty would let the loop below pass without checking much.
  ASSERT_GT(recording->frames.size(), 1000u);
  auto socket = open(Product::futures, path_of(*recording));
  for (std::size_t i = 0; i < recording->frames.size(); ++i) {
    auto frame = next(socket);
    ASSERT_TRUE(frame.has_value()) << "frame " << i << " did not come";
    // One lost, repeated or swapped frame shifts every comparison after it, so the test stops at
    // the first mismatch.
    ASSERT_EQ(*frame, recording->frames[i].text) << "frame " << i;
  }
}

TEST_F(ReplayTest, ARawStreamGetsOnlyItsOwnFramesAsBareEvents) {
  start(Pace::fast);
  const auto recording = read_recording(kDir + "/BINANCE.ws.1.0");
  ASSERT_TRUE(recording.ok());
  std::vector<std::string> expected;
  for (const auto& f : recording->frames) {
    // The recording mixes several streams. The expected list keeps this stream's frames in
    // recorded order, each reduced to its inner event by frame_data.
    if (f.stream == "nknusdt@depth@100ms") expected.push_back(frame_data(f.text));
  }
  ASSERT_GT(expected.size(), 100u);
  auto socket = open(Product::spot, "/ws/nknusdt@depth@100ms");
  for (std::size_t i = 0; i < expected.size(); ++i) {
    auto frame = next(socket);
    ASSERT_TRUE(frame.has_value()) << "frame " << i;
    ASSERT_EQ(*frame, expected[i]) << "frame " << i;
    // Checked against a literal as well, so a frame still in the combined stream's wrapper fails
    // even if frame_data left the wrapper on.
    ASSERT_TRUE(frame->starts_with(R"({"e":"depthUpdate")"));
  }
}

TEST_F(ReplayTest, TheDepthRouteServesTheRecordedSnapshot) {
  start(Pace::fast);
  const auto snapshots = read_snapshots(kDir + "/BINANCE_FUTURES.http.0.0");
  ASSERT_TRUE(snapshots.ok());
  auto client = *net::HttpClient::make(runtime_.context());
  for (const auto& snap : *snapshots) {
    Catch<net::NetResult<net::HttpResponse>> reply;
    client.request({"GET", testbed_->binance().origin(Product::futures) +
                               "/fapi/v1/depth?symbol=" + snap.symbol + "&limit=1000"},
                   reply.callback());
    auto got = reply.wait();
    ASSERT_TRUE(got && got->ok());
    // Comparing parsed values ignores whitespace and the order of object keys, but not the order
    // of the price levels, which are arrays.
    EXPECT_EQ(json::parse((*got)->body), json::parse(snap.body)) << snap.symbol;
  }
  // The recorded symbols trade, at a mark taken from their snapshots.
  EXPECT_TRUE(testbed_->binance().market(Product::futures).mark("SUSHIUSDT").has_value());
  EXPECT_TRUE(testbed_->binance().market(Product::spot).instrument("BLZETH").has_value());
}

TEST_F(ReplayTest, AtRecordedPaceEachFrameWaitsForItsTimeOnTheClock) {
  start(Pace::recorded);
  const auto recording = read_recording(kDir + "/BINANCE_FUTURES.ws.1.0");
  ASSERT_TRUE(recording.ok());
  const auto& frames = recording->frames;
  // Microseconds are rounded up to whole milliseconds: 20'000 gives 20 and 20'001 gives 21.
  // Rounding down could leave the clock just short of a frame's time.
  auto offset_ms = [&](std::size_t i) {
    return std::chrono::milliseconds((frames[i].received_us - frames[0].received_us + 999) / 1000);
  };
  auto socket = open(Product::futures, path_of(*recording));
  // Frame 0 has offset zero, so it arrives although the clock has not moved since the start.
  EXPECT_EQ(next(socket), frames[0].text);
  // Frame 1 is due 20 ms later on the stand-in's clock, which has not moved.
  Catch<Read> second;
  // One read stays pending across both waits. The first wait spends 100 ms of real time and gets
  // nothing; the second sees the same read finish once the manual clock has advanced.
  socket.read(second.callback());
  EXPECT_FALSE(second.wait(100ms).has_value());
  clock_.advance(offset_ms(1));
  auto got = second.wait();
  ASSERT_TRUE(got && got->ok() && got->value());
  EXPECT_EQ(got->value()->data, frames[1].text);
  // Moving the clock further lets every frame due by then go out, in order.
  clock_.advance(offset_ms(3) - offset_ms(1));
  EXPECT_EQ(next(socket), frames[2].text);
  EXPECT_EQ(next(socket), frames[3].text);
}

}  // namespace
}  // namespace ht::testbed
