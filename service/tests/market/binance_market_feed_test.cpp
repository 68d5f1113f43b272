// The service's Binance recording feed against the stand-in's synthetic futures market: a stream
// that falls silent while its socket stays open is given up after 30 s, and the book of the new
// connection is bridged to a fresh snapshot once the venue speaks again.

#include "service/market/binance_market_feed.h"

#include <gtest/gtest.h>

#include "app/runtime.h"
#include "clock_steps.h"
#include "net/clock.h"
#include "net/endpoints.h"
#include "testbed/testbed.h"
#include "testbed/wait.h"

namespace ht::service {
namespace {

using testbed::binance::Product;

TEST(BinanceMarketFeed, ASilentStreamIsReplacedAndItsBookResynced) {
  Runtime runtime(2);
  ManualClock clock(1'700'000'000'000);
  testbed::TestbedOptions options;
  options.synthetic = {"BTCUSDT"};
  testbed::Testbed stand_in(runtime.context(), clock, options);
  ASSERT_TRUE(stand_in.start().ok());
  EndpointTable endpoints = EndpointTable::defaults();
  ASSERT_TRUE(endpoints.apply_overrides(stand_in.endpoints_json()).ok());
  auto& streams = stand_in.binance().streams(Product::futures);

  auto made = BinanceMarketFeed::make(runtime.context(), clock, endpoints, true);
  ASSERT_TRUE(made.ok());
  auto feed = std::move(*made);
  feed->watch("test", {"BTCUSDT"});
  const auto synced = [&] { return feed->read_book("BTCUSDT", [](const LocalBook&) {}); };
  ASSERT_TRUE(steps_until(clock, std::chrono::milliseconds(100), synced));
  const int connections = streams.connections();

  // 25 s without a frame is not yet a dead stream.
  streams.set_silent(true);
  const auto silent_from = clock.steady();
  ASSERT_TRUE(steps_until(clock, std::chrono::seconds(1), [&] {
    return clock.steady() - silent_from >= std::chrono::seconds(25);
  }));
  EXPECT_EQ(streams.connections(), connections);

  // Past 30 s the socket is closed and a new one opened; its book waits for the venue.
  ASSERT_TRUE(steps_until(clock, std::chrono::seconds(1),
                          [&] { return streams.connections() > connections; }));
  EXPECT_FALSE(synced());
  streams.set_silent(false);
  EXPECT_TRUE(steps_until(clock, std::chrono::milliseconds(100), synced));
  feed->stop();
  ASSERT_TRUE(testbed::wait_for([&] { return streams.open_sockets() == 0; }));
}

}  // namespace
}  // namespace ht::service
