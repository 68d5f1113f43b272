// Direct venue candles: each venue's row layout, the request each venue gets, the fallback to
// the service and the cool-down after a rate limit, against one scripted peer on loopback that
// stands in for every venue and the service, with a moved clock; and each venue's adapter against
// the stand-in exchange's own kline route.

#include "candles/klines_direct.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>
#include <map>
#include <random>

#include "app/runtime.h"
#include "net/endpoints.h"
#include "net/loopback_server.h"
#include "service/service.h"
#include "testbed/candle_series.h"
#include "testbed/testbed.h"
#include "testbed/wait.h"

namespace ht::klines_direct_test {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testbed::Catch;

// A whole minute, so the one-minute bar that opens at this instant has just begun to form.
constexpr std::int64_t kNowMs = 1'700'000'040'000;
constexpr std::int64_t kMinuteMs = 60'000;

// Only the Binance layout needs the time: its rows carry a close time, which is compared with
// `now` to tell a closed bar from the forming one.
std::optional<CachedCandle> row(const char* text, std::int64_t now = kNowMs) {
  return parse_binance_kline_row(boost::json::parse(text), now);
}

TEST(DirectKlines, RowsOfEachVenueLayout) {
  // Binance: the bar still forming (close time not yet past) is dropped; element 9 is buyVol.
  EXPECT_TRUE(row(R"([1699999920000,"1","2","1","1.5","10",1699999979999,"0",1,"4"])"));
  // This bar closed 60,001 ms before kNowMs, so it is kept. The next one opens at kNowMs and
  // closes 59,999 ms later, so it is still forming.
  EXPECT_EQ(row(R"([1699999920000,"1","2","1","1.5","10",1699999979999,"0",1,"4"])")->buy_vol, 4);
  EXPECT_FALSE(row(R"([1700000040000,"1","2","1","1.5","10",1700000099999,"0",1,"4"])"));
  EXPECT_FALSE(row(R"([1699999920000,"1","2","0","1.5","10",1699999979999])"));  // low 0
  // Plain rows keep the forming bar and have no buyVol.
  const auto plain =
      parse_plain_kline_row(boost::json::parse(R"(["1700000040000","1","2","1","1.5"])"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->volume, 0);
  EXPECT_FALSE(plain->buy_vol);
  // OKX: only rows confirmed with the text "1".
  const auto okx = [](const char* text) { return parse_okx_kline_row(boost::json::parse(text)); };
  // The flag is element 8 and must be the text "1". A "0", the number 1 and a row too short to
  // hold the flag are all refused, so a bar is never taken as final by default.
  EXPECT_TRUE(okx(R"(["1700000040000","1","2","1","1.5","10","0","0","1"])"));
  EXPECT_FALSE(okx(R"(["1700000040000","1","2","1","1.5","10","0","0","0"])"));
  EXPECT_FALSE(okx(R"(["1700000040000","1","2","1","1.5","10","0","0",1])"));
  EXPECT_FALSE(okx(R"(["1700000040000","1","2","1","1.5","10","0","0"])"));

  // The answer depends on the pair of venue and interval: Bybit is asked directly for "1h" but not
  // for "30m". Names are matched exactly, so "Binance" is not known.
  EXPECT_TRUE(has_direct_klines("bybit", "1h"));
  EXPECT_FALSE(has_direct_klines("bybit", "30m"));
  EXPECT_FALSE(has_direct_klines("kraken", "1m"));
  EXPECT_FALSE(has_direct_klines("Binance", "1m"));
}

TEST(DirectKlines, NewestFirstAnswersAreStoredOldestFirst) {
  const auto bybit = parse_venue_klines(
      "bybit",
      boost::json::parse(R"({"result":{"list":[["1700000100000","1","2","1","1.5","3"],)"
                         R"(["1700000040000","1","2","1","1.5","3"]]}})"),
      kNowMs);
  // The answer lists 1700000100 before 1700000040 and the result turns them round. Callers can
  // then take the last element as the newest bar, whatever the venue's own order.
  ASSERT_EQ(bybit.size(), 2u);
  EXPECT_LT(bybit[0].time, bybit[1].time);
  // A body without the list of rows gives no candles instead of an error or an exception.
  EXPECT_TRUE(parse_venue_klines("okx", boost::json::parse(R"({"code":"0"})"), kNowMs).empty());
}

// Every venue and the service on one peer: answers scripted per path, every query noted.
class DirectKlinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<net::LoopbackServer>(
        runtime_.context(), net::LoopbackServerOptions{},
        [this](net::ServerRequest request, net::Responder responder) {
          std::lock_guard lock(mutex_);
          seen_.push_back(request.path + "?" + request.query);
          // The path alone picks the answer, since all venues share this peer. A path that no test
          // scripted gets a 404, so an unexpected request fails and still shows in seen_.
          const auto it = answers_.find(request.path);
          responder.send(it == answers_.end()
                             ? net::ServerResponse{404, "application/json", {}, "{}"}
                             : it->second);
        });
    ASSERT_TRUE(server_->start().ok());
    const auto origin = server_->origin();
    // Every REST base is pointed at the peer. A venue left out here would keep its default address
    // and be asked over the real network.
    ASSERT_TRUE(endpoints_
                    .apply_overrides(R"({"binance.futures.rest":")" + origin +
                                     R"(","binance.spot.rest":")" + origin + R"(","bybit.rest":")" +
                                     origin + R"(","okx.rest":")" + origin +
                                     R"(","bitget.rest":")" + origin + R"("})")
                    .ok());
    dir_ = std::filesystem::temp_directory_path() /
           ("ht-direct-klines-" + std::to_string(std::random_device{}()));
  }
  void TearDown() override {
    // The server must stop before the runtime it runs on, and both before the directory goes, so
    // that no late fetch writes into it again.
    server_.reset();
    runtime_.shutdown();
    std::filesystem::remove_all(dir_);
  }

  void answer(const std::string& path, int status, std::string body) {
    std::lock_guard lock(mutex_);
    // A later answer for the same path replaces the earlier one, which lets a test turn a failing
    // venue into a working one between two fetches.
    answers_[path] = {status, "application/json", {}, std::move(body)};
  }
  // Reading also empties the list, so each check covers only the requests made since the last one.
  // Calling it twice for the same fetch would find nothing the second time.
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    auto out = seen_;
    seen_.clear();
    return out;
  }

  // Closed one-minute Binance rows ending a minute before now.
  static std::string binance_rows(int count) {
    boost::json::array rows;
    for (int i = count; i >= 1; --i) {
      // The rows run from oldest to newest. For a count of 2 they open three and two minutes
      // before now, and the last closes at now - 60,001 ms, so none is dropped as still forming.
      const std::int64_t open = kNowMs - (i + 1) * kMinuteMs;
      rows.push_back(boost::json::array{open, "1", "2", "1", "1.5", "3", open + kMinuteMs - 1, "0",
                                        1, "1", "0", "0"});
    }
    return boost::json::serialize(rows);
  }

  Result<std::vector<CachedCandle>> fetch(DirectKlineRequest request) {
    Catch<Result<std::vector<CachedCandle>>> got;
    // The fetch runs on the runtime's threads while the test thread waits for the callback, so
    // when this returns the requests it made are already in seen_.
    asio::co_spawn(runtime_.context(), run(std::move(request), got.callback()), asio::detached);
    auto answer = got.wait();
    if (!answer) return fail("no answer");
    return std::move(*answer);
  }
  asio::awaitable<void> run(DirectKlineRequest request,
                            std::function<void(Result<std::vector<CachedCandle>>)> done) {
    // The same clock and cool-downs go into each call of a test, so a rate limit met by one fetch
    // still holds in the next.
    done(co_await fetch_direct_klines(*runtime_.http(), endpoints_, server_->origin(), dir_, clock_,
                                      cooldowns_, std::move(request)));
  }

  Runtime runtime_{2};
  ManualClock clock_{kNowMs};
  KlineCooldowns cooldowns_;
  EndpointTable endpoints_ = EndpointTable::defaults();
  std::unique_ptr<net::LoopbackServer> server_;
  std::filesystem::path dir_;
  // Guards answers_ and seen_, which the server's handler and the test thread both use.
  std::mutex mutex_;
  std::map<std::string, net::ServerResponse> answers_;
  std::vector<std::string> seen_;
};

