// The 24 h tickers of the OKX, Bybit and Bitget stand-ins, over real sockets: each lists the
// contracts its venue lists (a coin of one venue on that venue alone) with its volume in the
// venue's own fields, and refuses a product type it does not serve with the venue's code.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cmath>
#include <map>

#include "app/runtime.h"
#include "net/clock.h"
#include "net/http_client.h"
#include "testbed/testbed.h"
#include "testbed/wait.h"

namespace ht::testbed {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

class VenueTickersTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(testbed_.start().ok()); }
  void TearDown() override {
    testbed_.stop();
    runtime_.shutdown();
  }

  static TestbedOptions market() {
    TestbedOptions o;
    o.synthetic = {"BTCUSDT", "OKBUSDT", "MNTUSDT", "BGBUSDT"};
    return o;
  }

  json::value get(const std::string& url, int status) {
    Catch<net::NetResult<net::HttpResponse>> reply;
    http_.request({"GET", url, {}, "", 5s}, reply.callback());
    auto got = reply.wait();
    EXPECT_TRUE(got && got->ok()) << url;
    if (!got || !got->ok()) return nullptr;
    EXPECT_EQ(got->value().status, status) << got->value().body;
    return json::parse(got->value().body);
  }

  static double number(const json::object& row, const char* key) {
    return std::stod(std::string(row.at(key).as_string()));
  }

  ManualClock clock_{1'700'000'000'000};
  Runtime runtime_{2};
  Testbed testbed_{runtime_.context(), clock_, market()};
  net::HttpClient http_ = *net::HttpClient::make(runtime_.context());
};

TEST_F(VenueTickersTest, EachVenueListsItsOwnContractsWithTheirVolume) {
  struct Case {
    const char* venue;
    std::string url;
    const char* name;                      // the row's symbol field
    std::map<std::string, double> listed;  // name → base units per size unit of the volume
    const char* base_volume;
    const char* size_volume;  // the volume in the venue's size unit
    const char* quote_volume;
    const char* last;
  };
  const Case cases[] = {
      {"okx",
       testbed_.okx().origin() + "/api/v5/market/tickers?instType=SWAP",
       "instId",
       {{"BTC-USDT-SWAP", 0.01}, {"OKB-USDT-SWAP", 0.1}},
       "volCcy24h",
       "vol24h",
       nullptr,
       "last"},
      {"bybit",
       testbed_.bybit().origin() + "/v5/market/tickers?category=linear",
       "symbol",
       {{"BTCUSDT", 1}, {"MNTUSDT", 1}},
       "volume24h",
       "volume24h",
       "turnover24h",
       "lastPrice"},
      {"bitget",
       testbed_.bitget().origin() + "/api/v2/mix/market/tickers?productType=USDT-FUTURES",
       "symbol",
       {{"BTCUSDT", 1}, {"BGBUSDT", 1}},
       "baseVolume",
       "baseVolume",
       "quoteVolume",
       "lastPr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.venue);
    const auto reply = get(c.url, 200);
    const auto& top = reply.as_object();
    const auto& rows = std::string(c.venue) == "bybit"
                           ? top.at("result").as_object().at("list").as_array()
                           : top.at("data").as_array();
    std::map<std::string, double> seen;
    for (const auto& value : rows) {
      const auto& row = value.as_object();
      const std::string name(row.at(c.name).as_string());
      ASSERT_TRUE(c.listed.contains(name)) << name;
      const double base = number(row, c.base_volume);
      EXPECT_GT(base, 0);
      EXPECT_NEAR(number(row, c.size_volume) * c.listed.at(name), base, 1e-9 * base);
      if (c.quote_volume) {
        EXPECT_NEAR(number(row, c.quote_volume), base * number(row, c.last), 1e-6 * base);
      }
      seen[name] = base;
    }
    EXPECT_EQ(seen.size(), c.listed.size());
  }
}

TEST_F(VenueTickersTest, AProductTypeTheStandInDoesNotServeIsRefusedInTheVenuesWords) {
  struct Case {
    std::string url;
    const char* code_field;
    json::value code;
  };
  const Case cases[] = {
      {testbed_.okx().origin() + "/api/v5/market/tickers?instType=SPOT", "code", "51000"},
      {testbed_.bybit().origin() + "/v5/market/tickers?category=spot", "retCode", 10001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto reply = get(c.url, 200);
    EXPECT_EQ(reply.as_object().at(c.code_field), c.code);
  }
}

}  // namespace
}  // namespace ht::testbed
