// The candle cache: its file names and format, the request size, the merge with its gap and size
// rules, and fetch_klines_cached against a fake service on loopback with a moved clock.

#include "candles/candle_cache.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>
#include <fstream>
#include <mutex>
#include <random>

#include "app/runtime.h"
#include "candles/service_klines.h"
#include "net/clock.h"
#include "net/loopback_server.h"
#include "testbed/wait.h"
#include "wire/json_write.h"

namespace ht::candle_cache_test {
namespace {

namespace asio = boost::asio;
using testbed::Catch;

constexpr std::uint64_t kMinute = 60;
constexpr std::uint64_t kT0 = 1'700'000'040;  // a whole minute

// Gap-free one-minute bars from `first`, `count` of them, priced by their index.
std::vector<CachedCandle> bars(std::uint64_t first, std::size_t count, double price = 100) {
  // Open is the same for the whole batch, so a test can tell from it which of two merged batches a
  // bar came from. Only close moves with the index.
  std::vector<CachedCandle> out;
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back({first + i * kMinute, price, price + 1, price - 1, price + i * 0.5, 2.0, 1.0});
  }
  return out;
}

// Comparing times alone is enough to show which bars survived a merge or a round trip, and keeps a
// failure short to read.
std::vector<std::uint64_t> times(const std::vector<CachedCandle>& candles) {
  std::vector<std::uint64_t> out;
  for (const auto& c : candles) out.push_back(c.time);
  return out;
}

// An empty venue and "binance" share the file without a suffix. The match is case-sensitive, so
// "Binance" gets a file of its own. Without a data directory the path starts at the current one.
TEST(CandleCache, FileNamesFollowTheVenue) {
  const std::filesystem::path data = "/data";
  EXPECT_EQ(candle_cache_path(data, "BTCUSDT", "1m", ""), "/data/candle_cache/BTCUSDT_1m.json");
  EXPECT_EQ(candle_cache_path(data, "BTCUSDT", "1m", "binance"),
            "/data/candle_cache/BTCUSDT_1m.json");
  EXPECT_EQ(candle_cache_path(data, "BTCUSDT", "1m", "Binance"),
            "/data/candle_cache/BTCUSDT_1m_Binance.json");
  EXPECT_EQ(candle_cache_path(data, "BTCUSDT", "1h", "bybit"),
            "/data/candle_cache/BTCUSDT_1h_bybit.json");
  EXPECT_EQ(candle_cache_path(std::nullopt, "X", "1d", ""), "./candle_cache/X_1d.json");
}

// Symbol, interval and venue end up in a file name and in a query string, so path parts such as
// "../" and query parts such as "&" must be refused in each of them.
TEST(CandleCache, RequestsAreCheckedBeforeTheyNameAFileOrAQuery) {
  EXPECT_TRUE(check_candle_request("BTCUSDT", "1m", "").ok());
  EXPECT_TRUE(check_candle_request("BTC-USDT-SWAP", "1M", "okx").ok());
  EXPECT_TRUE(check_candle_request("BTCUSDT", "1s", "binance-spot").ok());
  for (const auto& [symbol, interval, venue] : std::vector<std::array<const char*, 3>>{
           {"../x", "1m", ""},
           {"BTC/USDT", "1m", ""},
           {"", "1m", ""},
           {"BTCUSDT", "1m&limit=9", ""},
           {"BTCUSDT", "custom:7", ""},
           {"BTCUSDT", "1m", "../../etc"},
           {"BTCUSDT", "1m", "okx&x=1"},
       }) {
    EXPECT_FALSE(check_candle_request(symbol, interval, venue).ok())
        << symbol << " " << interval << " " << venue;
  }
  EXPECT_EQ(check_candle_request("../x", "1m", "").error(),
            "invalid symbol `../x`: use 1 to 40 letters, digits, \"-\" or \"_\"");
}

// A missing buyVol means unknown, which differs from a volume of 0, so the key is left out instead
// of being written as null or 0. Whole numbers keep their ".0".
TEST(CandleCache, JsonLeavesOutAnUnknownBuyVolume) {
  CachedCandle known{kT0, 1, 2, 0.5, 1.5, 10, 4};
  CachedCandle unknown{kT0, 1, 2, 0.5, 1.5, 10, std::nullopt};
  EXPECT_EQ(json::to_json(std::vector<CachedCandle>{known, unknown}),
            R"([{"time":1700000040,"open":1.0,"high":2.0,"low":0.5,"close":1.5,"volume":10.0,)"
            R"("buyVol":4.0},{"time":1700000040,"open":1.0,"high":2.0,"low":0.5,"close":1.5,)"
            R"("volume":10.0}])");
}

TEST(CandleCache, FilesThatDoNotHoldCandlesReadAsEmpty) {
  // The random suffix keeps test runs that share the temporary directory from touching each
  // other's files.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("ht-candles-read-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "X_1m.json";
  // Truncating on each call means that a read sees only the text of that call. The stream is a
  // temporary, so it is flushed and closed before the file is read.
  const auto read = [&](const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    return read_candle_cache(file);
  };
  // A missing file, an empty array, broken JSON, a bar without volume and a repeated key all read
  // as no candles, so a caller has one case to handle: an empty cache.
  EXPECT_EQ(read_candle_cache(dir / "missing.json").size(), 0u);
  EXPECT_EQ(read("[]").size(), 0u);
  EXPECT_EQ(read("garbage").size(), 0u);
  EXPECT_EQ(read(R"([{"time":1,"open":1,"high":1,"low":1,"close":1}])").size(), 0u);
  EXPECT_EQ(read(R"([{"time":1,"time":2,"open":1,"high":1,"low":1,"close":1,"volume":1}])").size(),
            0u);
  // Keys may come in any order and unknown ones are skipped. Only buyVol may be absent, and it
  // then stays unset.
  const auto good =
      read(R"([{"volume":3,"close":1,"low":1,"high":1,"open":1,"time":60,"extra":[1]}])");
  ASSERT_EQ(good.size(), 1u);
  EXPECT_EQ(good[0].volume, 3);
  EXPECT_FALSE(good[0].buy_vol.has_value());

  const auto written = bars(kT0, 3);
  ASSERT_TRUE(write_candle_cache(file, written).ok());
  EXPECT_EQ(times(read_candle_cache(file)), times(written));
  // One directory entry is left: the cache file. A temporary file left behind by the write would
  // make it two.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);  // no leftovers
  std::filesystem::remove_all(dir);
}

TEST(CandleCache, RequestSizeAsksForTheMissedBarsPlusFive) {
  const auto cached = bars(kT0, 500);
  const auto newest_ms = static_cast<std::int64_t>(cached.back().time) * 1000;
  struct Case {
    std::uint64_t intervals_old;
    std::uint64_t seconds;
    std::uint32_t limit;
    std::uint32_t expected;
  };
  // The size is the age in bars plus five, capped by the limit: 494 bars old gives 499, while 496
  // gives 501 and is cut to 500. An unknown interval has no bar length to divide by, so the full
  // limit is asked for.
  const Case cases[] = {
      {3, kMinute, 500, 8},     {497, kMinute, 500, 500}, {496, kMinute, 500, 500},
      {495, kMinute, 500, 500}, {494, kMinute, 500, 499}, {10, kMinute, 12, 12},
      {3, 0, 500, 500},  // unknown interval
      {0, kMinute, 500, 5},     {0, kMinute, 0, 0},
  };
  for (const auto& c : cases) {
    // Age is counted from the open time of the newest cached bar. Bar times are in seconds and the
    // clock is in milliseconds, hence the factor of 1000.
    const auto now = newest_ms + static_cast<std::int64_t>(c.intervals_old * kMinute * 1000);
    EXPECT_EQ(candle_request_size(cached, c.seconds, c.limit, now), c.expected)
        << c.intervals_old << " intervals old, limit " << c.limit;
  }
  // With nothing cached there is no newest bar to measure from, so the whole page is requested.
  EXPECT_EQ(candle_request_size({}, kMinute, 500, newest_ms), 500u);

  // A cache that cannot fill the answer with the missed bars asks for a whole page: two bars
  // cached by a tick estimate left the next chart with seven.
  const auto few = bars(kT0, 10);
  const auto few_newest_ms = static_cast<std::int64_t>(few.back().time) * 1000;
  const auto minutes_later = [&](std::uint64_t n) {
    return few_newest_ms + static_cast<std::int64_t>(n * kMinute * 1000);
  };
  // Cached plus missed bars must reach the limit before a short request will do. Ten cached and
  // one missed make 11, short of 12, so all 12 are asked for; with two missed they make 12, and 2
  // + 5 = 7 are enough.
  EXPECT_EQ(candle_request_size(few, kMinute, 500, minutes_later(3)), 500u);
  EXPECT_EQ(candle_request_size(few, kMinute, 12, minutes_later(1)), 12u);
  EXPECT_EQ(candle_request_size(few, kMinute, 12, minutes_later(2)), 7u);
  EXPECT_EQ(candle_request_size(few, kMinute, 10, minutes_later(0)), 5u);
}

TEST(CandleCache, MergeKeepsTheNewestGapFreeRunOfAtMostSixThousand) {
  // A fresh bar replaces the cached one of the same time.
  auto fresh = bars(kT0 + 9 * kMinute, 3, 200);
  // The cached bars end at minute 9, where the fresh ones begin, so 10 + 3 bars make 12. The
  // second argument wins the shared minute, which is why bar 9 opens at 200.
  auto merged = merge_candles(bars(kT0, 10), fresh, kMinute);
  ASSERT_EQ(merged.size(), 12u);
  EXPECT_EQ(merged[9].open, 200);

  // One 180-second step: only the bars after it survive.
  auto stepped = bars(kT0, 5);
  // The first run ends at minute 4 and this one starts at minute 7, which makes the 180-second
  // step.
  auto later = bars(kT0 + 7 * kMinute, 4);
  merged = merge_candles(stepped, later, kMinute);
  EXPECT_EQ(times(merged), times(later));
  // An unknown interval is never trimmed.
  EXPECT_EQ(merge_candles(stepped, later, 0).size(), 9u);

  // 6,000 cached bars and five new ones: the newest 6,000.
  const auto full = bars(kT0, 6000);
  merged = merge_candles(full, bars(kT0 + 6000 * kMinute, 5), kMinute);
  // Of 6,005 bars the five oldest go, so the run starts at minute 5 and ends at minute 6004.
  ASSERT_EQ(merged.size(), 6000u);
  EXPECT_EQ(merged.front().time, kT0 + 5 * kMinute);
  EXPECT_EQ(merged.back().time, kT0 + 6004 * kMinute);
}

TEST(CandleCache, KlineRowsBecomeCandlesOrNothing) {
  const auto row = [](const char* text) { return parse_kline_row(boost::json::parse(text)); };
  // Five elements are enough. The time may be text and is turned from milliseconds into seconds; a
  // missing volume reads as 0, but a missing buy volume stays unset.
  const auto five = row(R"(["1700000040000","1","2","0.5","1.5"])");
  ASSERT_TRUE(five);
  EXPECT_EQ(five->time, kT0);
  EXPECT_EQ(five->volume, 0);
  EXPECT_FALSE(five->buy_vol);
  const auto twelve =
      row(R"([1700000040000,"1","2","0.5","1.5","10",1700000099999,"15",7,"4","6","0"])");
  ASSERT_TRUE(twelve);
  EXPECT_EQ(twelve->buy_vol, 4);
  // Element 9 is present but is no number, so buy_vol becomes 0 and is not left unset. The close
  // shows that prices may be plain numbers as well as text.
  EXPECT_EQ(row(R"([1700000040000,"1","2","1",1.5,"10",0,"0",0,"x"])")->buy_vol, 0);
  EXPECT_FALSE(row(R"([1700000040000,"1","2","0","1.5","10"])"));  // low 0
  EXPECT_FALSE(row(R"([0,"1","2","1","1.5","10"])"));              // no time
  EXPECT_FALSE(row(R"({"t":1})"));
  EXPECT_TRUE(row(R"([1700000040000,"-5","2","1","1.5"])"));  // nothing asked of open
}

// A service on loopback that answers /market/klines with a scripted reply and notes each query.
class ServiceKlinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<net::LoopbackServer>(
        runtime_.context(), net::LoopbackServerOptions{},
        [this](net::ServerRequest request, net::Responder responder) {
          // The handler runs on the runtime's threads while the test thread changes the reply and
          // reads the queries, so both sides take the lock.
          std::lock_guard lock(mutex_);
          queries_.push_back(request.path + "?" + request.query);
          responder.send(reply_);
        });
    ASSERT_TRUE(server_->start().ok());
    // The directory is only named here, not created. The traversal test relies on this: if it
    // exists afterwards, something was written.
    dir_ = std::filesystem::temp_directory_path() /
           ("ht-candles-" + std::to_string(std::random_device{}()));
  }
  void TearDown() override {
    // The server goes first because its handler uses this fixture and the runtime's context. The
    // directory is removed last, once the runtime is shut down and no fetch can write into it.
    server_.reset();
    runtime_.shutdown();
    std::filesystem::remove_all(dir_);
  }

  void answer_rows(const std::vector<CachedCandle>& candles) {
    boost::json::array rows;
    for (const auto& c : candles) {
      // Twelve elements in Binance's order, with times in milliseconds. Element 9, the buy volume,
      // is "1".
      rows.push_back(boost::json::array{
          c.time * 1000, std::to_string(c.open), std::to_string(c.high), std::to_string(c.low),
          std::to_string(c.close), "3", c.time * 1000 + 59999, "0", 1, "1", "0", "0"});
    }
    std::lock_guard lock(mutex_);
    reply_ = {200, "application/json", {}, boost::json::serialize(rows)};
  }
  void answer(int status, std::string body) {
    std::lock_guard lock(mutex_);
    reply_ = {status, "application/json", {}, std::move(body)};
  }
  std::vector<std::string> queries() {
    std::lock_guard lock(mutex_);
    return queries_;
  }

  Result<std::vector<CachedCandle>> fetch(const std::string& symbol, std::uint32_t limit,
                                          const std::string& venue = "") {
    // Turns the coroutine into a blocking call: it runs on the runtime's context and hands its
    // result to the callback, while the test thread waits. A wait that ends without a result
    // becomes an error, so a hang fails the test.
    Catch<Result<std::vector<CachedCandle>>> got;
    asio::co_spawn(runtime_.context(), run(symbol, limit, venue, got.callback()), asio::detached);
    auto answer = got.wait();
    if (!answer) return fail("no answer");
    return std::move(*answer);
  }

  // The strings are taken by value so that they live in the coroutine's own frame, whatever
  // becomes of the caller's arguments while it is suspended.
  asio::awaitable<void> run(std::string symbol, std::uint32_t limit, std::string venue,
                            std::function<void(Result<std::vector<CachedCandle>>)> done) {
    done(co_await fetch_cached_service_klines(*runtime_.http(), server_->origin(), dir_, clock_,
                                              symbol, "1m", limit, venue));
  }

  std::filesystem::path file(const std::string& symbol) {
    return candle_cache_path(dir_, symbol, "1m", "");
  }

  // Declared first and so destroyed last, after the server that is built on its context.
  Runtime runtime_{2};
  ManualClock clock_{static_cast<std::int64_t>(kT0) * 1000};
  std::unique_ptr<net::LoopbackServer> server_;
  std::filesystem::path dir_;
  // Guards reply_ and queries_.
  std::mutex mutex_;
  net::ServerResponse reply_;
  std::vector<std::string> queries_;
};

