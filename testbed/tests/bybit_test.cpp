// The Bybit stand-in answers as Bybit's v5 documentation describes it.

#include <fmt/format.h>

#include <set>

#include "net/digest.h"
#include "stand_in_fixture.h"

namespace ht::testbed {
namespace {

constexpr const char* kBybitKey = "XXXXXXXXXX";
constexpr const char* kBybitSecret = "bybit-stand-in-secret";

class BybitStandIn : public StandInTest {
 protected:
  void SetUp() override {
    testbed_.bybit().add_account({kBybitKey, kBybitSecret, dec("1000")});
    testbed_.bybit().add_symbol(
        {"BTCUSDT", "BTC", "USDT", dec("0.1"), dec("0.001"), dec("0.001"), 0});
    testbed_.bybit().market().set_mark("BTCUSDT", dec("30000"));
    StandInTest::SetUp();
  }

  // "timestamp + api_key + recv_window + (queryString | jsonBodyString)", hex HMAC-SHA256.
  net::NetResult<net::HttpResponse> call(const std::string& method, const std::string& path,
                                         const std::string& payload, std::int64_t timestamp = 0,
                                         const char* secret = kBybitSecret) {
    const std::string ts = std::to_string(timestamp != 0 ? timestamp : clock_.wall_ms());
    const std::string sign =
        net::hex_lower(net::hmac_sha256(secret, ts + kBybitKey + "5000" + payload));
    net::HttpHeaders headers{{"X-BAPI-API-KEY", kBybitKey},
                             {"X-BAPI-TIMESTAMP", ts},
                             {"X-BAPI-RECV-WINDOW", "5000"},
                             {"X-BAPI-SIGN", sign}};
    std::string target = testbed_.bybit().origin() + path;
    std::string body;
    if (method == "GET") {
      if (!payload.empty()) target += "?" + payload;
    } else {
      headers.emplace_back("Content-Type", "application/json");
      body = payload;
    }
    Catch<net::NetResult<net::HttpResponse>> reply;
    http_.request({method, target, std::move(headers), body, 5s}, reply.callback());
    auto got = reply.wait();
    if (!got) return net::NetError{net::Failure::other, "test: no reply within the bound"};
    return std::move(*got);
  }

  // retCode and the reply; Bybit answers its refusals with HTTP 200.
  std::pair<std::int64_t, json::object> reply(const net::NetResult<net::HttpResponse>& r) {
    auto doc = expect_json(r, 200);
    if (!doc.is_object()) return {-999, {}};
    return {doc.as_object().at("retCode").as_int64(), doc.as_object()};
  }

  json::object position() {
    auto [code, body] = reply(call("GET", "/v5/position/list", "category=linear&symbol=BTCUSDT"));
    EXPECT_EQ(code, 0);
    return body["result"].as_object()["list"].as_array().at(0).as_object();
  }

