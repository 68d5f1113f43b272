// The Bitget stand-in answers as Bitget's v2 documentation describes it.

#include <fmt/format.h>

#include <functional>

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

  // The code of a call's reply.
  std::pair<int, std::string> call(const std::string& method, const std::string& path,
                                   const std::string& query, const std::string& body,
                                   std::int64_t at = 0, const char* passphrase = "p") {
    auto [status, reply] = call_json(method, path, query, body, at, passphrase);
    if (!reply.is_object()) return {status, "no reply"};
    return {status, std::string(reply.at("code").as_string())};
  }

  // "timestamp + method.toUpperCase() + requestPath + "?" + queryString + body".
  std::pair<int, json::value> call_json(const std::string& method, const std::string& path,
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
    if (!got || !got->ok()) return {0, nullptr};
    return {(*got)->status, json::parse((*got)->body)};
  }

  // A market order of 0.01 BTCUSDT; `extra` adds fields to the body.
  std::pair<int, std::string> order(const char* side, const char* extra) {
    return call("POST", "/api/v2/mix/order/place-order", "",
                fmt::format(R"({{"marginCoin":"USDT","marginMode":"crossed","orderType":"market",)"
                            R"("productType":"USDT-FUTURES","side":"{}","size":"0.01",)"
                            R"("symbol":"BTCUSDT"{}}})",
                            side, extra));
  }

  json::value data_of(const std::string& method, const std::string& path, const std::string& query,
                      const std::string& body = "") {
    auto [status, reply] = call_json(method, path, query, body);
    EXPECT_EQ(status, 200) << json::serialize(reply);
    return reply.is_object() ? reply.at("data") : nullptr;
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

TEST_F(BitgetStandIn, ContractsListTheMarginCoinsAndThePriceEndStep) {
  testbed_.bitget().add_symbol(
      {"ETHUSDT", "ETH", "USDT", dec("0.05"), dec("0.01"), dec("0.01"), 0});
  struct Case {
    const char* symbol;
    const char* price_place;
    const char* end_step;
  };
  for (const auto& c : {Case{"BTCUSDT", "1", "1"}, Case{"ETHUSDT", "2", "5"}}) {
    SCOPED_TRACE(c.symbol);
    const auto data = data_of("GET", "/api/v2/mix/market/contracts",
                              std::string("productType=USDT-FUTURES&symbol=") + c.symbol);
    ASSERT_EQ(data.as_array().size(), 1u);
    const auto& row = data.at(0);
    EXPECT_EQ(row.at("supportMarginCoins"), json::value(json::array{"USDT"}));
    EXPECT_EQ(row.at("pricePlace"), c.price_place);
    EXPECT_EQ(row.at("priceEndStep"), c.end_step);
  }
}

// A new account trades one-way: plans name the position "buy"/"sell". In hedge mode they name it
// "long"/"short", and orders say whether they open or close.
TEST_F(BitgetStandIn, ThePositionModeDecidesHowPositionsAreNamed) {
  const std::string account = "symbol=BTCUSDT&productType=USDT-FUTURES&marginCoin=USDT";
  const auto mode = [&] {
    return data_of("GET", "/api/v2/mix/account/account", account).at("posMode");
  };
  const auto set_mode = [&](const char* m) {
    return call("POST", "/api/v2/mix/account/set-position-mode", "",
                fmt::format(R"({{"posMode":"{}","productType":"USDT-FUTURES"}})", m));
  };
  const auto stop = [&](const char* hold, const char* price) {
    return call("POST", "/api/v2/mix/order/place-tpsl-order", "",
                fmt::format(R"({{"holdSide":"{}","marginCoin":"USDT","planType":"pos_loss",)"
                            R"("productType":"USDT-FUTURES","symbol":"BTCUSDT",)"
                            R"("triggerPrice":"{}","triggerType":"mark_price"}})",
                            hold, price));
  };
  const auto position = [&] {
    return data_of("GET", "/api/v2/mix/position/single-position", account);
  };
  const std::pair<int, std::string> success{200, "00000"};

  EXPECT_EQ(mode(), "one_way_mode");
  ASSERT_EQ(order("buy", ""), success);
  EXPECT_EQ(position().at(0).at("posMode"), "one_way_mode");
  EXPECT_EQ(stop("long", "29000").second, "40017");
  EXPECT_EQ(stop("buy", "29000"), success);
  // Not with a position open.
  EXPECT_EQ(set_mode("hedge_mode").second, "40920");
  ASSERT_EQ(order("sell", R"(,"reduceOnly":"YES")"), success);
  EXPECT_EQ(set_mode("sideways_mode").second, "40017");

  ASSERT_EQ(set_mode("hedge_mode"), success);
  EXPECT_EQ(mode(), "hedge_mode");
  EXPECT_EQ(order("sell", "").second, "40774");  // no trade side
  ASSERT_EQ(order("sell", R"(,"tradeSide":"open")"), success);
  EXPECT_EQ(position().at(0).at("posMode"), "hedge_mode");
  EXPECT_EQ(position().at(0).at("holdSide"), "short");
  EXPECT_EQ(stop("sell", "31000").second, "40017");
  EXPECT_EQ(stop("short", "31000"), success);
  // "sell" with "close" closes the short.
  EXPECT_EQ(order("buy", R"(,"tradeSide":"close")").second, "22002");
  ASSERT_EQ(order("sell", R"(,"tradeSide":"close")"), success);
  EXPECT_TRUE(position().as_array().empty());

  ASSERT_EQ(set_mode("one_way_mode"), success);
  EXPECT_EQ(mode(), "one_way_mode");
}

// "pos_profit: position take profit; pos_loss: position stop loss" belong to the position: once
// it is closed, whether by an order, by the stop itself or by the target, none of its plans is
// left live to open a new position later.
TEST_F(BitgetStandIn, APositionsPlansEndWithThePosition) {
  const std::string account = "symbol=BTCUSDT&productType=USDT-FUTURES&marginCoin=USDT";
  const auto plans = [&] {
    return data_of("GET", "/api/v2/mix/order/orders-plan-pending",
                   "symbol=BTCUSDT&productType=USDT-FUTURES&planType=profit_loss")
        .at("entrustedList");
  };
  const auto size = [&]() -> std::string {
    const auto rows = data_of("GET", "/api/v2/mix/position/single-position", account);
    return rows.as_array().empty() ? "0" : std::string(rows.at(0).at("total").as_string());
  };
  const std::pair<int, std::string> success{200, "00000"};
  const char* preset = R"(,"presetStopLossPrice":"29000","presetStopSurplusPrice":"31000")";
  auto& market = testbed_.bitget().market();

  struct Case {
    const char* name;
    std::function<void()> close;
  };
  const Case cases[] = {
      {"closed by an order", [&] { ASSERT_EQ(order("sell", R"(,"reduceOnly":"YES")"), success); }},
      {"closed by the stop", [&] { market.set_mark("BTCUSDT", dec("28900")); }},
      {"closed by the target", [&] { market.set_mark("BTCUSDT", dec("31100")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    market.set_mark("BTCUSDT", dec("30000"));
    ASSERT_EQ(order("buy", preset), success);
    ASSERT_EQ(plans().as_array().size(), 2u);
    c.close();
    EXPECT_EQ(size(), "0");
    EXPECT_TRUE(plans().is_null());
    // The stop and target that would have fired on a later move stay gone.
    market.set_mark("BTCUSDT", dec("28000"));
    market.set_mark("BTCUSDT", dec("32000"));
    EXPECT_EQ(size(), "0");
  }
}

// GET /api/v2/mix/order/detail finds an order by its client id whether it rests, has filled or
// was cancelled; an id the venue never saw is refused.
TEST_F(BitgetStandIn, OrderDetailFindsAnOrderByClientIdInEveryState) {
  const std::pair<int, std::string> success{200, "00000"};
  const auto limit = [&](const char* id, const char* price) {
    return call("POST", "/api/v2/mix/order/place-order", "",
                fmt::format(R"({{"clientOid":"{}","force":"gtc","marginCoin":"USDT",)"
                            R"("marginMode":"crossed","orderType":"limit","price":"{}",)"
                            R"("productType":"USDT-FUTURES","side":"buy","size":"0.01",)"
                            R"("symbol":"BTCUSDT"}})",
                            id, price));
  };
  ASSERT_EQ(order("buy", R"(,"clientOid":"filled1")"), success);
  ASSERT_EQ(limit("rest1", "29000"), success);
  ASSERT_EQ(limit("gone1", "28000"), success);
  ASSERT_EQ(call("POST", "/api/v2/mix/order/cancel-order", "",
                 R"({"clientOid":"gone1","productType":"USDT-FUTURES","symbol":"BTCUSDT"})"),
            success);
  struct Case {
    const char* id;
    const char* state;
    const char* filled;
  };
  const Case cases[] = {
      {"filled1", "filled", "0.01"},
      {"rest1", "live", "0"},
      {"gone1", "canceled", "0"},
  };
  const std::string query = "symbol=BTCUSDT&productType=USDT-FUTURES&clientOid=";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto detail = data_of("GET", "/api/v2/mix/order/detail", query + c.id);
    ASSERT_TRUE(detail.is_object());
    EXPECT_EQ(detail.at("clientOid").as_string(), c.id);
    EXPECT_EQ(detail.at("state").as_string(), c.state);
    EXPECT_EQ(detail.at("baseVolume").as_string(), c.filled);
  }
  EXPECT_EQ(call("GET", "/api/v2/mix/order/detail", query + "never1", "").second, "40768");
}

}  // namespace
}  // namespace ht::testbed
