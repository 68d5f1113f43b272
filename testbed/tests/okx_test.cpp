// The OKX stand-in answers as OKX's v5 documentation describes it.

#include <fmt/format.h>

#include <ctime>

#include "net/digest.h"
#include "stand_in_fixture.h"

namespace ht::testbed {
namespace {

// crypto-chassis/ccapi's signRequest vector (reference/venues.md 1.2).
constexpr const char* kOkxSecret =
    "+xT7GWTDRHi09EZEhkOC8S7ktzngKtoT1ZoZ6QclGURlq3ePfUd7kLQzK4+P54685NEqYDaIerYj9cuYFILOhQ==";
constexpr const char* kVectorBody =
    R"({"px":"2.15","ordType":"limit","sz":"2","side":"buy","tdMode":"cash","instId":"BTC-USDT"})";
constexpr const char* kVectorSign = "vnOpLd3yPc2Ojwm8w0TafZqnujwm3qfjyIpNrmhUrsk=";
constexpr std::int64_t kVectorTime = 1617301396027;  // 2021-04-01T18:23:16.027Z

class OkxStandIn : public StandInTest {
 protected:
  void SetUp() override {
    testbed_.okx().add_account({"live-key", kOkxSecret, "pass", dec("1000"), false});
    testbed_.okx().add_account({"demo-key", kOkxSecret, "pass", dec("1000"), true});
    testbed_.okx().add_swap(
        {"BTC-USDT-SWAP", "BTC", dec("0.01"), dec("0.01"), dec("0.1"), dec("0.01")});
    testbed_.okx().market().set_mark("BTC-USDT-SWAP", dec("30000"));
    StandInTest::SetUp();
  }

  net::NetResult<net::HttpResponse> post(const char* key, const std::string& stamp,
                                         const std::string& sign, const std::string& body,
                                         bool simulated = false,
                                         const std::string& path = "/api/v5/trade/order") {
    net::HttpHeaders headers{{"OK-ACCESS-KEY", key},
                             {"OK-ACCESS-SIGN", sign},
                             {"OK-ACCESS-TIMESTAMP", stamp},
                             {"OK-ACCESS-PASSPHRASE", "pass"},
                             {"Content-Type", "application/json"}};
    if (simulated) headers.emplace_back("x-simulated-trading", "1");
    Catch<net::NetResult<net::HttpResponse>> reply;
    http_.request({"POST", testbed_.okx().origin() + path, headers, body, 5s}, reply.callback());
    auto got = reply.wait();
    if (!got) return net::NetError{net::Failure::other, "test: no reply within the bound"};
    return std::move(*got);
  }

  // A live-key POST signed at the stand-in's time: base64 HMAC-SHA256 over the ISO timestamp +
  // "POST" + path + body.
  net::NetResult<net::HttpResponse> signed_post(const std::string& path, const std::string& body) {
    const auto stamp = iso_stamp();
    const auto sign = net::base64(net::hmac_sha256(kOkxSecret, stamp + "POST" + path + body));
    return post("live-key", stamp, sign, body, false, path);
  }

  // A live-key GET of `target` (path and query), signed over the ISO timestamp + "GET" + target.
  net::NetResult<net::HttpResponse> signed_get(const std::string& target) {
    const auto stamp = iso_stamp();
    net::HttpHeaders headers{
        {"OK-ACCESS-KEY", "live-key"},
        {"OK-ACCESS-SIGN", net::base64(net::hmac_sha256(kOkxSecret, stamp + "GET" + target))},
        {"OK-ACCESS-TIMESTAMP", stamp},
        {"OK-ACCESS-PASSPHRASE", "pass"}};
    Catch<net::NetResult<net::HttpResponse>> reply;
    http_.request({"GET", testbed_.okx().origin() + target, headers, "", 5s}, reply.callback());
    auto got = reply.wait();
    if (!got) return net::NetError{net::Failure::other, "test: no reply within the bound"};
    return std::move(*got);
  }

  // The stand-in's time in OKX's ISO form.
  std::string iso_stamp() const {
    const std::time_t seconds = clock_.wall_ms() / 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900,
                       utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                       clock_.wall_ms() % 1000);
  }

