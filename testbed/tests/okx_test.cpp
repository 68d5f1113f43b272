// The OKX stand-in answers as OKX's v5 documentation describes it.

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
    StandInTest::SetUp();
  }

  net::NetResult<net::HttpResponse> post(const char* key, const std::string& stamp,
                                         const std::string& sign, const std::string& body,
                                         bool simulated = false) {
    net::HttpHeaders headers{{"OK-ACCESS-KEY", key},
                             {"OK-ACCESS-SIGN", sign},
                             {"OK-ACCESS-TIMESTAMP", stamp},
                             {"OK-ACCESS-PASSPHRASE", "pass"},
                             {"Content-Type", "application/json"}};
    if (simulated) headers.emplace_back("x-simulated-trading", "1");
    Catch<net::NetResult<net::HttpResponse>> reply;
    http_.request({"POST", testbed_.okx().origin() + "/api/v5/trade/order", headers, body, 5s},
                  reply.callback());
    auto got = reply.wait();
    if (!got) return net::NetError{net::Failure::other, "test: no reply within the bound"};
    return std::move(*got);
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

}  // namespace
}  // namespace ht::testbed
