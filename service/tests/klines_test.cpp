// "/market/klines" over real HTTP: rows fetched from the stand-in Binance, kept in the database,
// and answered from there once the venue fails or is gone.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <random>

#include "app/runtime.h"
#include "net/clock.h"
#include "net/http_client.h"
#include "service/service.h"
#include "testbed/testbed.h"
#include "testbed/wait.h"

namespace ht::service {
namespace {

using namespace std::chrono_literals;
using testbed::Catch;
using testbed::binance::Product;

constexpr std::int64_t kNow = 1'700'000'000'000;

class KlinesTest : public testing::Test {
 protected:
  void SetUp() override {
    auto& b = testbed_.binance();
    b.add_symbol(Product::futures,
                 {"BTCUSDT", "BTC", "USDT", *testbed::parse_fixed("0.1"),
                  *testbed::parse_fixed("0.001"), *testbed::parse_fixed("0.001"), 0});
    b.market(Product::futures).set_mark("BTCUSDT", *testbed::parse_fixed("30000"));
    ASSERT_TRUE(testbed_.start().ok());

    ServiceOptions options;
    options.data_dir = dir_;
    ASSERT_TRUE(options.endpoints.apply_overrides(testbed_.endpoints_json()).ok());
    service_ = std::make_unique<Service>(runtime_.context(), clock_, options);
    ASSERT_TRUE(service_->start().ok());
  }

  void TearDown() override {
    service_.reset();
    testbed_.stop();
    runtime_.shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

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

  ManualClock clock_{kNow};
  Runtime runtime_{2};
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
  const auto kept = get("/market/klines?symbol=BTCUSDT&interval=1m&limit=3");
  ASSERT_EQ(kept.status, 200) << kept.body;
  const auto kept_rows = boost::json::parse(kept.body).as_array();
  ASSERT_EQ(kept_rows.size(), 3u);
  EXPECT_EQ(kept_rows[2], rows[4]);
  EXPECT_EQ(kept_rows[0], rows[2]);

  // An older page from the kept rows: those opened before endTime.
  const auto before = rows[4].as_array()[0].to_number<std::int64_t>();
  const auto page =
      get("/market/klines?symbol=BTCUSDT&interval=1m&limit=2&endTime=" + std::to_string(before));
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(boost::json::parse(page.body), (boost::json::array{rows[2], rows[3]}));

  // Nothing kept for another interval: the failure is the answer.
  const auto none = get("/market/klines?symbol=BTCUSDT&interval=5m&limit=3");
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
  const Case cases[] = {
      {"symbol=../x&interval=1m", 400, R"({"error":"invalid symbol"})"},
      {"symbol=BTCUSDT&interval=7m", 400, R"({"error":"invalid interval"})"},
      {"symbol=BTCUSDT&interval=1m&limit=1501", 400, R"({"error":"limit must be 0 to 1500"})"},
      {"symbol=BTCUSDT&interval=1m&limit=x", 400, R"({"error":"limit must be 0 to 1500"})"},
      {"symbol=BTCUSDT&interval=1m&venue=kraken", 400,
       R"({"error":"candles of this venue are not served"})"},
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

TEST_F(KlinesTest, AVenueRefusalIsPassedOnInItsOwnWords) {
  const auto reply = get("/market/klines?symbol=NOPEUSDT&interval=1m&limit=2");
  EXPECT_EQ(reply.status, 400);
  EXPECT_NE(reply.body.find("\"error\""), std::string::npos) << reply.body;
}

}  // namespace
}  // namespace ht::service