  json::array open_orders() {
    auto [code, body] = reply(call("GET", "/v5/order/realtime", "category=linear&symbol=BTCUSDT"));
    EXPECT_EQ(code, 0);
    return body["result"].as_object()["list"].as_array();
  }
};

TEST_F(BybitStandIn, ChecksTheSignatureKeyAndTimeWindowAsDocumented) {
  auto [ok_code, ok_body] = reply(call("GET", "/v5/account/wallet-balance", "accountType=UNIFIED"));
  EXPECT_EQ(ok_code, 0);
  EXPECT_EQ(ok_body["retMsg"], "OK");
  const auto& coin = ok_body["result"].as_object()["list"].as_array().at(0).at("coin").at(0);
  EXPECT_EQ(coin.at("coin"), "USDT");
  EXPECT_EQ(coin.at("walletBalance"), "1000.00000000");

  // Another secret: 10004 with the text that should have been signed.
  auto [bad_sign, bad_body] =
      reply(call("GET", "/v5/account/wallet-balance", "accountType=UNIFIED", 0, "other"));
  EXPECT_EQ(bad_sign, 10004);
  EXPECT_EQ(
      bad_body["retMsg"].as_string(),
      fmt::format("error sign! origin_string[{}{}5000accountType=UNIFIED]", kStart, kBybitKey));
  // "server_time - recv_window <= timestamp < server_time + 1000"
  for (std::int64_t ts : {kStart - 5001, kStart + 1000}) {
    auto [code, body] = reply(call("GET", "/v5/account/wallet-balance", "accountType=UNIFIED", ts));
    EXPECT_EQ(code, 10002) << ts;
  }
  for (std::int64_t ts : {kStart - 5000, kStart + 999}) {
    EXPECT_EQ(reply(call("GET", "/v5/account/wallet-balance", "accountType=UNIFIED", ts)).first, 0);
  }
  // The body is signed as sent: the same members in another order fail the signature.
  const std::string body = R"({"category":"linear","symbol":"BTCUSDT"})";
  const std::string ts = std::to_string(kStart);
  Catch<net::NetResult<net::HttpResponse>> swapped;
  http_.request({"POST",
                 testbed_.bybit().origin() + "/v5/order/cancel-all",
                 {{"X-BAPI-API-KEY", kBybitKey},
                  {"X-BAPI-TIMESTAMP", ts},
                  {"X-BAPI-RECV-WINDOW", "5000"},
                  {"X-BAPI-SIGN",
                   net::hex_lower(net::hmac_sha256(kBybitSecret, ts + kBybitKey + "5000" + body))},
                  {"Content-Type", "application/json"}},
                 R"({"symbol":"BTCUSDT","category":"linear"})",
                 5s},
                swapped.callback());
  auto got = swapped.wait();
  ASSERT_TRUE(got);
  EXPECT_EQ(reply(*got).first, 10004);
  EXPECT_EQ(reply(call("POST", "/v5/order/cancel-all", body)).first, 0);

  Catch<net::NetResult<net::HttpResponse>> no_route;
  http_.request({"GET", testbed_.bybit().origin() + "/v5/nothing"}, no_route.callback());
  auto missing = no_route.wait();
  ASSERT_TRUE(missing && missing->ok());
  EXPECT_EQ((*missing)->status, 404);
}

TEST_F(BybitStandIn, AttachesTheProtectionOfARestingEntryWhenItFills) {
  auto [placed, body] = reply(call(
      "POST", "/v5/order/create",
      R"({"category":"linear","orderLinkId":"e-1","orderType":"Limit","price":"29000","qty":"0.01",)"
      R"("side":"Buy","stopLoss":"28000","symbol":"BTCUSDT","takeProfit":"31000","tpslMode":"Full"})"));
  ASSERT_EQ(placed, 0) << body["retMsg"];
  EXPECT_EQ(body["result"].as_object()["orderLinkId"], "e-1");
  // A link id is used once.
  auto [again, again_body] = reply(call(
      "POST", "/v5/order/create",
      R"({"category":"linear","orderLinkId":"e-1","orderType":"Market","qty":"0.01","side":"Buy","symbol":"BTCUSDT"})"));
  EXPECT_EQ(again, 110072);
  // Prices are strings in Bybit's bodies.
  EXPECT_EQ(
      reply(
          call(
              "POST", "/v5/order/create",
              R"({"category":"linear","orderType":"Market","qty":0.01,"side":"Buy","symbol":"BTCUSDT"})"))
          .first,
      10001);

  EXPECT_EQ(position().at("side"), "");  // flat, still listed
  testbed_.bybit().market().set_mark("BTCUSDT", dec("29000"));
  ASSERT_TRUE(wait_for([&] { return position().at("stopLoss") == "28000.0"; }));
  auto row = position();
  EXPECT_EQ(row.at("side"), "Buy");
  EXPECT_EQ(row.at("size"), "0.010");
  EXPECT_EQ(row.at("takeProfit"), "31000.0");

  // The stop triggers and closes the position; the day's closed PnL lists it.
  testbed_.bybit().market().set_mark("BTCUSDT", dec("27900"));
  EXPECT_EQ(position().at("size"), "0.000");
  auto [code, pnl] = reply(call("GET", "/v5/position/closed-pnl", "category=linear&limit=100"));
  ASSERT_EQ(code, 0);
  const auto& list = pnl["result"].as_object()["list"].as_array();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].at("side"), "Sell");
  EXPECT_EQ(list[0].at("closedSize"), "0.010");
  EXPECT_EQ(list[0].at("avgEntryPrice"), "29000.0");
  EXPECT_EQ(list[0].at("avgExitPrice"), "27900.0");

  EXPECT_EQ(
      reply(
          call(
              "POST", "/v5/position/trading-stop",
              R"({"category":"linear","positionIdx":0,"stopLoss":"1","symbol":"BTCUSDT","tpslMode":"Full"})"))
          .first,
      10001);  // "can not set tp/sl/ts for zero position"
  const std::string leverage =
      R"({"buyLeverage":"20","category":"linear","sellLeverage":"20","symbol":"BTCUSDT"})";
  EXPECT_EQ(reply(call("POST", "/v5/position/set-leverage", leverage)).first, 110043);
}