TEST_F(DirectKlinesTest, EachVenueIsAskedInItsOwnWords) {
  answer("/fapi/v1/klines", 200, binance_rows(3));
  // A request without a venue goes to Binance futures, and its bars go to the file without a venue
  // suffix.
  auto got = fetch({"BTCUSDT", "1m", 500});
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->size(), 3u);
  EXPECT_EQ(seen(),
            std::vector<std::string>{"/fapi/v1/klines?symbol=BTCUSDT&interval=1m&limit=500"});
  EXPECT_TRUE(std::filesystem::exists(candle_cache_path(dir_, "BTCUSDT", "1m", "")));

  answer("/v5/market/kline", 200,
         R"({"result":{"list":[["1700000040000","1","2","1","1.5","3"]]}})");
  // The last field is the end of the page in milliseconds, which Bybit takes as "end". The
  // interval is respelled per venue: "1h" becomes 60 here and "1d" becomes 1D for Bitget below.
  ASSERT_TRUE(fetch({"BTCUSDT", "1h", 20, "bybit", 1699000000000}).ok());
  EXPECT_EQ(seen(), std::vector<std::string>{"/v5/market/kline?category=linear&symbol=BTCUSDT&"
                                             "interval=60&limit=20&end=1699000000000"});

  answer("/api/v2/mix/market/candles", 200,
         R"({"data":[["1700000040000","1","2","1","1.5","3"]]})");
  ASSERT_TRUE(fetch({"ETHUSDT", "1d", 7, "bitget"}).ok());
  EXPECT_EQ(seen(), std::vector<std::string>{"/api/v2/mix/market/candles?symbol=ETHUSDT&"
                                             "productType=usdt-futures&granularity=1D&limit=7"});
}

