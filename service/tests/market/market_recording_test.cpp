// The charts' footprint and book heat history, recorded from the stand-in's streams, and the
// volume profile of its hourly bars, all over HTTP against a service on a temporary data folder.

#include "service/market/market_recording.h"

#include <boost/json.hpp>
#include <cmath>
#include <string>

#include "service_on_stand_ins.h"
#include "testbed/binance/market_streams.h"
#include "testbed/control.h"

namespace ht::service {
namespace {
namespace json = boost::json;

// One minute's trades, played on every venue, and the minute they fold into.
struct Print {
  const char* price;
  const char* qty;
  bool buyer_maker;
};
constexpr Print kPrints[] = {
    {"2000.0", "1", false},   // a taker buy
    {"2000.04", "2", true},   // a taker sell on the same 0.1 row
    {"2000.1", "0.5", true},  // the next row
    {"2003.0", "0.25", false}, {"1999.5", "3", false}, {"2001.0", "1.5", false},  // the close
};

// At 2,000 the rows are 0.1 wide (0.005 % of the price, rounded up to 1, 2 or 5 × 10^k).
json::value played_minute(std::int64_t minute) {
  return {{"t", minute},
          {"b", 0.1},
          {"o", 2000.0},
          {"h", 2003.0},
          {"l", 1999.5},
          {"c", 2001.0},
          {"r", json::array{json::array{19995, 3.0, 0.0}, json::array{20000, 1.0, 2.0},
                            json::array{20001, 0.0, 0.5}, json::array{20010, 1.5, 0.0},
                            json::array{20030, 0.25, 0.0}}}};
}
using namespace std::chrono_literals;
using testbed::binance::Product;

class MarketRecordingTest : public ServiceOnStandIns {
 protected:
  explicit MarketRecordingTest(testbed::TestbedOptions options = {})
      : ServiceOnStandIns(std::move(options)) {
    // Listed without a synthetic market: only pushed trades reach them. OKX counts its swap in
    // contracts of 0.1 ETH.
    testbed_.public_feed(testbed::FeedVenue::bybit).list("XRPUSDT");
    testbed_.public_feed(testbed::FeedVenue::bitget).list("XRPUSDT");
    testbed_.okx().add_swap({"ETH-USDT-SWAP", "ETH", testbed::kOne / 10, testbed::kOne / 100,
                             testbed::kOne / 100, testbed::kOne / 100});
    testbed_.public_feed(testbed::FeedVenue::okx).list("ETH-USDT-SWAP");
  }

  json::value get_json(const std::string& target) {
    const auto r = send("GET", target, "");
    EXPECT_EQ(r.status, 200) << target << " " << r.body;
    boost::system::error_code ec;
    auto body = json::parse(r.body, ec);
    return ec ? json::value(nullptr) : body;
  }

  json::array minutes(const std::string& route, const std::string& symbol, std::int64_t from,
                      std::int64_t to) {
    const auto body =
        get_json("/market/" + route + "/" + symbol + "?venue=binance&from=" + std::to_string(from) +
                 "&to=" + std::to_string(to));
    return body.is_object() ? body.at("minutes").as_array() : json::array{};
  }

  std::int64_t now_s() const { return clock_.wall_ms() / 1000; }

  static std::string trade(const char* price, const char* qty, bool buyer_maker,
                           std::int64_t time_ms) {
    return json::serialize(json::object{{"e", "trade"},
                                        {"E", time_ms},
                                        {"T", time_ms},
                                        {"s", "XRPUSDT"},
                                        {"t", 1},
                                        {"p", price},
                                        {"q", qty},
                                        {"m", buyer_maker}});
  }
};

// The book heat, the other venues' own markets and the hourly bars need a market that moves:
// synthetic SOLUSDT, in the tests that read them only. Every second the clock moves is a second of
// its steps for the service to record, and the pushed-trade tests move the clock most of a minute
// at once: beside other sanitized tests, that kept the service from answering within a request's
// time-out (4.4 s of 5 for that one request with the test alone).
class SyntheticMarketRecordingTest : public MarketRecordingTest {
 protected:
  SyntheticMarketRecordingTest() : MarketRecordingTest(synthetic_sol()) {}