// "triggerDirection 1: triggered when market price rises to triggerPrice; 2: falls to": the
// order rests untriggered until then.
TEST_F(BybitStandIn, AConditionalOrderWaitsForItsTrigger) {
  const auto conditional = [](const char* side, const char* trigger, const char* direction,
                              const char* link) {
    return fmt::format(
        R"({{"category":"linear","orderLinkId":"{}","orderType":"Market","qty":"0.01",)"
        R"("side":"{}","symbol":"BTCUSDT","triggerBy":"LastPrice","triggerDirection":{},)"
        R"("triggerPrice":"{}"}})",
        link, side, direction, trigger);
  };
  auto [placed, body] =
      reply(call("POST", "/v5/order/create", conditional("Buy", "31000", "1", "c-1")));
  ASSERT_EQ(placed, 0) << body["retMsg"];
  const auto id = body["result"].as_object()["orderId"];
  EXPECT_EQ(position().at("size"), "0.000");
  auto rows = open_orders();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("orderId"), id);
  EXPECT_EQ(rows[0].at("orderLinkId"), "c-1");
  EXPECT_EQ(rows[0].at("orderStatus"), "Untriggered");
  EXPECT_EQ(rows[0].at("stopOrderType"), "Stop");
  EXPECT_EQ(rows[0].at("triggerPrice"), "31000.0");
  EXPECT_EQ(rows[0].at("triggerDirection"), 1);

  testbed_.bybit().market().set_mark("BTCUSDT", dec("30900"));
  EXPECT_EQ(position().at("size"), "0.000");
  testbed_.bybit().market().set_mark("BTCUSDT", dec("31000"));
  EXPECT_EQ(position().at("size"), "0.010");
  EXPECT_EQ(position().at("side"), "Buy");
  EXPECT_TRUE(open_orders().empty());

  // A trigger already passed in the named direction is refused; a direction is required.
  EXPECT_EQ(reply(call("POST", "/v5/order/create", conditional("Sell", "31500", "2", "c-2"))).first,
            110093);
  EXPECT_EQ(reply(call("POST", "/v5/order/create", conditional("Sell", "30500", "1", "c-3"))).first,
            110092);
  EXPECT_EQ(reply(call("POST", "/v5/order/create", conditional("Sell", "30500", "0", "c-4"))).first,
            10001);

  // A falling trigger waits below; cancelled by its link id, it never fires.
  ASSERT_EQ(reply(call("POST", "/v5/order/create", conditional("Sell", "30500", "2", "c-5"))).first,
            0);
  ASSERT_EQ(open_orders().size(), 1u);
  EXPECT_EQ(reply(call("POST", "/v5/order/cancel",
                       R"({"category":"linear","orderLinkId":"c-5","symbol":"BTCUSDT"})"))
                .first,
            0);
  EXPECT_TRUE(open_orders().empty());
  testbed_.bybit().market().set_mark("BTCUSDT", dec("30000"));
  EXPECT_EQ(position().at("size"), "0.010");
}

