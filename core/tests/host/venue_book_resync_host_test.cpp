// The OKX, Bybit and Bitget books through the real halvern-core process against the stand-ins'
// synthetic markets, each venue put through the faults a live socket meets: frames lost for
// 1.5 s, a pushed sequence gap, a pushed wrong checksum, a snapshot mid-stream, a second
// subscriber joining. After each, the book rebuilt from the core's events must equal the book a
// fresh subscriber of the stand-in is sent, within a few steps of the venue's clock; the faults,
// and only they, are counted in `resyncs`; and no event ever leaves a crossed book.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "app/runtime.h"
#include "host_process.h"
#include "testbed/testbed.h"
#include "testbed/wait.h"

namespace ht::venue_book_resync_host_test {
namespace {

namespace json = boost::json;
using test_support::HostProcess;
using testbed::FeedVenue;

enum class Fault {
  lost_frames,
  pushed_gap,
  wrong_checksum,
  snapshot_mid_stream,
  second_subscriber
};

struct VenueCase {
  FeedVenue venue;
  const char* name;
  const char* instrument;
  bool okx_pushed_snapshots;  // OKX's older "books" form
  double contract;            // base units per size unit sent
  std::size_t depth;          // levels a side the channel carries
  std::vector<Fault> faults;
};

bool is_fault(Fault f) {
  return f == Fault::lost_frames || f == Fault::pushed_gap || f == Fault::wrong_checksum;
}

// The book the core's events leave, checked for crossing after each event.
struct PageBook {
  std::map<double, double> bids;
  std::map<double, double> asks;
  int crossed = 0;

