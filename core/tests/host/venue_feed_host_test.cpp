// The OKX and Bitget feeds through the real halvern-core process against the stand-in replaying
// recorded venue frames, one frame per step of the stand-in's clock: after each book frame the
// book rebuilt from the core's events must match the CRC32 checksum the venue sent with it (top
// 25 levels, interleaved bid:ask, "price:size" as sent). The checksum is this test's oracle; the
// feed checks it too, and a mismatch would drop the book and fail the wait for its next event.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "app/runtime.h"
#include "host_process.h"
#include "testbed/book_checksum.h"
#include "testbed/recorded.h"
#include "testbed/testbed.h"
#include "testbed/wait.h"

namespace ht::venue_feed_host_test {
namespace {

namespace json = boost::json;
using test_support::HostProcess;
using testbed::FeedVenue;
using testbed::LevelText;

struct ReplayCase {
  FeedVenue venue;
  const char* venue_name;
  const char* file;
  const char* recorded;  // the recorded instrument
  const char* symbol;    // the terminal's symbol it is replayed under
};

// One side of the book as the core's events leave it, with the texts each level last arrived
// with, keyed by the parsed numbers.
struct Side {
  std::map<double, double> qty;
  std::map<double, LevelText> text;
};

void apply_events(Side& side, const json::value& rows, bool clear) {
  if (clear) side.qty.clear();
  for (const auto& row : rows.as_array()) {
    const double price = row.at(0).to_number<double>();
    const double qty = row.at(1).to_number<double>();
    if (qty == 0) {
      side.qty.erase(price);
    } else {
      side.qty[price] = qty;
    }
  }
}

void note_texts(Side& side, const json::value& rows) {
  for (const auto& row : rows.as_array()) {
    const std::string price(row.at(0).as_string());
    const std::string size(row.at(1).as_string());
    side.text[std::stod(price)] = {price, size};
  }
}

// The top 25 levels of the core's book written with the texts they arrived with.
std::vector<LevelText> top_texts(const Side& side, bool bids) {
  std::vector<LevelText> out;
  const auto add = [&](double price, double qty) {
    const auto& level = side.text.at(price);
    EXPECT_EQ(std::stod(level.second), qty) << level.first;
    out.push_back(level);
  };
  if (bids) {
    for (auto it = side.qty.rbegin(); it != side.qty.rend() && out.size() < 25; ++it) {
      add(it->first, it->second);
    }
  } else {
    for (auto it = side.qty.begin(); it != side.qty.end() && out.size() < 25; ++it) {
      add(it->first, it->second);
    }
  }
  return out;
}

TEST(HostVenueFeed, RecordedBooksRebuildFromTheCoresEventsToEveryChecksumSent) {
  Runtime runtime(2);
  ManualClock stand_in_clock(1'700'000'000'000);
  testbed::Testbed stand_in(runtime.context(), stand_in_clock, {.recorded_dir = HT_RECORDED_DIR});
  const ReplayCase cases[] = {
      {FeedVenue::okx, "okx", "OKX.ws.1.0", "BTC-USDT", "BTCUSDT"},
      {FeedVenue::okx, "okx", "OKX.ws.1.0", "UNI-USD-SWAP", "UNIUSDT"},
      {FeedVenue::okx, "okx", "OKX.ws.1.0", "BTC-USD-220527", "ETHUSDT"},
      {FeedVenue::bitget, "bitget", "BITGET.ws.1.0", "CULTUSDT", "CULTUSDT"},
      {FeedVenue::bitget, "bitget", "BITGET.ws.1.0", "AVAXUSDT", "AVAXUSDT"},
      {FeedVenue::bitget, "bitget", "BITGET.ws.1.0", "HOTUSDT", "HOTUSDT"},
      {FeedVenue::bitget, "bitget", "BITGET.ws.1.0", "EOSUSDT", "EOSUSDT"},
  };
  // The recorded OKX sizes replay as they are: contracts of one base unit each.
  for (const char* base : {"BTC", "UNI", "ETH"}) {
    stand_in.okx().add_swap({std::string(base) + "-USDT-SWAP", base, testbed::kOne,
                             testbed::kOne / 100'000'000, testbed::kOne / 100'000'000,
                             testbed::kOne / 100'000'000});
  }
  ASSERT_TRUE(stand_in.start().ok());
  const auto dir =
      std::filesystem::temp_directory_path() / ("ht_host_venue_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "endpoints.json") << stand_in.endpoints_json();
  HostProcess host(
      {"HT_ENDPOINTS=" + (dir / "endpoints.json").string(), "XDG_DATA_HOME=" + dir.string()});

  int id = 0;
  for (const ReplayCase& c : cases) {
    SCOPED_TRACE(c.recorded);
    ASSERT_TRUE(stand_in.replay_public(c.venue, c.recorded, testbed::ReplayPace::step).ok());
    const auto recording = testbed::read_recording(std::string(HT_RECORDED_DIR) + "/" + c.file);
    ASSERT_TRUE(recording);
    const auto from = host.size();
    ++id;
    EXPECT_EQ(host.call(id, "subscribe_symbol",
                        fmt::format(R"({{"symbol":"{}","venue":"{}"}})", c.symbol, c.venue_name)),
              fmt::format(R"({{"id":{},"ok":null}})", id));
    const auto mine = [&](const json::value& v, const char* name) {
      const auto* e = v.as_object().if_contains("event");
      if (e == nullptr || *e != name) return false;
      const auto& payload = v.at("payload");
      return payload.is_object() && payload.at("symbol") == c.symbol &&
             payload.at("venue") == c.venue_name;
    };
    // Subscribed once the loop serves the socket and the stand-in has begun its replay.
    ASSERT_TRUE(host.wait([&](const json::value& v) { return mine(v, "feedHealth"); }, from));
    const std::string instrument =
        c.venue == FeedVenue::okx
            ? std::string(c.symbol).substr(0, std::strlen(c.symbol) - 4) + "-USDT-SWAP"
            : std::string(c.symbol);
    ASSERT_TRUE(
        testbed::wait_for([&] { return stand_in.public_feed(c.venue).subscribed(instrument); }));

    Side bids, asks;
    std::uint64_t applied = 0;
    std::size_t seen = host.size();
    int checked = 0;
    for (const auto& frame : recording->frames) {
      auto doc = json::parse(frame.text);
      const auto* arg = doc.as_object().if_contains("arg");
      if (arg == nullptr || doc.as_object().contains("event") || arg->at("instId") != c.recorded) {
        continue;
      }
      const auto& channel = arg->at("channel");
      if (channel != "books" && channel != "trades" && channel != "trade") continue;
      stand_in_clock.advance(std::chrono::milliseconds(100));
      if (channel != "books") continue;
      const auto& data = doc.at("data").at(0);
      const bool snapshot = doc.at("action") == "snapshot";
      applied = snapshot ? 1 : applied + 1;
      if (snapshot) {
        bids.text.clear();
        asks.text.clear();
      }
      note_texts(bids, data.at("bids"));
      note_texts(asks, data.at("asks"));
      const bool changes =
          !data.at("bids").as_array().empty() || !data.at("asks").as_array().empty();
      if (snapshot || changes) {
        const char* name = snapshot ? "bookSnapshot" : "bookDelta";
        const auto at = host.wait(
            [&](const json::value& v) {
              return mine(v, name) && v.at("payload").at("seq") == applied;
            },
            seen);
        ASSERT_TRUE(at) << name << " " << applied;
        seen = *at + 1;
        const auto payload = json::parse(host.line(*at)).at("payload");
        apply_events(bids, payload.at("bids"), snapshot);
        apply_events(asks, payload.at("asks"), snapshot);
      }
      const auto sent = data.at("checksum").to_number<std::int64_t>();
      if (sent == 0) continue;  // no checksum sent
      EXPECT_EQ(testbed::book_checksum(top_texts(bids, true), top_texts(asks, false)), sent)
          << "book frame " << applied;
      ++checked;
    }
    EXPECT_GT(checked, 20);
    host.call(++id, "unsubscribe_symbol",
              fmt::format(R"({{"symbol":"{}","venue":"{}"}})", c.symbol, c.venue_name));
  }
  EXPECT_EQ(host.finish(), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ht::venue_feed_host_test