// "triggerBy: LastPrice, IndexPrice, MarkPrice" (LastPrice when not sent): each conditional
// order watches the price it names, and only that one.
TEST_F(BybitStandIn, AConditionalOrderTriggersOnThePriceItsTriggerByNames) {
  struct Case {
    const char* trigger_by;  // "" sends none
    PriceKind watched;
  };
  auto& market = testbed_.bybit().market();
  for (const auto& [trigger_by, watched] :
       {Case{"", PriceKind::last}, Case{"LastPrice", PriceKind::last},
        Case{"MarkPrice", PriceKind::mark}, Case{"IndexPrice", PriceKind::index}}) {
    SCOPED_TRACE(trigger_by);
    for (auto kind : {PriceKind::mark, PriceKind::last, PriceKind::index}) {
      market.set_price("BTCUSDT", kind, dec("30000"));
    }
    const std::string by =
        *trigger_by == 0 ? std::string() : fmt::format(R"("triggerBy":"{}",)", trigger_by);
    auto [placed, body] = reply(
        call("POST", "/v5/order/create",
             fmt::format(R"({{"category":"linear","orderType":"Market","qty":"0.01","side":"Buy",)"
                         R"("symbol":"BTCUSDT",{}"triggerDirection":1,"triggerPrice":"31000"}})",
                         by)));
    ASSERT_EQ(placed, 0) << body["retMsg"];
    ASSERT_EQ(open_orders().size(), 1u);
    EXPECT_EQ(open_orders()[0].at("triggerBy"), *trigger_by == 0 ? "LastPrice" : trigger_by);
    // The other two prices pass the trigger: nothing happens.
    for (auto kind : {PriceKind::mark, PriceKind::last, PriceKind::index}) {
      if (kind != watched) market.set_price("BTCUSDT", kind, dec("31500"));
    }
    EXPECT_EQ(position().at("size"), "0.000");
    ASSERT_EQ(open_orders().size(), 1u);
    market.set_price("BTCUSDT", watched, dec("31000"));
    EXPECT_TRUE(open_orders().empty());
    EXPECT_EQ(position().at("size"), "0.010");
    // Flat again for the next case.
    market.set_price("BTCUSDT", PriceKind::mark, dec("31000"));
    ASSERT_EQ(reply(call("POST", "/v5/order/create",
                         R"({"category":"linear","orderType":"Market","qty":"0.01",)"
                         R"("reduceOnly":true,"side":"Sell","symbol":"BTCUSDT"})"))
                  .first,
              0);
    ASSERT_EQ(position().at("size"), "0.000");
  }
  // The trigger's direction is checked against the named price too.
  market.set_price("BTCUSDT", PriceKind::index, dec("32000"));
  EXPECT_EQ(reply(call("POST", "/v5/order/create",
                       R"({"category":"linear","orderType":"Market","qty":"0.01","side":"Buy",)"
                       R"("symbol":"BTCUSDT","triggerBy":"IndexPrice","triggerDirection":1,)"
                       R"("triggerPrice":"31500"})"))
                .first,
            110092);
  EXPECT_EQ(reply(call("POST", "/v5/order/create",
                       R"({"category":"linear","orderType":"Market","qty":"0.01","side":"Buy",)"
                       R"("symbol":"BTCUSDT","triggerBy":"Bid","triggerDirection":1,)"
                       R"("triggerPrice":"35000"})"))
                .first,
            10001);
}

// "takeProfit", "stopLoss" and their trigger kinds are taken on a conditional order too: once
// the order it places fills, they protect the position, each on its own price.
TEST_F(BybitStandIn, AConditionalOrderCarriesItsTakeProfitAndStopLoss) {
  auto& market = testbed_.bybit().market();
  market.set_price("BTCUSDT", PriceKind::last, dec("30000"));
  auto [placed, body] = reply(call(
      "POST", "/v5/order/create",
      R"({"category":"linear","orderLinkId":"b-1","orderType":"Market","qty":"0.01","side":"Buy",)"
      R"("slTriggerBy":"MarkPrice","stopLoss":"30000","symbol":"BTCUSDT","takeProfit":"33000",)"
      R"("tpTriggerBy":"LastPrice","tpslMode":"Full","triggerBy":"LastPrice",)"
      R"("triggerDirection":1,"triggerPrice":"31000"})"));
  ASSERT_EQ(placed, 0) << body["retMsg"];
  EXPECT_EQ(position().at("stopLoss"), "0.0");  // nothing to protect before the fill
  market.set_price("BTCUSDT", PriceKind::mark, dec("31000"));
  EXPECT_EQ(position().at("size"), "0.000");  // the trigger watches the last price
  market.set_price("BTCUSDT", PriceKind::last, dec("31000"));
  ASSERT_TRUE(wait_for([&] { return position().at("stopLoss") == "30000.0"; }));
  EXPECT_EQ(position().at("takeProfit"), "33000.0");
  EXPECT_EQ(position().at("size"), "0.010");
  // The stop watches the mark: the last price under it leaves the position open.
  market.set_price("BTCUSDT", PriceKind::mark, dec("30500"));
  market.set_price("BTCUSDT", PriceKind::last, dec("29900"));
  EXPECT_EQ(position().at("size"), "0.010");
  market.set_price("BTCUSDT", PriceKind::mark, dec("29950"));
  EXPECT_EQ(position().at("size"), "0.000");
  // "The system will cancel these orders if the position is closed": the target is gone too.
  EXPECT_TRUE(open_orders().empty());
  market.set_price("BTCUSDT", PriceKind::last, dec("33500"));
  EXPECT_EQ(position().at("size"), "0.000");

  // A stop on the wrong side of the order's trigger is refused as on any order.
  EXPECT_EQ(reply(call("POST", "/v5/order/create",
                       R"({"category":"linear","orderType":"Market","qty":"0.01","side":"Buy",)"
                       R"("stopLoss":"33000","symbol":"BTCUSDT","tpslMode":"Full",)"
                       R"("triggerDirection":1,"triggerPrice":"32000"})"))
                .first,
            10001);
}

