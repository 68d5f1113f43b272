// The service's recording feed of OKX, Bybit and Bitget against the stand-ins' synthetic markets:
// its book is the venue's as a fresh subscriber is sent it, and stays so after frames are lost
// (the continuity check drops the book and takes a fresh one on the same socket); it pings the
// venue in the venue's form and opens a new socket when the venue falls silent.

#include "service/market/venue_market_feed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/runtime.h"
#include "clock_steps.h"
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

// The venue steps until the feed's book is the one a new subscriber would be sent. It steps at
// most once per 20 ms of real time, so a slow (sanitized) build's feed, which has a REST book to
// fetch and bridge, is not outrun by a venue moving a hundred times faster.
bool caught_up_with(ManualClock& clock, const testbed::PublicFeed& venue,
                    const VenueMarketFeed& feed, const VenueCase& c) {
  return steps_until(
      clock, std::chrono::milliseconds(100),
      [&] { return same_book(feed, *venue.book(c.instrument, c.depth), c.contract); },
      std::chrono::seconds(30));
}

const VenueCase kCases[] = {
    {FeedVenue::okx, "okx", "BTC-USDT-SWAP", 0.01, 400},
    {FeedVenue::bybit, "bybit", "BTCUSDT", 1, 50},
    {FeedVenue::bitget, "bitget", "BTCUSDT", 1, 1'000'000},
};

// The stand-ins with a synthetic BTCUSDT on every venue, and the endpoints that name them. The
// fixture is not named for the feed itself: compiled in one unit with other tests, it would hide
// the feed class from the headers that follow.
class VenueMarketFeedTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(stand_in.start().ok());
    ASSERT_TRUE(endpoints.apply_overrides(stand_in.endpoints_json()).ok());
  }

  static testbed::TestbedOptions options() {
    testbed::TestbedOptions o;
    o.synthetic = {"BTCUSDT"};
    return o;
  }

  Runtime runtime{2};
  ManualClock clock{1'700'000'000'000};
  testbed::Testbed stand_in{runtime.context(), clock, options()};
  EndpointTable endpoints = EndpointTable::defaults();
};

TEST_F(VenueMarketFeedTest, TheBookIsTheVenuesAndComesBackWholeAfterLostFrames) {
  for (const VenueCase& c : kCases) {
    SCOPED_TRACE(c.name);
    auto& venue = stand_in.public_feed(c.venue);
    auto made = service::VenueMarketFeed::make(runtime.context(), clock, endpoints, c.name);
    ASSERT_TRUE(made.ok());
    auto feed = std::move(*made);
    feed->watch("test", {"BTCUSDT"});
    ASSERT_TRUE(testbed::wait_for([&] { return venue.subscribed(c.instrument); }));
    const auto caught_up = [&] { return caught_up_with(clock, venue, *feed, c); };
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

// The feed pings each venue every 20 s in its own form; a venue that still answers pings keeps
// its socket through a quiet market, and one that neither sends nor answers for 30 s gets a new
// socket, whose book comes back whole once the venue speaks again.
TEST_F(VenueMarketFeedTest, PingsTheVenueAndOpensANewSocketWhenItFallsSilent) {
  for (const VenueCase& c : kCases) {
    SCOPED_TRACE(c.name);
    auto& venue = stand_in.public_feed(c.venue);
    auto made = service::VenueMarketFeed::make(runtime.context(), clock, endpoints, c.name);
    ASSERT_TRUE(made.ok());
    auto feed = std::move(*made);
    feed->watch("test", {"BTCUSDT"});
    ASSERT_TRUE(testbed::wait_for([&] { return venue.subscribed(c.instrument); }));
    ASSERT_TRUE(caught_up_with(clock, venue, *feed, c));
    const int connections = venue.connections();

    // The venue's ping, in its form: the stand-in counts no other.
    const int pings = venue.pings();
    ASSERT_TRUE(steps_until(clock, std::chrono::seconds(1), [&] { return venue.pings() > pings; }));

    // A quiet market whose venue answers pings: 45 s and the socket stays.
    venue.set_silent(true);
    const int quiet_from = venue.pings();
    ASSERT_TRUE(steps_until(clock, std::chrono::seconds(1),
                            [&] { return venue.pings() >= quiet_from + 2; }));
    EXPECT_EQ(venue.connections(), connections);

    // A venue gone quiet, pings and all: a new socket.
    venue.set_answer_pings(false);
    ASSERT_TRUE(steps_until(clock, std::chrono::seconds(1),
                            [&] { return venue.connections() > connections; }));
    venue.set_silent(false);
    venue.set_answer_pings(true);
    EXPECT_TRUE(caught_up_with(clock, venue, *feed, c));
    feed->stop();
    ASSERT_TRUE(testbed::wait_for([&] { return venue.open_sockets() == 0; }));
  }
}

}  // namespace
}  // namespace ht::service