  static testbed::TestbedOptions synthetic_sol() {
    testbed::TestbedOptions o;
    o.synthetic = {"SOLUSDT"};
    return o;
  }
};

TEST_F(MarketRecordingTest, ClosedMinutesCarryThePlayedTradesInRowsOfTheAnalysisStep) {
  // Nothing is recorded before a chart asks; the question starts the recording.
  EXPECT_TRUE(minutes("fp-minutes", "XRPUSDT", now_s() - 6 * 3600, now_s()).empty());
  auto& streams = testbed_.binance().streams(Product::futures);
  ASSERT_TRUE(testbed::wait_for([&] { return streams.subscribed("xrpusdt@trade"); }));

  // The minute under way when the recording began was seen only in part: it is not kept.
  streams.publish("xrpusdt@trade", trade("2001.0", "7", false, clock_.wall_ms()));
  clock_.advance(std::chrono::milliseconds(60'000 - clock_.wall_ms() % 60'000 + 1'000));
  const auto minute = now_s() - now_s() % 60;
  for (const auto& p : kPrints) {
    streams.publish("xrpusdt@trade", trade(p.price, p.qty, p.buyer_maker, clock_.wall_ms()));
  }
  const json::value expected = played_minute(minute);
  json::array got;
  EXPECT_TRUE(testbed::wait_for([&] {
    clock_.advance(1s);
    got = minutes("fp-minutes", "XRPUSDT", now_s() - 6 * 3600, now_s());
    return got.size() == 1 && got[0] == expected;
  })) << json::serialize(got);

  // Minutes outside the question, and symbols never recorded, answer an empty list.
  EXPECT_TRUE(minutes("fp-minutes", "XRPUSDT", minute + 1, now_s()).empty());
  EXPECT_TRUE(minutes("fp-minutes", "XRPUSDT", minute - 3600, minute - 1).empty());
  EXPECT_TRUE(minutes("fp-minutes", "ADAUSDT", minute - 3600, now_s()).empty());
  EXPECT_EQ(get_json("/market/fp-minutes/XRPUSDT?venue=bybit&from=" + std::to_string(minute) +
                     "&to=" + std::to_string(now_s())),
            json::parse(R"({"minutes":[]})"));

  // A minute that opens at another price opens with the width that price asks for (1 at
  // 19,999); a late trade of the minute before, once the width changed, is not taken, so the
  // minute already written stays whole.
  ASSERT_EQ(now_s() - now_s() % 60, minute + 60);
  streams.publish("xrpusdt@trade", trade("19999", "4", false, clock_.wall_ms()));
  streams.publish("xrpusdt@trade", trade("19998.6", "1", true, clock_.wall_ms()));
  streams.publish("xrpusdt@trade", trade("2000.0", "9", false, (minute + 30) * 1000));
  const json::value next = {{"t", minute + 60},
                            {"b", 1.0},
                            {"o", 19999.0},
                            {"h", 19999.0},
                            {"l", 19998.6},
                            {"c", 19998.6},
                            {"r", json::array{json::array{19999, 4.0, 1.0}}}};
  EXPECT_TRUE(testbed::wait_for([&] {
    clock_.advance(1s);
    got = minutes("fp-minutes", "XRPUSDT", minute, now_s());
    return got == json::array{expected, next};
  })) << json::serialize(got);

  // The minutes are kept in the database: a restarted service answers them.
  service_.reset();
  start();
  EXPECT_EQ(minutes("fp-minutes", "XRPUSDT", minute, now_s()), (json::array{expected, next}));

  // The minute is kept for 8 days and pruned after.
  clock_.set_wall_ms((minute + MarketRecording::kKeepSeconds) * 1000);
  EXPECT_EQ(minutes("fp-minutes", "XRPUSDT", minute, minute + 59).size(), 1u);
  clock_.set_wall_ms((minute + MarketRecording::kKeepSeconds + 60) * 1000);
  EXPECT_TRUE(minutes("fp-minutes", "XRPUSDT", minute, minute + 59).empty());
}

TEST_F(SyntheticMarketRecordingTest, BookHeatMinutesAverageTheSampledBookInBucketsNearTheMid) {
  ASSERT_EQ(
      testbed::apply_control(
          testbed_,
          R"({"op":"park_wall","product":"futures","symbol":"SOLUSDT","side":"bid","price":"148.50","qty":"9000"})"),
      R"({"ok":null})");
  EXPECT_TRUE(minutes("bookheat-minutes", "SOLUSDT", now_s() - 3600, now_s()).empty());
  json::array got;
  ASSERT_TRUE(testbed::wait_for(
      [&] {
        clock_.advance(1s);
        got = minutes("bookheat-minutes", "SOLUSDT", now_s() - 3600, now_s());
        return !got.empty();
      },
      30s));
  const auto& m = got[0].as_object();
  const auto mid = m.at("m").to_number<double>();
  const auto step = m.at("s").to_number<double>();
  EXPECT_EQ(m.at("t").to_number<std::int64_t>() % 60, 0);
  EXPECT_NEAR(mid, 150, 3);
  // SOLUSDT's tick is 0.01; 0.025 % of 150 is 0.0375, rounded up to 0.05.
  EXPECT_DOUBLE_EQ(step, 0.05);
  double at_wall = 0;
  for (const auto& row : m.at("r").as_array()) {
    const auto bucket = row.as_array()[0].to_number<std::int64_t>();
    const auto size = row.as_array()[1].to_number<double>();
    EXPECT_GT(size, 0);
    // Within 2 % of each sample's mid; the minute's mid is their average.
    EXPECT_GE(bucket * step, mid * 0.97) << bucket;
    EXPECT_LE(bucket * step, mid * 1.03) << bucket;
    if (bucket == static_cast<std::int64_t>(std::floor(148.5 / step))) at_wall = size;
  }
  // The wall rested through every sample, on top of what the makers keep there.
  EXPECT_GE(at_wall, 9000);
}

// Bybit and Bitget trades, pushed in each venue's own trade message, land in the same minutes
// as Binance's: the venue only decides where prints come from.
TEST_F(MarketRecordingTest, OtherVenuesTradesFoldIntoMinutesLikeBinances) {
  using testbed::FeedVenue;
  struct Venue {
    const char* name;
    FeedVenue feed;
    std::string (*frame)(const char* price, const char* qty, bool buyer_maker, std::int64_t ms);
  };
  const Venue venues[] = {
      {"bybit", FeedVenue::bybit,
       [](const char* price, const char* qty, bool buyer_maker, std::int64_t ms) {
         return json::serialize(
             json::object{{"topic", "publicTrade.XRPUSDT"},
                          {"type", "snapshot"},
                          {"ts", ms},
                          {"data", json::array{json::object{{"T", ms},
                                                            {"s", "XRPUSDT"},
                                                            {"S", buyer_maker ? "Sell" : "Buy"},
                                                            {"v", qty},
                                                            {"p", price},
                                                            {"L", "PlusTick"},
                                                            {"i", "a1"},
                                                            {"BT", false}}}}});
       }},
      {"bitget", FeedVenue::bitget,
       [](const char* price, const char* qty, bool buyer_maker, std::int64_t ms) {
         return json::serialize(json::object{
             {"action", "snapshot"},
             {"arg", {{"instType", "USDT-FUTURES"}, {"channel", "trade"}, {"instId", "XRPUSDT"}}},
             {"data", json::array{json::object{{"ts", std::to_string(ms)},
                                               {"price", price},
                                               {"size", qty},
                                               {"side", buyer_maker ? "sell" : "buy"},
                                               {"tradeId", "1"}}}},
             {"ts", ms}});
       }},
  };
  const auto venue_minutes = [&](const char* venue, std::int64_t from, std::int64_t to) {
    const auto body = get_json("/market/fp-minutes/XRPUSDT?venue=" + std::string(venue) +
                               "&from=" + std::to_string(from) + "&to=" + std::to_string(to));
    return body.is_object() ? body.at("minutes").as_array() : json::array{};
  };
  for (const auto& v : venues) {
    SCOPED_TRACE(v.name);
    EXPECT_TRUE(venue_minutes(v.name, now_s() - 3600, now_s()).empty());
    auto& feed = testbed_.public_feed(v.feed);
    ASSERT_TRUE(testbed::wait_for([&] { return feed.subscribed("XRPUSDT"); }));
    clock_.advance(std::chrono::milliseconds(60'000 - clock_.wall_ms() % 60'000 + 1'000));
    const auto minute = now_s() - now_s() % 60;
    for (const auto& p : kPrints)
      feed.push(v.frame(p.price, p.qty, p.buyer_maker, clock_.wall_ms()));
    const json::value expected = played_minute(minute);
    json::array got;
    EXPECT_TRUE(testbed::wait_for([&] {
      clock_.advance(1s);
      got = venue_minutes(v.name, minute - 3600, now_s());
      return got.size() == 1 && got[0] == expected;
    })) << json::serialize(got);
    // The venue's minutes are its own: Binance's answer for the symbol stays empty.
    EXPECT_TRUE(minutes("fp-minutes", "XRPUSDT", minute - 3600, now_s()).empty());
  }
}

// The synthetic market on the OKX, Bybit and Bitget stand-ins: trades and books of each venue
// come back as minutes, OKX's contracts counted in base units.
TEST_F(SyntheticMarketRecordingTest, OtherVenuesBooksAndTradesOfTheSyntheticMarketAreRecorded) {
  for (const auto* venue : {"okx", "bybit", "bitget"}) {
    SCOPED_TRACE(venue);
    const auto ask = [&](const char* route) {
      const auto body =
          get_json(std::string("/market/") + route + "/SOLUSDT?venue=" + venue +
                   "&from=" + std::to_string(now_s() - 3600) + "&to=" + std::to_string(now_s()));
      return body.is_object() ? body.at("minutes").as_array() : json::array{};
    };
    EXPECT_TRUE(ask("fp-minutes").empty());
    json::array trades, books;
    ASSERT_TRUE(testbed::wait_for(
        [&] {
          clock_.advance(1s);
          trades = ask("fp-minutes");
          books = ask("bookheat-minutes");
          return !trades.empty() && !books.empty();
        },
        60s));
    const auto& book = books[0].as_object();
    EXPECT_NEAR(book.at("m").to_number<double>(), 150, 3);
    EXPECT_DOUBLE_EQ(book.at("s").to_number<double>(), 0.05);
    EXPECT_FALSE(book.at("r").as_array().empty());
    const auto& minute = trades[0].as_object();
    EXPECT_NEAR(minute.at("c").to_number<double>(), 150, 3);
    // At 150 the rows are 0.01 wide (0.0075 rounded up).
    EXPECT_DOUBLE_EQ(minute.at("b").to_number<double>(), 0.01);
    double volume = 0;
    for (const auto& row : minute.at("r").as_array()) {
      volume += row.as_array()[1].to_number<double>() + row.as_array()[2].to_number<double>();
    }
    EXPECT_GT(volume, 0);
  }
}

// OKX counts trades in contracts of the swap (0.1 ETH on the stand-in): the minute's rows hold
// base units.
TEST_F(MarketRecordingTest, OkxTradesAreRecordedInBaseUnits) {
  const auto okx_minutes = [&] {
    const auto body =
        get_json("/market/fp-minutes/ETHUSDT?venue=okx&from=" + std::to_string(now_s() - 3600) +
                 "&to=" + std::to_string(now_s()));
    return body.is_object() ? body.at("minutes").as_array() : json::array{};
  };
  EXPECT_TRUE(okx_minutes().empty());
  auto& feed = testbed_.public_feed(testbed::FeedVenue::okx);
  ASSERT_TRUE(testbed::wait_for([&] { return feed.subscribed("ETH-USDT-SWAP"); }));
  clock_.advance(std::chrono::milliseconds(60'000 - clock_.wall_ms() % 60'000 + 1'000));
  const auto ms = std::to_string(clock_.wall_ms());
  feed.push(
      json::serialize(json::object{{"arg", {{"channel", "trades"}, {"instId", "ETH-USDT-SWAP"}}},
                                   {"data", json::array{json::object{{"instId", "ETH-USDT-SWAP"},
                                                                     {"tradeId", "1"},
                                                                     {"px", "3600"},
                                                                     {"sz", "70"},
                                                                     {"side", "buy"},
                                                                     {"ts", ms},
                                                                     {"count", "1"}}}}}));
  // 0.005 % of 3,600 is 0.18, rounded up to 0.2: the row of 3,600 is 18,000.
  json::value row;
  EXPECT_TRUE(testbed::wait_for([&] {
    clock_.advance(1s);
    for (const auto& minute : okx_minutes()) {
      for (const auto& r : minute.at("r").as_array()) {
        if (r.as_array()[0] == 18000) row = r;
      }
    }
    return !row.is_null();
  })) << "no minute holds the pushed trade";
  EXPECT_EQ(row, (json::array{18000, 7.0, 0.0}));
}

TEST_F(MarketRecordingTest, TheSymbolAskedAboutLeastRecentlyStopsFirst) {
  auto& streams = testbed_.binance().streams(Product::futures);
  const auto ask = [&](int n) {
    const auto symbol = "REC" + std::to_string(n) + "USDT";
    EXPECT_TRUE(minutes("fp-minutes", symbol, now_s() - 60, now_s()).empty());
  };
  const auto followed = [&](int n) {
    return streams.subscribed("rec" + std::to_string(n) + "usdt@trade");
  };
  const int cap = static_cast<int>(MarketRecording::kDefaultMaxSymbols);
  for (int n = 1; n <= cap; ++n) ask(n);
  ASSERT_TRUE(testbed::wait_for([&] {
    for (int n = 1; n <= cap; ++n) {
      if (!followed(n)) return false;
    }
    return true;
  }));
  ask(1);  // asked again: now the most recent
  ask(cap + 1);
  EXPECT_TRUE(testbed::wait_for([&] { return followed(cap + 1) && !followed(2); }));
  EXPECT_TRUE(followed(1));
  EXPECT_TRUE(followed(3));
}

TEST_F(MarketRecordingTest, QuestionsOutsideTheRulesAreRefused) {
  const auto now = std::to_string(now_s());
  // The last hour: a question that passes every rule but the one a case breaks.
  const auto hour = "&from=" + std::to_string(now_s() - 3600) + "&to=" + now;
  const std::string cases[] = {
      "XRPUSDT?" + hour.substr(1),                     // no venue
      "XRPUSDT?venue=kraken" + hour,                   // an unknown venue
      "XRPUSDT?venue=Binance" + hour,                  // venues are lower case
      "xrpusdt?venue=binance" + hour,                  // symbols are upper case
      "X?venue=binance" + hour,                        // too short
      std::string(33, 'A') + "?venue=binance" + hour,  // too long
      "XRP%2FUSDT?venue=binance" + hour,               // not a letter or digit
      "XRPUSDT?venue=binance&to=" + now,               // no start
      "XRPUSDT?venue=binance&from=0",                  // no end
      "XRPUSDT?venue=binance&from=-5&to=" + now,       // before the epoch
      "XRPUSDT?venue=binance&from=1.5&to=" + now,      // not whole seconds
      "XRPUSDT?venue=binance&from=" + now + "&to=0",   // ends before it starts
      "XRPUSDT?venue=binance&from=0&to=691201",        // more than 8 days
  };
  for (const auto* route : {"/market/fp-minutes/", "/market/bookheat-minutes/"}) {
    for (const auto& c : cases) {
      const auto r = send("GET", route + c, "");
      EXPECT_EQ(r.status, 400) << route << c << " " << r.body;
      EXPECT_TRUE(json::parse(r.body).at("error").is_string()) << r.body;
    }
    // Eight days exactly is the widest question.
    EXPECT_EQ(send("GET", std::string(route) + "XRPUSDT?venue=okx&from=0&to=691200", "").status,
              200);
  }
}

TEST_F(SyntheticMarketRecordingTest, TheVolumeProfileAddsUpToTheClosedBarsVolumeAndTakerBuys) {
  const auto bars = venue_json(endpoint::binance_futures_rest,
                               "/fapi/v1/klines?symbol=SOLUSDT&interval=1h&limit=49");
  ASSERT_TRUE(bars.is_array());
  double volume = 0, buys = 0;
  std::int64_t last_close = 0;
  for (const auto& bar : bars.as_array()) {
    const auto& row = bar.as_array();
    const auto close_ms = row[6].to_number<std::int64_t>();
    if (close_ms >= clock_.wall_ms()) continue;  // still open
    volume += std::stod(std::string(row[5].as_string()));
    buys += std::stod(std::string(row[9].as_string()));
    last_close = std::max(last_close, close_ms);
  }
  ASSERT_GT(volume, 0);
  ASSERT_GT(buys, 0);

  const auto profile = get_json("/market/vprofile/SOLUSDT?days=2");
  const auto bin = profile.at("binSize").to_number<double>();
  // 0.05 % of about 150 is 0.075, rounded up to 0.1.
  EXPECT_DOUBLE_EQ(bin, 0.1);
  EXPECT_EQ(profile.at("coversUntilMs").to_number<std::int64_t>(), last_close + 1);
  double row_buys = 0, row_sells = 0, last_price = 0;
  for (const auto& value : profile.at("rows").as_array()) {
    const auto& row = value.as_array();
    const auto price = row[0].to_number<double>();
    EXPECT_GT(price, last_price);
    EXPECT_NEAR(price / bin, std::round(price / bin), 1e-6);
    last_price = price;
    row_buys += row[1].to_number<double>();
    row_sells += row[2].to_number<double>();
  }
  EXPECT_NEAR(row_buys, buys, buys * 1e-9);
  EXPECT_NEAR(row_buys + row_sells, volume, volume * 1e-9);

  for (const auto* target :
       {"/market/vprofile/SOLUSDT?days=0", "/market/vprofile/SOLUSDT?days=31",
        "/market/vprofile/SOLUSDT?days=two", "/market/vprofile/SOLUSDT?days=2&venue=okx",
        "/market/vprofile/sol?days=2"}) {
    EXPECT_EQ(send("GET", target, "").status, 400) << target;
  }
}

}  // namespace
}  // namespace ht::service