TEST_F(DirectKlinesTest, OkxIsCappedAndAFailureFallsBackToTheServiceWithoutCoolingDown) {
  answer("/api/v5/market/candles", 500, "{}");
  answer("/market/klines", 200, binance_rows(2));
  auto got = fetch({"BTCUSDT", "1m", 2000, "okx"});
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->size(), 2u);
  // The cap of 300 applies to OKX alone; the service is asked for the full 2,000. The symbol is
  // likewise respelled only for OKX: BTCUSDT becomes BTC-USDT-SWAP.
  EXPECT_EQ(seen(), (std::vector<std::string>{
                        "/api/v5/market/candles?instId=BTC-USDT-SWAP&bar=1m&limit=300",
                        "/market/klines?symbol=BTCUSDT&interval=1m&limit=2000&venue=okx"}));
  // A 500 starts no cool-down: the next call asks OKX again.
  ASSERT_TRUE(fetch({"BTCUSDT", "1m", 10, "okx"}).ok());
  // rfind with position 0 tests for a prefix, so this holds only if the first request went to OKX.
  EXPECT_EQ(seen().front().rfind("/api/v5/market/candles?", 0), 0u);
}

TEST_F(DirectKlinesTest, ARateLimitCoolsOnlyThatVenueForSixtySeconds) {
  answer("/fapi/v1/klines", 429, R"({"code":-1003})");
  answer("/v5/market/kline", 200,
         R"({"result":{"list":[["1700000040000","1","2","1","1.5","3"]]}})");
  answer("/market/klines", 200, binance_rows(2));
  ASSERT_TRUE(fetch({"BTCUSDT", "1m", 5}).ok());
  // The 429 is not passed to the caller; the service answers the same call. The request named no
  // venue, but the service is told venue=binance outright.
  EXPECT_EQ(seen(), (std::vector<std::string>{
                        "/fapi/v1/klines?symbol=BTCUSDT&interval=1m&limit=5",
                        "/market/klines?symbol=BTCUSDT&interval=1m&limit=5&venue=binance"}));

  // One second short of the limit the venue is not asked at all. The interval differs from the
  // first call, which shows that the cool-down belongs to the venue and not to one query.
  clock_.advance(59s);
  ASSERT_TRUE(fetch({"BTCUSDT", "5m", 5}).ok());
  EXPECT_EQ(seen(), std::vector<std::string>{
                        "/market/klines?symbol=BTCUSDT&interval=5m&limit=5&venue=binance"});
  ASSERT_TRUE(fetch({"BTCUSDT", "5m", 5, "bybit"}).ok());  // another venue is not cooling
  EXPECT_EQ(seen().front().rfind("/v5/market/kline?", 0), 0u);

  // Now exactly 60 seconds have passed since the 429, and that is enough: the direct request goes
  // out again and the service is not needed.
  clock_.advance(1s);
  answer("/fapi/v1/klines", 200, binance_rows(2));
  ASSERT_TRUE(fetch({"BTCUSDT", "15m", 5}).ok());
  EXPECT_EQ(seen(),
            std::vector<std::string>{"/fapi/v1/klines?symbol=BTCUSDT&interval=15m&limit=5"});
}