// Bybit lists the orderLinkId the client sent, and "" when it sent none.
TEST_F(BybitStandIn, OrdersWithoutALinkIdListItEmpty) {
  for (
      const char* order :
      {R"({"category":"linear","orderLinkId":"","orderType":"Limit","price":"29000","qty":"0.01","side":"Buy","symbol":"BTCUSDT"})",
       R"({"category":"linear","orderLinkId":"mine","orderType":"Limit","price":"28000","qty":"0.01","side":"Buy","symbol":"BTCUSDT"})"}) {
    ASSERT_EQ(reply(call("POST", "/v5/order/create", order)).first, 0);
  }
  auto [placed, body] = reply(call(
      "POST", "/v5/order/create",
      R"({"category":"linear","orderType":"Market","qty":"0.01","side":"Buy","symbol":"BTCUSDT","triggerDirection":1,"triggerPrice":"32000"})"));
  ASSERT_EQ(placed, 0);
  EXPECT_EQ(body["result"].as_object()["orderLinkId"], "");
  std::multiset<std::string> links;
  for (const auto& row : open_orders())
    links.insert(std::string(row.at("orderLinkId").as_string()));
  EXPECT_EQ(links, (std::multiset<std::string>{"", "", "mine"}));
  // An empty link id names no order.
  EXPECT_EQ(reply(call("POST", "/v5/order/cancel",
                       R"({"category":"linear","orderLinkId":"","symbol":"BTCUSDT"})"))
                .first,
            110001);
  auto [all, canceled] =
      reply(call("POST", "/v5/order/cancel-all", R"({"category":"linear","symbol":"BTCUSDT"})"));
  ASSERT_EQ(all, 0);
  EXPECT_EQ(canceled["result"].as_object()["list"].as_array().size(), 3u);
  EXPECT_TRUE(open_orders().empty());
}

// GET /v5/order/realtime narrowed by orderLinkId answers the order while it is open, and with
// openOnly=1 once it has filled or was cancelled; closed orders are found only by their id.
TEST_F(BybitStandIn, RealtimeFindsOneOrderByLinkIdOpenOrClosed) {
  for (
      const char* order :
      {R"({"category":"linear","orderLinkId":"done1","orderType":"Market","qty":"0.01","side":"Buy","symbol":"BTCUSDT"})",
       R"({"category":"linear","orderLinkId":"rest1","orderType":"Limit","price":"29000","qty":"0.01","side":"Buy","symbol":"BTCUSDT"})",
       R"({"category":"linear","orderLinkId":"gone1","orderType":"Limit","price":"28000","qty":"0.01","side":"Buy","symbol":"BTCUSDT"})"}) {
    ASSERT_EQ(reply(call("POST", "/v5/order/create", order)).first, 0);
  }
  ASSERT_EQ(reply(call("POST", "/v5/order/cancel",
                       R"({"category":"linear","orderLinkId":"gone1","symbol":"BTCUSDT"})"))
                .first,
            0);
  struct Case {
    const char* link;
    int open_only;
    const char* status;  // nothing listed when empty
  };
  const Case cases[] = {
      {"rest1", 0, "New"},    {"rest1", 1, ""},          {"done1", 0, ""},
      {"done1", 1, "Filled"}, {"gone1", 1, "Cancelled"}, {"never1", 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} openOnly={}", c.link, c.open_only));
    auto [code, body] =
        reply(call("GET", "/v5/order/realtime",
                   fmt::format("category=linear&symbol=BTCUSDT&orderLinkId={}&openOnly={}", c.link,
                               c.open_only)));
    ASSERT_EQ(code, 0);
    const auto& list = body["result"].as_object()["list"].as_array();
    if (std::string_view(c.status).empty()) {
      EXPECT_TRUE(list.empty());
      continue;
    }
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].at("orderLinkId").as_string(), c.link);
    EXPECT_EQ(list[0].at("orderStatus").as_string(), c.status);
  }
  EXPECT_EQ(
      reply(call("GET", "/v5/order/realtime", "category=linear&symbol=BTCUSDT&openOnly=1")).first,
      10001);
}

}  // namespace
}  // namespace ht::testbed
