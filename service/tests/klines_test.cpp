// "/market/klines" over real HTTP: rows fetched from the stand-in venues (Binance's own rows, the
// others' turned into Binance rows), kept in the database, and answered from there once the venue
// fails or is gone.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <random>

#include "app/runtime.h"
#include "net/clock.h"
#include "net/http_client.h"
#include "service/service.h"
#include "test_values.h"
#include "testbed/candle_series.h"
#include "testbed/testbed.h"
#include "testbed/wait.h"

namespace ht::service {
namespace {

using namespace std::chrono_literals;
using testbed::Catch;
using testbed::binance::Product;

class KlinesTest : public testing::Test {
 protected:
  // The venues are listed and started before the service, which is built from options that already
  // point at them. A failed ASSERT here keeps the test body from running, so the tests use
  // service_ without a null check.
  void SetUp() override {
    auto& b = testbed_.binance();
    b.add_symbol(Product::futures,
                 {"BTCUSDT", "BTC", "USDT", *testbed::parse_fixed("0.1"),
                  *testbed::parse_fixed("0.001"), *testbed::parse_fixed("0.001"), 0});
    b.market(Product::futures).set_mark("BTCUSDT", *testbed::parse_fixed("30000"));
    // The OKX, Bybit and Bitget listings share this tick. OtherVenuesAnswerInBinanceRows computes
    // its expected bars from the same 0.1, so the two must change together.
    const auto tick = *testbed::parse_fixed("0.1");
    testbed_.okx().add_swap({"BTC-USDT-SWAP", "BTC", *testbed::parse_fixed("0.01"), testbed::kOne,
                             tick, testbed::kOne});
    testbed_.okx().market().set_mark("BTC-USDT-SWAP", kCentre);
    const auto step = *testbed::parse_fixed("0.001");
    testbed_.bybit().add_symbol({"BTCUSDT", "BTC", "USDT", tick, step, step, 0});
    testbed_.bybit().market().set_mark("BTCUSDT", kCentre);
    testbed_.bitget().add_symbol({"BTCUSDT", "BTC", "USDT", tick, step, step, 0});
    testbed_.bitget().market().set_mark("BTCUSDT", kCentre);
    ASSERT_TRUE(testbed_.start().ok());

    ServiceOptions options;
    options.data_dir = dir_;
    ASSERT_TRUE(options.endpoints.apply_overrides(testbed_.endpoints_json()).ok());
    service_ = std::make_unique<Service>(runtime_.context(), clock_, options);
    ASSERT_TRUE(service_->start().ok());
  }

  // The service goes first, while the runtime and venues it works with still exist, and the
  // directory last, once nothing has its database open. A test may have stopped the testbed
  // already, so stop() can run twice. The error_code keeps a failed removal from throwing.
  void TearDown() override {
    service_.reset();
    testbed_.stop();
    runtime_.shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Blocks until the asynchronous request calls back. With no answer or a transport error it
  // records a failure and returns a default response, so the test goes on; an HTTP error status
  // counts as an answer and is left to the caller.
  net::HttpResponse get(const std::string& target) {
    Catch<net::NetResult<net::HttpResponse>> reply;
    http_.request({"GET", service_->origin() + target, {}, {}, 5s}, reply.callback());
    auto got = reply.wait();
    if (!got || !got->ok()) {
      ADD_FAILURE() << "no answer to " << target;
      return {};
    }
    return std::move(got->value());
  }

  // Limits the fault to GETs of Binance's futures candles, so other paths and venues still answer.
  void venue_fails(int status, int times) {
    testbed::Fault f;
    f.scope = testbed::binance::kFuturesScope;
    f.method = "GET";
    f.path = "/fapi/v1/klines";
    f.action = testbed::Fault::Action::respond;
    f.status = status;
    f.body = R"({"code":-1000,"msg":"busy"})";
    f.times = times;
    testbed_.faults().add(std::move(f));
  }

  // Both the mark price set on three venues and the centre of the bars expected from them.
  static constexpr testbed::Fixed kCentre = 30'000 * testbed::kOne;
  ManualClock clock_{kNow};
  Runtime runtime_{2};
  // Declared after runtime_ and clock_, which it is constructed with; members are destroyed in
  // reverse order, so both outlive it.
  testbed::Testbed testbed_{runtime_.context(), clock_};
  std::filesystem::path dir_ = std::filesystem::temp_directory_path() /
                               ("ht-klines-test-" + std::to_string(std::random_device{}()));
  std::unique_ptr<Service> service_;
  net::HttpClient http_ = *net::HttpClient::make(runtime_.context());
};

TEST_F(KlinesTest, AnswersTheVenuesRowsAndKeepsThemForWhenItFails) {
  const auto fresh = get("/api/market/klines?symbol=BTCUSDT&interval=1m&limit=5");
  ASSERT_EQ(fresh.status, 200) << fresh.body;
  const auto rows = boost::json::parse(fresh.body).as_array();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].as_array().size(), 12u);  // the Binance row layout