TEST_F(DirectKlinesTest, IntervalsNoVenueSpellsGoToTheServiceWhoseFailureIsTheReply) {
  answer("/market/klines", 502, "{}");
  auto got = fetch({"BTCUSDT", "30m", 50, "bybit"});
  ASSERT_FALSE(got.ok());
  // The error holds the status and the full URL of the service request, so it shows which of the
  // two routes failed.
  EXPECT_EQ(got.error(), "502 " + server_->origin() +
                             "/market/klines?symbol=BTCUSDT&interval=30m&limit=50&venue=bybit");
  // Bybit was not tried first: the one request seen is the service's.
  EXPECT_EQ(seen().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(candle_cache_path(dir_, "BTCUSDT", "30m", "bybit")));
  // A bad symbol is refused before either route is tried, so nothing is sent, not even to the
  // service as a fallback.
  EXPECT_FALSE(fetch({"../x", "1m", 5}).ok());
  EXPECT_TRUE(seen().empty());
}

TEST_F(DirectKlinesTest, AnOlderPageRepliesTheWholeFile) {
  // Four rows are served although only two are asked for, so the file ends up holding more than
  // the limit and the size of the second reply can tell the two apart.
  answer("/fapi/v1/klines", 200, binance_rows(4));
  ASSERT_TRUE(fetch({"BTCUSDT", "1m", 2}).ok());
  (void)seen();
  // With a page end given, the reply is everything stored after the merge, four bars, and is not
  // cut to the limit of 2. The same four rows come back, so merging them by time adds none.
  auto page = fetch({"BTCUSDT", "1m", 2, std::nullopt, 1699999000000});
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_EQ(page->size(), 4u);
  EXPECT_EQ(seen(),
            std::vector<std::string>{
                "/fapi/v1/klines?symbol=BTCUSDT&interval=1m&limit=2&endTime=1699999000000"});
}