TEST_F(ServiceKlinesTest, AFullFilePlusFiveNewBarsStaysAtSixThousandAndAsksOnlyForWhatItMissed) {
  ASSERT_TRUE(write_candle_cache(file("BTCUSDT"), bars(kT0, 6000)).ok());
  const auto newest = kT0 + 5999 * kMinute;
  clock_.set_wall_ms(static_cast<std::int64_t>(newest + 5 * kMinute + 30) * 1000);
  // Ten bars from newest - 4 to newest + 5: five overlap the cache and five are new. The clock is
  // five and a half minutes past the newest bar, which counts as five missed, hence limit=10.
  answer_rows(bars(newest - 4 * kMinute, 10));  // the missed bars and the margin

  auto got = fetch("BTCUSDT", 500);
  ASSERT_TRUE(got.ok()) << got.error();
  // The caller gets no more than the 500 bars it asked for, while the file keeps the full 6,000.
  EXPECT_EQ(got->size(), 500u);
  EXPECT_EQ(got->back().time, newest + 5 * kMinute);
  EXPECT_EQ(queries(),
            std::vector<std::string>{"/market/klines?symbol=BTCUSDT&interval=1m&limit=10"});
  const auto stored = read_candle_cache(file("BTCUSDT"));
  ASSERT_EQ(stored.size(), 6000u);
  EXPECT_EQ(stored.front().time, kT0 + 5 * kMinute);
  EXPECT_EQ(stored.back().time, newest + 5 * kMinute);
}

