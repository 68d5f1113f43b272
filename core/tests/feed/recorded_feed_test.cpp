// End to end on real data: the stand-in replays the recorded USD-M stream of one symbol at its
// recorded pace, and the book a window rebuilds from the feed's bookSnapshot and bookDelta
// events must show the recorded best bid and ask whenever an event's seq meets the update id of
// a recorded bookTicker (the oracle named in the recordings' SOURCE.md).

#include <gtest/gtest.h>

#include <map>

#include "feed_fixture.h"
#include "recorded_frames.h"

namespace ht::test_support::recorded_feed_test {
namespace {

struct Ticker {
  double bid, bid_qty, ask, ask_qty;
};

// The book a window keeps: a snapshot replaces it, a delta sets levels (0 removes one).
struct PageBook {
  std::map<double, double> bids, asks;

  void apply(const std::string& name, const json::value& payload) {
    if (name == "bookSnapshot") {
      bids.clear();
      asks.clear();
    }
    for (auto [side, levels] : {std::pair{"bids", &bids}, std::pair{"asks", &asks}}) {
      for (const auto& level : payload.at(side).as_array()) {
        const double price = level.as_array()[0].to_number<double>();
        const double qty = level.as_array()[1].to_number<double>();
        if (qty == 0) {
          levels->erase(price);
        } else {
          (*levels)[price] = qty;
        }
      }
    }
  }
};

class RecordedFeedTest : public FeedFixture {
 protected:
  ~RecordedFeedTest() override {
    testbed_.reset();
    app_.runtime().shutdown();
  }

  ManualClock exchange_clock_{kStartMs};
};

TEST_F(RecordedFeedTest, TheRebuiltBookShowsTheRecordedBestBidAndAskWheneverTheirIdsMeet) {
  // The recording, as the stand-in replays it: every frame at its offset from the first one.
  const auto frames = recorded::ws_frames("BINANCE_FUTURES.ws.1.0");
  ASSERT_FALSE(frames.empty());
  const double first = frames.front().received;
  std::vector<std::pair<std::chrono::microseconds, std::uint64_t>> depth;  // offset, u
  std::map<std::uint64_t, Ticker> tickers;
  for (const auto& frame : frames) {
    const auto doc = json::parse(frame.text);
    if (!doc.at("stream").as_string().starts_with("sushiusdt@")) continue;
    const auto& data = doc.at("data");
    const auto number = [&](const char* key) {
      return std::stod(std::string(data.at(key).as_string()));
    };
    if (data.at("e") == "depthUpdate") {
      depth.emplace_back(std::chrono::microseconds(static_cast<std::int64_t>(
                             std::llround((frame.received - first) * 1e6))),
                         data.at("u").to_number<std::uint64_t>());
    } else if (data.at("e") == "bookTicker") {
      tickers[data.at("u").to_number<std::uint64_t>()] =
          Ticker{number("b"), number("B"), number("a"), number("A")};
    }
  }

  start({.testbed = {std::nullopt, recorded::dir(), testbed::binance::Pace::recorded},
         .testbed_clock = &exchange_clock_});
  subscribe(R"({"symbol":"sushiusdt"})");
  ASSERT_TRUE(testbed::wait_for([&] { return futures().open_sockets() == 1; }));
  ASSERT_TRUE(events_.wait("feedHealth"));
  const auto book = entry("SUSHIUSDT")->book;
  const std::uint64_t snapshot_id = 600859605926 - 1;  // futures: lastUpdateId - 1
  ASSERT_TRUE(wait_book(book, snapshot_id));
  const auto applied = [&](std::uint64_t u) {
    return testbed::wait_for([&] {
      std::lock_guard lock(book->mutex);
      return book->book.last_update_id >= u;
    });
  };

  // One emit tick after every applied depth frame, so each of their states reaches the window.
  const auto book_event_reaches = [&](std::uint64_t u) {
    return testbed::wait_for([&] {
      for (const auto& e : events_.since(0)) {
        if ((e.name == "bookDelta" || e.name == "bookSnapshot") &&
            e.payload.at("seq").to_number<std::uint64_t>() >= u) {
          return true;
        }
      }
      return false;
    });
  };
  std::chrono::milliseconds replayed{0};
  for (const auto& [offset, u] : depth) {
    const auto target = std::chrono::ceil<std::chrono::milliseconds>(offset);
    if (target > replayed) {
      exchange_clock_.advance(target - replayed);
      replayed = target;
    }
    if (u <= snapshot_id) continue;  // older than the snapshot: dropped by the book
    ASSERT_TRUE(applied(u)) << u;
    advance(50ms);
    ASSERT_TRUE(book_event_reaches(u)) << u;
  }

  PageBook page;
  int met = 0;
  for (const auto& event : events_.since(0)) {
    if (event.name != "bookSnapshot" && event.name != "bookDelta") continue;
    ASSERT_EQ(event.payload.at("symbol"), "SUSHIUSDT");
    page.apply(event.name, event.payload);
    const auto ticker = tickers.find(event.payload.at("seq").to_number<std::uint64_t>());
    if (ticker == tickers.end()) continue;
    ++met;
    SCOPED_TRACE(ticker->first);
    ASSERT_FALSE(page.bids.empty());
    ASSERT_FALSE(page.asks.empty());
    EXPECT_EQ(page.bids.rbegin()->first, ticker->second.bid);
    EXPECT_EQ(page.bids.rbegin()->second, ticker->second.bid_qty);
    EXPECT_EQ(page.asks.begin()->first, ticker->second.ask);
    EXPECT_EQ(page.asks.begin()->second, ticker->second.ask_qty);
  }
  // The recording holds 12 meetings after the snapshot; each tick follows one frame, so all but
  // the rare one merged into a tick left over from the loop's start are reached.
  EXPECT_GE(met, 10);
}

}  // namespace
}  // namespace ht::test_support::recorded_feed_test