  void apply(const json::value& payload, bool snapshot) {
    if (snapshot) {
      bids.clear();
      asks.clear();
    }
    for (auto [rows, side] : {std::pair{"bids", &bids}, std::pair{"asks", &asks}}) {
      for (const auto& row : payload.at(rows).as_array()) {
        const double price = row.at(0).to_number<double>();
        const double qty = row.at(1).to_number<double>();
        if (qty == 0) {
          side->erase(price);
        } else {
          (*side)[price] = qty;
        }
      }
    }
    if (!bids.empty() && !asks.empty() && bids.rbegin()->first >= asks.begin()->first) ++crossed;
  }
};

// The venue's book push of a view: a snapshot of it, or an empty update with the sequence and
// checksum given.
std::string frame(const VenueCase& c, const testbed::BookView* view, std::int64_t seq,
                  std::int64_t prev, std::int32_t checksum) {
  const bool snapshot = view != nullptr;
  json::array bids, asks;
  if (view) {
    for (const auto& [p, s] : view->bids)
      bids.push_back(json::array{json::string(p), json::string(s)});
    for (const auto& [p, s] : view->asks)
      asks.push_back(json::array{json::string(p), json::string(s)});
  }
  switch (c.venue) {
    case FeedVenue::okx:
      return json::serialize(
          json::object{{"arg", json::object{{"channel", "books"}, {"instId", c.instrument}}},
                       {"action", snapshot ? "snapshot" : "update"},
                       {"data", json::array{json::object{{"asks", asks},
                                                         {"bids", bids},
                                                         {"ts", "1"},
                                                         {"checksum", checksum},
                                                         {"prevSeqId", prev},
                                                         {"seqId", seq}}}}});
    case FeedVenue::bybit:
      return json::serialize(json::object{
          {"topic", std::string("orderbook.50.") + c.instrument},
          {"type", snapshot ? "snapshot" : "delta"},
          {"ts", 1},
          {"data",
           json::object{{"s", c.instrument}, {"b", bids}, {"a", asks}, {"u", seq}, {"seq", 1}}}});
    case FeedVenue::bitget:
      return json::serialize(json::object{
          {"action", snapshot ? "snapshot" : "update"},
          {"arg",
           json::object{
               {"instType", "USDT-FUTURES"}, {"channel", "books"}, {"instId", c.instrument}}},
          {"data",
           json::array{json::object{
               {"asks", asks}, {"bids", bids}, {"checksum", checksum}, {"seq", seq}, {"ts", "1"}}}},
          {"ts", 1}});
  }
  return {};
}

std::int32_t view_checksum(const testbed::BookView& view) {
  return testbed::book_checksum(
      std::vector<testbed::LevelText>(
          view.bids.begin(), view.bids.begin() + std::min<std::size_t>(25, view.bids.size())),
      std::vector<testbed::LevelText>(
          view.asks.begin(), view.asks.begin() + std::min<std::size_t>(25, view.asks.size())));
}

TEST(HostVenueBook, EveryFaultEndsInTheFreshSubscribersBookCountedAndNeverCrossed) {
  Runtime runtime(2);
  ManualClock clock(1'700'000'000'000);
  testbed::TestbedOptions options;
  options.synthetic = {"BTCUSDT"};
  testbed::Testbed stand_in(runtime.context(), clock, options);
  ASSERT_TRUE(stand_in.start().ok());
  const auto dir =
      std::filesystem::temp_directory_path() / ("ht_host_book_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "endpoints.json") << stand_in.endpoints_json();
  const std::vector<std::string> env{"HT_ENDPOINTS=" + (dir / "endpoints.json").string(),
                                     "XDG_DATA_HOME=" + dir.string()};
  HostProcess host(env);

  const std::vector<Fault> all{Fault::lost_frames, Fault::pushed_gap, Fault::snapshot_mid_stream,
                               Fault::second_subscriber};
  const VenueCase cases[] = {
      {FeedVenue::okx, "okx", "BTC-USDT-SWAP", false, 0.01, 400, all},
      {FeedVenue::okx,
       "okx",
       "BTC-USDT-SWAP",
       true,
       0.01,
       400,
       {Fault::wrong_checksum, Fault::lost_frames, Fault::snapshot_mid_stream}},
      {FeedVenue::bybit, "bybit", "BTCUSDT", false, 1, 50, all},
      {FeedVenue::bitget,
       "bitget",
       "BTCUSDT",
       false,
       1,
       1'000'000,
       {Fault::lost_frames, Fault::pushed_gap, Fault::wrong_checksum, Fault::snapshot_mid_stream,
        Fault::second_subscriber}},
  };
  int id = 0;
  for (const VenueCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.okx_pushed_snapshots ? " (pushed snapshots)" : ""));
    auto& feed = stand_in.public_feed(c.venue);
    feed.set_okx_pushed_snapshots(c.okx_pushed_snapshots);
    const auto mine = [&](const json::value& v, const char* name) {
      const auto* e = v.as_object().if_contains("event");
      if (e == nullptr || *e != name) return false;
      const auto& p = v.at("payload");
      return p.is_object() && p.at("symbol") == "BTCUSDT" && p.at("venue") == c.name;
    };
    PageBook page;
    std::size_t read = host.size();
    // Applies the core's book events up to now.
    const auto drain = [&] {
      const std::size_t end = host.size();
      for (; read < end; ++read) {
        const auto v = json::parse(host.line(read));
        if (mine(v, "bookSnapshot")) page.apply(v.at("payload"), true);
        if (mine(v, "bookDelta")) page.apply(v.at("payload"), false);
      }
    };
    const auto empty_book = [&](const json::value& v) {
      return mine(v, "bookSnapshot") && v.at("payload").at("bids").as_array().empty() &&
             v.at("payload").at("asks").as_array().empty();
    };
    // Steps the venue until the core sends a book that is not empty; the steps it took, and
    // whether an empty book went out first.
    const auto steps_to_book = [&](std::size_t from, bool& emptied) -> int {
      for (int step = 1; step <= 20; ++step) {
        clock.advance(std::chrono::milliseconds(100));
        const auto at = host.wait(
            [&](const json::value& v) { return mine(v, "bookSnapshot") && !empty_book(v); }, from,
            std::chrono::milliseconds(500));
        if (at) {
          const auto first_empty = host.wait(empty_book, from, std::chrono::milliseconds(0));
          emptied = first_empty && *first_empty < *at;
          return step;
        }
      }
      return -1;
    };
    // The core's book against the one a new subscriber is sent, once the core is quiet (the
    // venue's steps run on its own strand: its book is read again until both have settled).
    const auto expect_fresh_book = [&](const char* after) {
      SCOPED_TRACE(after);
      std::optional<testbed::BookView> view;
      EXPECT_TRUE(testbed::wait_for([&] {
        drain();
        view = feed.book(c.instrument, c.depth);
        if (!view || page.bids.size() != view->bids.size() ||
            page.asks.size() != view->asks.size()) {
          return false;
        }
        auto b = page.bids.rbegin();
        for (const auto& [p, s] : view->bids) {
          if (std::abs(b->first - std::stod(p)) > 1e-9 ||
              std::abs(b->second - std::stod(s) * c.contract) > 1e-9) {
            return false;
          }
          ++b;
        }
        auto a = page.asks.begin();
        for (const auto& [p, s] : view->asks) {
          if (std::abs(a->first - std::stod(p)) > 1e-9 ||
              std::abs(a->second - std::stod(s) * c.contract) > 1e-9) {
            return false;
          }
          ++a;
        }
        return true;
      })) << "core bids "
          << page.bids.size() << " asks " << page.asks.size() << ", venue "
          << (view ? view->bids.size() : 0) << "/" << (view ? view->asks.size() : 0);
    };

    ++id;
    ASSERT_EQ(host.call(id, "subscribe_symbol",
                        fmt::format(R"({{"symbol":"BTCUSDT","venue":"{}"}})", c.name)),
              fmt::format(R"({{"id":{},"ok":null}})", id));
    ASSERT_TRUE(testbed::wait_for([&] { return feed.subscribed(c.instrument); }));
    bool emptied = false;
    ASSERT_GT(steps_to_book(read, emptied), 0);
    expect_fresh_book("subscribe");

    int faults = 0;
    std::unique_ptr<HostProcess> second;
    for (const Fault fault : c.faults) {
      SCOPED_TRACE(static_cast<int>(fault));
      const std::size_t from = host.size();
      const auto now = feed.book(c.instrument, c.depth);
      ASSERT_TRUE(now);
      switch (fault) {
        case Fault::lost_frames:
          // The venue's steps run on its own strand: the silence holds until they have.
          feed.set_silent(true);
          for (int i = 0; i < 15; ++i) clock.advance(std::chrono::milliseconds(100));
          ASSERT_TRUE(testbed::wait_for(
              [&] { return feed.book(c.instrument, c.depth)->seq >= now->seq + 5; }));
          feed.set_silent(false);
          break;
        case Fault::pushed_gap:
          // Bitget's seq must grow: a repeated one breaks it; elsewhere one skipped ahead.
          feed.push(c.venue == FeedVenue::bitget
                        ? frame(c, nullptr, now->seq, 0, 0)
                        : frame(c, nullptr, now->seq + 5, now->seq + 4, 0));
          break;
        case Fault::wrong_checksum:
          feed.push(frame(c, nullptr, c.venue == FeedVenue::okx ? now->seq : now->seq + 1, now->seq,
                          view_checksum(*now) ^ 0x5a5a));
          break;
        case Fault::snapshot_mid_stream:
          feed.push(frame(
              c, &*now, now->seq, -1,
              c.venue == FeedVenue::okx && !c.okx_pushed_snapshots ? 0 : view_checksum(*now)));
          break;
        case Fault::second_subscriber:
          second = std::make_unique<HostProcess>(env);
          EXPECT_EQ(second->call(1, "subscribe_symbol",
                                 fmt::format(R"({{"symbol":"BTCUSDT","venue":"{}"}})", c.name)),
                    R"({"id":1,"ok":null})");
          ASSERT_TRUE(testbed::wait_for([&] { return feed.open_sockets() == 2; }));
          break;
      }
      if (is_fault(fault)) {
        ++faults;
        // The wrong book is taken off the pages at once, then the fresh one comes within a
        // snapshot's round trip (lost frames show at the first frame after them).
        const int steps = steps_to_book(from, emptied);
        EXPECT_GT(steps, 0);
        EXPECT_LE(steps, 3);
        EXPECT_TRUE(emptied);
      } else {
        for (int i = 0; i < 3; ++i) clock.advance(std::chrono::milliseconds(100));
      }
      expect_fresh_book("the fault");
    }
    // The faults, and only they, are counted in the feed's health.
    EXPECT_TRUE(host.wait(
        [&](const json::value& v) {
          return mine(v, "feedHealth") && v.at("payload").at("resyncs") == faults;
        },
        read, std::chrono::seconds(12)));
    drain();
    EXPECT_EQ(page.crossed, 0);
    if (second) {
      EXPECT_EQ(second->finish(), 0);
    }
    host.call(++id, "unsubscribe_symbol",
              fmt::format(R"({{"symbol":"BTCUSDT","venue":"{}"}})", c.name));
    ASSERT_TRUE(testbed::wait_for([&] { return feed.open_sockets() == 0; }));
  }
  EXPECT_EQ(host.finish(), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ht::venue_book_resync_host_test