TEST_F(ServiceKlinesTest, AGapDropsTheOlderSide) {
  ASSERT_TRUE(write_candle_cache(file("ETHUSDT"), bars(kT0, 20)).ok());
  clock_.set_wall_ms(static_cast<std::int64_t>(kT0 + 100 * kMinute) * 1000);
  // The cache ends at minute 19 and the answer starts at minute 90, so the two do not join. The
  // twenty old bars vanish from the reply and from the file.
  answer_rows(bars(kT0 + 90 * kMinute, 10));
  auto got = fetch("ETHUSDT", 1000);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(times(*got), times(bars(kT0 + 90 * kMinute, 10)));
  EXPECT_EQ(read_candle_cache(file("ETHUSDT")).size(), 10u);
  // Twenty cached bars and 81 missed cannot fill 1,000: the whole page is asked for.
  EXPECT_EQ(queries().back(), "/market/klines?symbol=ETHUSDT&interval=1m&limit=1000");
}

TEST_F(ServiceKlinesTest, FailuresLeaveTheFileAsItWas) {
  // Three failures follow: an error status, JSON of the wrong shape and a body that is not JSON.
  // Each must end before the file is rewritten, so these three bars have to be there at the end.
  ASSERT_TRUE(write_candle_cache(file("BTCUSDT"), bars(kT0, 3)).ok());
  answer(502, R"({"error":"upstream"})");
  EXPECT_EQ(fetch("BTCUSDT", 5).error(), "GET /market/klines -> 502 Bad Gateway");
  answer(200, R"({"rows":[]})");
  EXPECT_EQ(fetch("BTCUSDT", 5).error(), "expected array of kline rows");
  answer(200, "not json");
  EXPECT_FALSE(fetch("BTCUSDT", 5).ok());
  EXPECT_EQ(times(read_candle_cache(file("BTCUSDT"))), times(bars(kT0, 3)));

  // The venue travels in the query; the file is the venue's own.
  answer_rows(bars(kT0, 2));
  ASSERT_TRUE(fetch("BTCUSDT", 5, "bybit").ok());
  EXPECT_EQ(queries().back(), "/market/klines?symbol=BTCUSDT&interval=1m&limit=5&venue=bybit");
  EXPECT_TRUE(std::filesystem::exists(candle_cache_path(dir_, "BTCUSDT", "1m", "bybit")));
}

TEST_F(ServiceKlinesTest, ATraversalAttemptTouchesNoFileAndAsksNothing) {
  // A good reply is scripted, so a request that did get through would succeed, and would show in
  // the queries and in the directory.
  answer_rows(bars(kT0, 2));
  EXPECT_EQ(fetch("../x", 5).error(),
            "invalid symbol `../x`: use 1 to 40 letters, digits, \"-\" or \"_\"");
  EXPECT_FALSE(fetch("BTCUSDT", 5, "../../x").ok());
  EXPECT_TRUE(queries().empty());
  EXPECT_FALSE(std::filesystem::exists(dir_));
}

}  // namespace
}  // namespace ht::candle_cache_test