  // A failing venue: the kept rows answer, oldest first, as many as asked.
  venue_fails(503, 3);
  // Five rows are kept and three asked for, so the answer is rows[2] to rows[4]. The first request
  // used the /api prefix and this one does not, yet both reach the same kept rows.
  const auto kept = get("/market/klines?symbol=BTCUSDT&interval=1m&limit=3");
  ASSERT_EQ(kept.status, 200) << kept.body;
  const auto kept_rows = boost::json::parse(kept.body).as_array();
  ASSERT_EQ(kept_rows.size(), 3u);
  EXPECT_EQ(kept_rows[2], rows[4]);
  EXPECT_EQ(kept_rows[0], rows[2]);

  // An older page from the kept rows: those opened before endTime.
  const auto before = rows[4].as_array()[0].to_number<std::int64_t>();
  // endTime is exactly when rows[4] opened, and that row is left out: of rows[0] to rows[3], the
  // limit of 2 takes the newest two.
  const auto page =
      get("/market/klines?symbol=BTCUSDT&interval=1m&limit=2&endTime=" + std::to_string(before));
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(boost::json::parse(page.body), (boost::json::array{rows[2], rows[3]}));

  // Nothing kept for another interval: the failure is the answer.
  const auto none = get("/market/klines?symbol=BTCUSDT&interval=5m&limit=3");
  // The venue's 503 is not passed on as it stands: the service answers 502 in its own words.
  EXPECT_EQ(none.status, 502);
  EXPECT_EQ(none.body, R"({"error":"the venue is unreachable"})");

