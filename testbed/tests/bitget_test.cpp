// The Bitget stand-in answers as Bitget's v2 documentation describes it.

#include "net/digest.h"
#include "stand_in_fixture.h"

namespace ht::testbed {
namespace {

class BitgetStandIn : public StandInTest {
 protected:
  void SetUp() override {
    testbed_.bitget().add_account({"k", "s", "p", dec("1000")});
    testbed_.bitget().add_symbol(
        {"BTCUSDT", "BTC", "USDT", dec("0.1"), dec("0.001"), dec("0.001"), 0});
    testbed_.bitget().market().set_mark("BTCUSDT", dec("30000"));
    StandInTest::SetUp();
  }

  // "timestamp + method.toUpperCase() + requestPath + "?" + queryString + body".
  std::pair<int, std::string> call(const std::string& method, const std::string& path,
                                   const std::string& query, const std::string& body,
                                   std::int64_t at = 0, const char* passphrase = "p") {
    const std::string ts = std::to_string(at != 0 ? at : clock_.wall_ms());
    const std::string target = query.empty() ? path : path + "?" + query;
    Catch<net::NetResult<net::HttpResponse>> reply;
    http_.request(
        {method,
         testbed_.bitget().origin() + target,
         {{"ACCESS-KEY", "k"},
          {"ACCESS-SIGN", net::base64(net::hmac_sha256("s", ts + method + target + body))},
          {"ACCESS-TIMESTAMP", ts},
          {"ACCESS-PASSPHRASE", passphrase},
          {"Content-Type", "application/json"}},
         body,
         5s},
        reply.callback());
    auto got = reply.wait();
    if (!got || !got->ok()) return {0, "no reply"};
    return {(*got)->status, std::string(json::parse((*got)->body).at("code").as_string())};
  }
};

TEST_F(BitgetStandIn, ChecksTheSignatureTimeAndPassphraseAsDocumented) {
  const std::string query = "symbol=BTCUSDT&productType=USDT-FUTURES&marginCoin=USDT";
  EXPECT_EQ(call("GET", "/api/v2/mix/account/account", query, ""),
            std::make_pair(200, std::string("00000")));
  // The product type is read without letter case; the margin coin must fit it.
  EXPECT_EQ(call("GET", "/api/v2/mix/account/account",
                 "symbol=BTCUSDT&productType=usdt-futures&marginCoin=USDT", "")
                .second,
            "00000");
  EXPECT_EQ(call("GET", "/api/v2/mix/account/account",
                 "symbol=BTCUSDT&productType=USDT-FUTURES&marginCoin=SUSDT", "")
                .second,
            "40017");
  EXPECT_EQ(call("GET", "/api/v2/mix/account/account", query, "", 0, "q"),
            std::make_pair(400, std::string("40012")));
  EXPECT_EQ(call("GET", "/api/v2/mix/account/account", query, "", kStart - 30'001).second, "40008");
  // The body is signed as sent: the signature of one body does not pass another.
  const std::string body =
      R"({"marginCoin":"USDT","productType":"USDT-FUTURES","symbol":"BTCUSDT"})";
  EXPECT_EQ(call("POST", "/api/v2/mix/order/cancel-all-orders", "", body).second, "00000");
  const std::string ts = std::to_string(kStart);
  Catch<net::NetResult<net::HttpResponse>> reply;
  http_.request({"POST",
                 testbed_.bitget().origin() + "/api/v2/mix/order/cancel-all-orders",
                 {{"ACCESS-KEY", "k"},
                  {"ACCESS-SIGN", net::base64(net::hmac_sha256(
                                      "s", ts + "POST/api/v2/mix/order/cancel-all-orders" + body))},
                  {"ACCESS-TIMESTAMP", ts},
                  {"ACCESS-PASSPHRASE", "p"}},
                 R"({"symbol":"BTCUSDT","productType":"USDT-FUTURES","marginCoin":"USDT"})",
                 5s},
                reply.callback());
  auto got = reply.wait();
  ASSERT_TRUE(got && got->ok());
  EXPECT_EQ(json::parse((*got)->body).at("code"), "40009");
}

}  // namespace
}  // namespace ht::testbed
