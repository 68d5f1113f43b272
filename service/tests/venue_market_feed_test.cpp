// The service's recording feed of OKX, Bybit and Bitget against the stand-ins' synthetic markets:
// its book is the venue's as a fresh subscriber is sent it, and stays so after frames are lost
// (the continuity check drops the book and takes a fresh one on the same socket).

#include "service/venue_market_feed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/runtime.h"
#include "net/clock.h"
#include "net/endpoints.h"
#include "testbed/testbed.h"
#include "testbed/wait.h"

namespace ht::service {
namespace {

using testbed::FeedVenue;

struct VenueCase {
  FeedVenue venue;
  const char* name;
  const char* instrument;
  double contract;  // base units per size unit the venue sends
  std::size_t depth;
};

// Whether the feed's book holds exactly the venue's levels.
bool same_book(const VenueMarketFeed& feed, const testbed::BookView& view, double contract) {
  bool same = false;
  feed.read_book("BTCUSDT", [&](const LocalBook& book) {
    const auto side = [&](const Levels& ours, const std::vector<testbed::LevelText>& theirs,
                          bool bids) {
      if (ours.size() != theirs.size()) return false;
      for (std::size_t i = 0; i < ours.size(); ++i) {
        const auto& level = theirs[bids ? theirs.size() - 1 - i : i];
        if (std::abs(ours[i].price - std::stod(level.first)) > 1e-9 ||
            std::abs(ours[i].qty - std::stod(level.second) * contract) > 1e-9) {
          return false;
        }
      }
      return true;
    };
    same = side(book.bids.ascending(), view.bids, true) &&
           side(book.asks.ascending(), view.asks, false);
  });
  return same;
}

TEST(VenueMarketFeed, TheBookIsTheVenuesAndComesBackWholeAfterLostFrames) {
  Runtime runtime(2);
  ManualClock clock(1'700'000'000'000);
  testbed::TestbedOptions options;
  options.synthetic = {"BTCUSDT"};
  testbed::Testbed stand_in(runtime.context(), clock, options);
  ASSERT_TRUE(stand_in.start().ok());
  EndpointTable endpoints = EndpointTable::defaults();
  ASSERT_TRUE(endpoints.apply_overrides(stand_in.endpoints_json()).ok());

  const VenueCase cases[] = {
      {FeedVenue::okx, "okx", "BTC-USDT-SWAP", 0.01, 400},
      {FeedVenue::bybit, "bybit", "BTCUSDT", 1, 50},
      {FeedVenue::bitget, "bitget", "BTCUSDT", 1, 1'000'000},
  };
  for (const VenueCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto& venue = stand_in.public_feed(c.venue);
    auto made = VenueMarketFeed::make(runtime.context(), clock, endpoints, c.name);
    ASSERT_TRUE(made.ok());
    auto feed = std::move(*made);
    feed->watch("test", {"BTCUSDT"});
    ASSERT_TRUE(testbed::wait_for([&] { return venue.subscribed(c.instrument); }));
    // The venue steps until the feed's book is the one a new subscriber would be sent.
    // It steps at most once per 20 ms of real time, so a slow (sanitized) build's feed, which
    // has a REST book to fetch and bridge, is not outrun by a venue moving a hundred times faster.
    const auto caught_up = [&] {
      auto stepped = std::chrono::steady_clock::now();
      return testbed::wait_for(
          [&] {
            const auto view = venue.book(c.instrument, c.depth);
            if (same_book(*feed, *view, c.contract)) return true;
            const auto now = std::chrono::steady_clock::now();
            if (now - stepped >= std::chrono::milliseconds(20)) {
              clock.advance(std::chrono::milliseconds(100));
              stepped = now;
            }
            return false;
          },
          std::chrono::seconds(30));
    };
    ASSERT_TRUE(caught_up());

    // 1.5 s of frames lost.
    const auto before = venue.book(c.instrument, c.depth)->seq;
    venue.set_silent(true);
    for (int i = 0; i < 15; ++i) clock.advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(
        testbed::wait_for([&] { return venue.book(c.instrument, c.depth)->seq >= before + 5; }));
    venue.set_silent(false);
    EXPECT_TRUE(caught_up());
    feed->stop();
    ASSERT_TRUE(testbed::wait_for([&] { return venue.open_sockets() == 0; }));
  }
}

}  // namespace
}  // namespace ht::service