  // A venue that is gone altogether.
  testbed_.stop();
  EXPECT_EQ(get("/market/klines?symbol=BTCUSDT&interval=1m&limit=2").status, 200);
}

TEST_F(KlinesTest, RequestsAreCheckedBeforeAnyVenueIsAsked) {
  struct Case {
    const char* query;
    int status;
    const char* body;
  };
  // 1501 is the first limit refused, while 0 is valid and gives an empty list. 30m fails only for
  // lack of an OKX mapping, hence a different message from 7m.
  const Case cases[] = {
      {"symbol=../x&interval=1m", 400, R"({"error":"invalid symbol"})"},
      {"symbol=BTCUSDT&interval=7m", 400, R"({"error":"invalid interval"})"},
      {"symbol=BTCUSDT&interval=1m&limit=1501", 400, R"({"error":"limit must be 0 to 1500"})"},
      {"symbol=BTCUSDT&interval=1m&limit=x", 400, R"({"error":"limit must be 0 to 1500"})"},
      {"symbol=BTCUSDT&interval=1m&venue=kraken", 400,
       R"({"error":"candles of this venue are not served"})"},
      {"symbol=BTCUSDT&interval=30m&venue=okx", 400,
       R"({"error":"no okx mapping for this interval"})"},
      {"symbol=BTCUSDT&interval=1m&limit=0", 200, "[]"},
      {"symbol=BTCUSDT&interval=1m&endTime=-5", 400,
       R"({"error":"endTime must be milliseconds since the epoch"})"},
  };
  for (const auto& c : cases) {
    const auto reply = get(std::string("/market/klines?") + c.query);
    EXPECT_EQ(reply.status, c.status) << c.query;
    EXPECT_EQ(reply.body, c.body) << c.query;
  }
}

// NOPEUSDT is well formed but was not listed in SetUp, so it passes the service's symbol check and
// the venue does the refusing.
TEST_F(KlinesTest, AVenueRefusalIsPassedOnInItsOwnWords) {
  const auto reply = get("/market/klines?symbol=NOPEUSDT&interval=1m&limit=2");
  EXPECT_EQ(reply.status, 400);
  EXPECT_NE(reply.body.find("\"error\""), std::string::npos) << reply.body;
}

// The bars of OKX, Bybit and Bitget as Binance rows: open time, the four prices and the volume as
// the venue served them, the close time; nothing past it, as no taker-buy volume is known.
TEST_F(KlinesTest, OtherVenuesAnswerInBinanceRows) {
  struct Case {
    const char* venue;
    const char* interval;
    // Must be the length of interval in milliseconds, as the expected bar and its close time are
    // both computed from it.
    std::int64_t step_ms;
    testbed::Fixed volume_unit;  // OKX counts contracts of 0.01 BTC
    bool forming_kept;           // OKX marks its forming bar unconfirmed
  };
  const Case cases[] = {{"okx", "1m", 60'000, *testbed::parse_fixed("0.01"), false},
                        {"bybit", "1h", 3'600'000, testbed::kOne, true},
                        {"bitget", "15m", 900'000, testbed::kOne, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.venue);
    const auto reply = get(std::string("/api/market/klines?symbol=BTCUSDT&limit=4&interval=") +
                           c.interval + "&venue=" + c.venue);
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto rows = boost::json::parse(reply.body).as_array();
    // OKX's page of four holds the forming bar, which is left out.
    ASSERT_EQ(rows.size(), c.forming_kept ? 4u : 3u);
    for (const auto& value : rows) {
      const auto& row = value.as_array();
      ASSERT_EQ(row.size(), 7u);
      const auto open = row[0].as_int64();
      // Recomputes the bar from the row's own open time, so the test needs no stored prices.
      const auto bar = testbed::series_bar(kCentre, *testbed::parse_fixed("0.1"), open, c.step_ms);
      EXPECT_EQ(row[1], boost::json::value(testbed::format_trimmed(bar.open)));
      EXPECT_EQ(row[2], boost::json::value(testbed::format_trimmed(bar.high)));
      EXPECT_EQ(row[3], boost::json::value(testbed::format_trimmed(bar.low)));
      EXPECT_EQ(row[4], boost::json::value(testbed::format_trimmed(bar.close)));
      // Volume is expected in the venue's unit: a series volume of 2 is "200" on OKX (2 / 0.01)
      // and "2" on the others.
      EXPECT_EQ(row[5], boost::json::value(
                            testbed::format_trimmed(testbed::div(bar.volume, c.volume_unit))));
      // A bar closes on its last millisecond: a 1m bar opened at 0 closes at 59999.
      EXPECT_EQ(row[6].as_int64(), open + c.step_ms - 1);
    }
    // Oldest first, the newest the bar forming now where the venue serves it.
    const auto newest_close = rows.back().as_array()[6].as_int64();
    // A close time at or after kNow means the bar is still forming.
    EXPECT_EQ(newest_close >= kNow, c.forming_kept);
    EXPECT_LT(rows.front().as_array()[0].as_int64(), rows.back().as_array()[0].as_int64());
  }

  // Bybit failing: the kept rows answer.
  testbed::Fault f;
  f.scope = testbed::bybit::kScope;
  f.path = "/v5/market/kline";
  f.status = 503;
  f.times = 1;
  testbed_.faults().add(std::move(f));
  // Asks for 1h because that is the Bybit interval the loop above fetched; two of its four kept
  // rows are wanted.
  const auto kept = get("/market/klines?symbol=BTCUSDT&interval=1h&limit=2&venue=bybit");
  ASSERT_EQ(kept.status, 200) << kept.body;
  EXPECT_EQ(boost::json::parse(kept.body).as_array().size(), 2u);
}

TEST_F(KlinesTest, OtherVenuesRefusalsArePassedOnInTheirOwnWords) {
  const std::pair<const char*, const char*> cases[] = {
      {"okx", R"({"error":"Instrument ID does not exist"})"},
      {"bybit", R"({"error":"params error: symbol invalid"})"},
      {"bitget", R"({"error":"Parameter does not exist"})"},
  };
  // The whole body is compared, so each venue's message must arrive unchanged under "error".
  for (const auto& [venue, body] : cases) {
    const auto reply =
        get(std::string("/market/klines?symbol=NOPEUSDT&interval=1m&limit=2&venue=") + venue);
    EXPECT_EQ(reply.status, 400) << venue;
    EXPECT_EQ(reply.body, body) << venue;
  }
}

}  // namespace
}  // namespace ht::service