  static std::pair<int, std::string> code(const net::NetResult<net::HttpResponse>& r) {
    if (!r.ok()) return {0, r.error()};
    auto doc = json::parse(r->body);
    return {r->status, std::string(doc.at("code").as_string())};
  }
};

TEST_F(OkxStandIn, ChecksTheSignatureTimeAndEnvironmentAsDocumented) {
  clock_.set_wall_ms(kVectorTime);
  const std::string stamp = "2021-04-01T18:23:16.027Z";
  // The published vector passes the signature check; the spot instrument is unknown here.
  EXPECT_EQ(code(post("live-key", stamp, kVectorSign, kVectorBody)),
            std::make_pair(200, std::string("51001")));
  std::string altered = kVectorBody;
  altered[8] = '3';
  EXPECT_EQ(code(post("live-key", stamp, kVectorSign, altered)),
            std::make_pair(401, std::string("50113")));
  // A Unix-millisecond timestamp instead of the ISO form.
  EXPECT_EQ(code(post("live-key", std::to_string(kVectorTime), kVectorSign, kVectorBody)),
            std::make_pair(401, std::string("50102")));
  // Demo keys answer only with x-simulated-trading: 1, live keys only without it.
  EXPECT_EQ(code(post("live-key", stamp, kVectorSign, kVectorBody, true)),
            std::make_pair(401, std::string("50101")));
  EXPECT_EQ(code(post("demo-key", stamp, kVectorSign, kVectorBody)),
            std::make_pair(401, std::string("50101")));
  EXPECT_EQ(code(post("demo-key", stamp, kVectorSign, kVectorBody, true)),
            std::make_pair(200, std::string("51001")));
  clock_.advance(31s);
  EXPECT_EQ(code(post("live-key", stamp, kVectorSign, kVectorBody)),
            std::make_pair(401, std::string("50102")));
}

// "lever" is documented as a string; OKX takes a JSON number as well.
TEST_F(OkxStandIn, SetLeverageTakesTheLeverAsTextOrNumber) {
  const std::pair<const char*, const char*> cases[] = {{R"("7")", "7"}, {"9", "9"}, {"4.0", "4"}};
  for (const auto& [lever, set] : cases) {
    SCOPED_TRACE(lever);
    const auto r = signed_post(
        "/api/v5/account/set-leverage",
        fmt::format(R"({{"instId":"BTC-USDT-SWAP","lever":{},"mgnMode":"cross"}})", lever));
    ASSERT_EQ(code(r), std::make_pair(200, std::string("0")));
    EXPECT_EQ(json::parse(r->body).at("data").at(0).at("lever"), set);
  }
  EXPECT_EQ(code(signed_post("/api/v5/account/set-leverage",
                             R"({"instId":"BTC-USDT-SWAP","lever":true,"mgnMode":"cross"})")),
            std::make_pair(200, std::string("51000")));
}

// Place algo order, closeFraction: "the only accepted value is 1"; "If posSide is net,
// reduceOnly must be true"; either sz or closeFraction is required. A stop as ccxt sends it
// (side, posSide net, reduceOnly, closeFraction "1") closes the whole position.
TEST_F(OkxStandIn, AWholePositionStopFollowsTheCloseFractionRules) {
  const auto order = [&](const char* side) {
    return code(signed_post("/api/v5/trade/order",
                            fmt::format(R"({{"instId":"BTC-USDT-SWAP","ordType":"market",)"
                                        R"("side":"{}","sz":"1","tdMode":"cross"}})",
                                        side)));
  };
  const auto algo = [&](const char* extra) {
    return signed_post("/api/v5/trade/order-algo",
                       fmt::format(R"({{"instId":"BTC-USDT-SWAP","ordType":"conditional",)"
                                   R"("slOrdPx":"-1","slTriggerPx":"29000","tdMode":"cross"{}}})",
                                   extra));
  };
  // The item's sCode where the reply has one, else the reply's code.
  const auto outcome = [&](const net::NetResult<net::HttpResponse>& r) -> std::string {
    if (!r.ok()) return r.error();
    const auto doc = json::parse(r->body);
    const auto* data = doc.as_object().if_contains("data");
    if (data != nullptr && data->is_array() && !data->as_array().empty() &&
        data->as_array()[0].as_object().contains("sCode") &&
        data->as_array()[0].at("sCode") != "0") {
      return std::string(data->as_array()[0].at("sCode").as_string());
    }
    return std::string(doc.at("code").as_string());
  };
  ASSERT_EQ(order("buy"), std::make_pair(200, std::string("0")));

  const std::pair<const char*, const char*> cases[] = {
      // ccxt's form of a whole-position stop.
      {R"(,"closeFraction":"1","posSide":"net","reduceOnly":true,"side":"sell")", "0"},
      // Net mode without posSide: reduce-only is still required.
      {R"(,"closeFraction":"1","reduceOnly":true)", "0"},
      {R"(,"closeFraction":"1")", "51000"},
      {R"(,"closeFraction":"1","posSide":"net","reduceOnly":false,"side":"sell")", "51000"},
      {R"(,"closeFraction":"0.5","reduceOnly":true)", "51000"},
      {R"(,"reduceOnly":true,"side":"sell")", "51000"},  // neither sz nor closeFraction
      // A buy cannot close a long.
      {R"(,"closeFraction":"1","posSide":"net","reduceOnly":true,"side":"buy")", "51169"},
  };
  for (const auto& [extra, expected] : cases) {
    SCOPED_TRACE(extra);
    EXPECT_EQ(outcome(algo(extra)), expected);
  }
  // The accepted stop rests and closes the whole long when the price falls to it.
  testbed_.okx().market().set_mark("BTC-USDT-SWAP", dec("28900"));
  const auto acct = testbed_.okx().market().account("live-key");
  ASSERT_TRUE(acct.has_value());
  EXPECT_EQ(acct->positions.at("BTC-USDT-SWAP").amount, 0);
}

// GET /api/v5/trade/order finds an order by clOrdId whether it is live, has filled or was
// cancelled; an id OKX never saw is 51603.
TEST_F(OkxStandIn, OrderDetailsFindAnOrderByClientIdInEveryState) {
  const auto place = [&](const char* id, const char* type, const char* px) {
    return code(signed_post(
        "/api/v5/trade/order",
        fmt::format(R"({{"clOrdId":"{}","instId":"BTC-USDT-SWAP","ordType":"{}",{}"side":"buy",)"
                    R"("sz":"1","tdMode":"cross"}})",
                    id, type, px)));
  };
  const std::pair<int, std::string> success{200, "0"};
  ASSERT_EQ(place("filled1", "market", ""), success);
  ASSERT_EQ(place("rest1", "limit", R"("px":"29000",)"), success);
  ASSERT_EQ(place("gone1", "limit", R"("px":"28000",)"), success);
  ASSERT_EQ(code(signed_post("/api/v5/trade/cancel-order",
                             R"({"clOrdId":"gone1","instId":"BTC-USDT-SWAP"})")),
            success);
  struct Case {
    const char* id;
    const char* state;
    const char* filled;  // contracts
  };
  const Case cases[] = {
      {"filled1", "filled", "1"},
      {"rest1", "live", "0"},
      {"gone1", "canceled", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto r = signed_get(fmt::format("/api/v5/trade/order?instId=BTC-USDT-SWAP&clOrdId={}", c.id));
    auto doc = expect_json(r, 200);
    ASSERT_TRUE(doc.is_object());
    ASSERT_EQ(doc.at("code").as_string(), "0");
    const auto& row = doc.at("data").at(0);
    EXPECT_EQ(row.at("clOrdId").as_string(), c.id);
    EXPECT_EQ(row.at("state").as_string(), c.state);
    EXPECT_EQ(row.at("accFillSz").as_string(), c.filled);
  }
  EXPECT_EQ(code(signed_get("/api/v5/trade/order?instId=BTC-USDT-SWAP&clOrdId=never1")),
            std::make_pair(200, std::string("51603")));
}

}  // namespace
}  // namespace ht::testbed