// Each adapter against the stand-in's kline route, which follows the venue's documentation rather
// than our client: a misread column, row order, interval spelling or page key shows here. The
// service only fails, so every bar came from the venue.
class VenueKlineRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto tick = *testbed::parse_fixed("0.1");
    // The swap is given a contract size of 0.01 BTC, the unit in which the OKX volumes are
    // expected later. All three venues get the same centre price, so one formula can predict their
    // bars.
    testbed_.okx().add_swap({"BTC-USDT-SWAP", "BTC", *testbed::parse_fixed("0.01"), testbed::kOne,
                             tick, testbed::kOne});
    testbed_.okx().market().set_mark("BTC-USDT-SWAP", kCentre);
    const auto step = *testbed::parse_fixed("0.001");
    const testbed::Instrument btc{"BTCUSDT", "BTC", "USDT", tick, step, step, 0};
    testbed_.bybit().add_symbol(btc);
    testbed_.bybit().market().set_mark("BTCUSDT", kCentre);
    testbed_.bitget().add_symbol(btc);
    testbed_.bitget().market().set_mark("BTCUSDT", kCentre);
    ASSERT_TRUE(testbed_.start().ok());
    ASSERT_TRUE(endpoints_.apply_overrides(testbed_.endpoints_json()).ok());
    ASSERT_TRUE(service_.start().ok());
    // Kept in a member, not read from service_ at each fetch, so that a test can send the fallback
    // to another service.
    service_base_ = service_.origin();
    dir_ = std::filesystem::temp_directory_path() /
           ("ht-venue-klines-" + std::to_string(std::random_device{}()));
  }
  void TearDown() override {
    // Both servers run on the runtime's context, so they stop before it shuts down.
    service_.stop();
    testbed_.stop();
    runtime_.shutdown();
    std::filesystem::remove_all(dir_);
  }

  Result<std::vector<CachedCandle>> fetch(DirectKlineRequest request) {
    Catch<Result<std::vector<CachedCandle>>> got;
    asio::co_spawn(runtime_.context(), run(std::move(request), got.callback()), asio::detached);
    auto answer = got.wait();
    if (!answer) return fail("no answer");
    return std::move(*answer);
  }
  asio::awaitable<void> run(DirectKlineRequest request,
                            std::function<void(Result<std::vector<CachedCandle>>)> done) {
    done(co_await fetch_direct_klines(*runtime_.http(), endpoints_, service_base_, dir_, clock_,
                                      cooldowns_, std::move(request)));
  }

  // The stand-ins' series bar opening at `time`, volume in the venue's unit.
  static CachedCandle expected(std::uint64_t time, std::int64_t step_ms, double volume_unit) {
    // The bar is computed from the centre price, the tick and the open time, which lets a test
    // check any bar that comes back without a stored list. The centre and tick must match those
    // given to the venues in SetUp.
    const auto b = testbed::series_bar(kCentre, *testbed::parse_fixed("0.1"),
                                       static_cast<std::int64_t>(time) * 1000, step_ms);
    const auto d = [](testbed::Fixed v) { return static_cast<double>(v) / testbed::kOne; };
    // Fixed-point values become doubles by dividing by kOne. With a unit of 0.01, a volume of 1
    // BTC is expected as 100 contracts. buy_vol is left unset.
    return {time, d(b.open), d(b.high), d(b.low), d(b.close), d(b.volume) / volume_unit};
  }

  static constexpr testbed::Fixed kCentre = 30'000 * testbed::kOne;
  Runtime runtime_{2};
  // Part of the way into a minute, so each venue has a bar still forming and the tests can see
  // whether it is kept or dropped.
  ManualClock clock_{kNowMs + 25'000};  // 25 s into a minute
  testbed::Testbed testbed_{runtime_.context(), clock_};
  net::LoopbackServer service_{runtime_.context(), net::LoopbackServerOptions{},
                               [](net::ServerRequest, net::Responder responder) {
                                 responder.send({503, "application/json", {}, "{}"});
                               }};
  std::string service_base_;
  KlineCooldowns cooldowns_;
  EndpointTable endpoints_ = EndpointTable::defaults();
  std::filesystem::path dir_;
};

// A failed direct request falls back to our service, which asks the same venue with the same
// adapters and answers Binance rows: the chart still gets that venue's bars, the forming one
// left out as the service's rows carry close times.
TEST_F(VenueKlineRoutesTest, AFailedDirectRequestIsAnsweredByTheServiceFromTheSameVenue) {
  service::ServiceOptions options;
  // Its files stay apart from the client's own cache but still below dir_, so TearDown removes
  // both.
  options.data_dir = dir_ / "service";
  options.endpoints = endpoints_;
  service::Service real(runtime_.context(), clock_, options);
  ASSERT_TRUE(real.start().ok());
  // The fallback now goes to this service instead of the one that answers 503.
  service_base_ = real.origin() + "/api";
  testbed::Fault fault;
  fault.scope = testbed::bybit::kScope;
  // Makes the direct Bybit request fail. The service reads the same route, so the fault must not
  // hit its request as well, or no bars could come back.
  fault.path = "/v5/market/kline";
  fault.status = 500;
  testbed_.faults().add(std::move(fault));

  auto got = fetch({"BTCUSDT", "1m", 6, "bybit"});
  ASSERT_TRUE(got.ok()) << got.error();
  // Six bars are asked for and the forming one is dropped, which leaves five. The newest opens at
  // kNowMs - 60 s and closes at kNowMs, 25 s before the clock.
  ASSERT_EQ(got->size(), 5u);
  EXPECT_LE(static_cast<std::int64_t>(got->back().time) * 1000 + kMinuteMs, clock_.wall_ms());
  for (const auto& bar : *got) {
    const auto want = expected(bar.time, kMinuteMs, 1);
    EXPECT_EQ(bar.open, want.open);
    EXPECT_EQ(bar.high, want.high);
    EXPECT_EQ(bar.low, want.low);
    EXPECT_EQ(bar.close, want.close);
    EXPECT_EQ(bar.volume, want.volume);
    // Bybit's rows carry no buy volume, so it must still be unknown after the detour through
    // Binance rows, and not read as 0.
    EXPECT_FALSE(bar.buy_vol);
  }
  // The service is a local object running on the fixture's context, so it is stopped before it
  // goes out of scope.
  real.stop();
}

TEST_F(VenueKlineRoutesTest, EachVenuesRowsReadAsTheBarsItServes) {
  struct Case {
    const char* venue;
    const char* interval;
    double volume_unit;  // OKX counts contracts of 0.01 BTC
    bool keeps_forming;  // OKX marks its forming bar unconfirmed
  };
  const Case cases[] = {
      {"okx", "1m", 0.01, false}, {"okx", "4h", 0.01, false}, {"bybit", "1m", 1, true},
      {"bybit", "1d", 1, true},   {"bitget", "1m", 1, true},  {"bitget", "4h", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.venue) + " " + c.interval);
    // The bar length comes from the interval's name, so the checks below serve one-minute and
    // one-day bars alike.
    const auto step_ms = static_cast<std::int64_t>(interval_seconds(c.interval)) * 1000;
    auto got = fetch({"BTCUSDT", c.interval, 6, c.venue});
    ASSERT_TRUE(got.ok()) << got.error();
    // OKX's page of six holds the forming bar, which is left out.
    ASSERT_EQ(got->size(), c.keeps_forming ? 6u : 5u);
    // The newest bar is the one forming now, or the last closed one where the venue drops it.
    const auto now = clock_.wall_ms();
    const auto newest_ms = static_cast<std::int64_t>(got->back().time) * 1000;
    // The two checks below pin the newest bar from both sides. For OKX at one minute it opens at
    // kNowMs - 60 s: one step on is kNowMs, not past now, and two steps on is kNowMs + 60 s, later
    // than now.
    const auto bars_back = c.keeps_forming ? 0 : 1;
    EXPECT_LE(newest_ms + bars_back * step_ms, now);
    EXPECT_GT(newest_ms + (bars_back + 1) * step_ms, now);
    for (std::size_t i = 0; i < got->size(); ++i) {
      const auto& bar = (*got)[i];
      const auto want = expected(bar.time, step_ms, c.volume_unit);
      EXPECT_EQ(bar.open, want.open) << i;
      EXPECT_EQ(bar.high, want.high) << i;
      EXPECT_EQ(bar.low, want.low) << i;
      EXPECT_EQ(bar.close, want.close) << i;
      // Dividing by 0.01 may round in the last digits, so volumes are compared with a small
      // tolerance while prices must match exactly.
      EXPECT_DOUBLE_EQ(bar.volume, want.volume) << i;
      EXPECT_FALSE(bar.buy_vol) << i;
      if (i > 0) {
        // Exactly one step between neighbours rules out gaps, repeats and a newest-first order in
        // one check.
        EXPECT_EQ(bar.time - (*got)[i - 1].time, static_cast<std::uint64_t>(step_ms / 1000)) << i;
      }
    }
  }
}

TEST_F(VenueKlineRoutesTest, AnOlderPageComesFromEachVenuesOwnPageKey) {
  // 50 minutes back falls inside a five-minute bar, not on its edge, and is far enough from now
  // that no bar of the page is still forming. OKX therefore fills its page of four like the
  // others.
  const std::uint64_t end_ms = kNowMs - 50 * kMinuteMs;
  for (const char* venue : {"okx", "bybit", "bitget"}) {
    SCOPED_TRACE(venue);
    auto page = fetch({"BTCUSDT", "5m", 4, venue, end_ms});
    ASSERT_TRUE(page.ok()) << page.error();
    // A paged request replies with the whole file, and each venue has its own, still empty before
    // this fetch, so the count is that of the page alone.
    ASSERT_EQ(page->size(), 4u);
    // No bar opens after the page's end, and the page reaches back to it.
    EXPECT_LE(page->back().time * 1000, end_ms);
    // Two bar lengths, ten minutes, are allowed between the last open and the end, so a venue may
    // leave out the bar that contains the end. A page key that was ignored would give recent bars
    // and fail the check above.
    EXPECT_GT(page->back().time * 1000 + 2 * 5 * kMinuteMs, end_ms);
  }
}

}  // namespace
}  // namespace ht::klines_direct_test
