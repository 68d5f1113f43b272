// The USD-M futures stand-in answers as Binance documents: signatures, time windows, errors,
// orders through the matching model, conditional orders, the user-data stream.

#include "stand_in_fixture.h"

namespace ht::testbed {
namespace {

using FuturesStandIn = StandInTest;

// The USD-M "SIGNED Endpoint Examples" vector B3 (reference/venues.md 1.1).
constexpr const char* kB3Secret =
    "2b5eb11e18796d12d88f13dc27dbbd02c2cc51ff7059765ed9821957d82bb4d9";
constexpr const char* kB3Query =
    "symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=1&price=9000&timeInForce=GTC&recvWindow=5000&"
    "timestamp=1591702613943";
constexpr const char* kB3Signature =
    "3c661234138461fcc7a7d8746c6558c9842d4e10870d2ecbedf7777cad694af9";

TEST_F(FuturesStandIn, AcceptsThePublishedSigningVectorAndRefusesEveryAlteredCopyWith1022) {
  testbed_.binance().add_account({"b3-key", kB3Secret, dec("100000"), {}});
  clock_.set_wall_ms(1591702613943);
  const std::string query = kB3Query;
  auto placed =
      send("POST", Product::futures, "/fapi/v1/order?" + query + "&signature=" + kB3Signature,
           {{"X-MBX-APIKEY", "b3-key"}});
  const auto order = expect_json(placed);
  EXPECT_EQ(order.at("status"), "NEW");  // a limit below the mark rests
  EXPECT_EQ(order.at("price"), "9000.0");
  EXPECT_EQ(order.at("origQty"), "1.000");

  struct Case {
    const char* what;
    std::string target;
  };
  const Case altered[] = {
      {"price",
       "symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=1&price=9001&timeInForce=GTC&"
       "recvWindow=5000&timestamp=1591702613943"},
      {"side",
       "symbol=BTCUSDT&side=SELL&type=LIMIT&quantity=1&price=9000&timeInForce=GTC&"
       "recvWindow=5000&timestamp=1591702613943"},
      {"timestamp",
       "symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=1&price=9000&timeInForce=GTC&"
       "recvWindow=5000&timestamp=1591702613944"},
      {"parameter order",
       "side=BUY&symbol=BTCUSDT&type=LIMIT&quantity=1&price=9000&"
       "timeInForce=GTC&recvWindow=5000&timestamp=1591702613943"},
  };
  for (const auto& c : altered) {
    auto refused =
        send("POST", Product::futures, "/fapi/v1/order?" + c.target + "&signature=" + kB3Signature,
             {{"X-MBX-APIKEY", "b3-key"}});
    EXPECT_EQ(binance_error(refused), std::make_pair(400, std::int64_t{-1022})) << c.what;
  }
  std::string signature = kB3Signature;
  signature[10] = signature[10] == 'a' ? 'b' : 'a';
  auto wrong = send("POST", Product::futures, "/fapi/v1/order?" + query + "&signature=" + signature,
                    {{"X-MBX-APIKEY", "b3-key"}});
  EXPECT_EQ(binance_error(wrong), std::make_pair(400, std::int64_t{-1022}));
  // Only the accepted copy reached the book.
  auto open = expect_json(send("GET", Product::futures,
                               "/fapi/v1/openOrders?timestamp=1591702613943&signature=" +
                                   binance::sign(kB3Secret, "timestamp=1591702613943"),
                               {{"X-MBX-APIKEY", "b3-key"}}));
  EXPECT_EQ(open.as_array().size(), 1u);
}

TEST_F(FuturesStandIn, ChecksKeyTimestampAndWindowAsBinanceDocuments) {
  const auto now = clock_.wall_ms();
  auto signed_query = [](std::string params) {
    return params + "&signature=" + binance::sign(kSecret, params);
  };
  struct Case {
    const char* what;
    std::string query;
    net::HttpHeaders headers;
    int status;
    std::int64_t code;
  };
  const std::string ts = "timestamp=" + std::to_string(now);
  const Case cases[] = {
      {"no key", signed_query(ts), {}, 401, -2014},
      {"unknown key", signed_query(ts), {{"X-MBX-APIKEY", "nobody"}}, 401, -2015},
      {"no timestamp", signed_query("symbol=BTCUSDT"), {{"X-MBX-APIKEY", kKey}}, 400, -1102},
      {"no signature", ts, {{"X-MBX-APIKEY", kKey}}, 400, -1102},
      {"window too wide",
       signed_query("recvWindow=60001&" + ts),
       {{"X-MBX-APIKEY", kKey}},
       400,
       -1131},
      {"a second ahead",
       signed_query("timestamp=" + std::to_string(now + 1000)),
       {{"X-MBX-APIKEY", kKey}},
       400,
       -1021},
      {"older than the default window",
       signed_query("timestamp=" + std::to_string(now - 5001)),
       {{"X-MBX-APIKEY", kKey}},
       400,
       -1021},
      {"twice the same parameter",
       signed_query("symbol=A&symbol=B&" + ts),
       {{"X-MBX-APIKEY", kKey}},
       400,
       -1101},
  };
  for (const auto& c : cases) {
    auto r = send("GET", Product::futures, "/fapi/v2/balance?" + c.query, c.headers);
    EXPECT_EQ(binance_error(r), std::make_pair(c.status, c.code)) << c.what;
  }
  // Inside its window, a request signed a little in the past or the future passes.
  for (const auto t : {now - 5000, now + 999}) {
    auto r = send("GET", Product::futures,
                  "/fapi/v2/balance?" + signed_query("timestamp=" + std::to_string(t)),
                  {{"X-MBX-APIKEY", kKey}});
    expect_json(r);
  }
}

TEST_F(FuturesStandIn, MarketOrdersFillAtTheMarkAndTheAccountKeepsPositionAndProfit) {
  auto bought = expect_json(send_signed("POST", Product::futures, "/fapi/v1/order",
                                        "symbol=BTCUSDT&side=BUY&type=MARKET&quantity=0.01&"
                                        "newClientOrderId=ht-1&newOrderRespType=RESULT"));
  EXPECT_EQ(bought.at("status"), "FILLED");
  EXPECT_EQ(bought.at("executedQty"), "0.010");
  EXPECT_EQ(bought.at("avgPrice"), "30000.00000");
  EXPECT_EQ(bought.at("cumQuote"), "300");
  EXPECT_EQ(bought.at("clientOrderId"), "ht-1");

  mark(Product::futures, "BTCUSDT", "31000");
  auto rows =
      expect_json(send_signed("GET", Product::futures, "/fapi/v2/positionRisk", "symbol=BTCUSDT"));
  ASSERT_EQ(rows.as_array().size(), 1u);
  EXPECT_EQ(rows.at(0).at("positionAmt"), "0.010");
  EXPECT_EQ(rows.at(0).at("entryPrice"), "30000.00000");
  EXPECT_EQ(rows.at(0).at("unRealizedProfit"), "10.00000000");

  // Closing at 31000 realises 10 USDT; both fills pay the 0.05 % taker fee.
  expect_json(send_signed("POST", Product::futures, "/fapi/v1/order",
                          "symbol=BTCUSDT&side=SELL&type=MARKET&quantity=0.01&reduceOnly=true"));
  auto balance = expect_json(send_signed("GET", Product::futures, "/fapi/v2/balance", ""));
  EXPECT_EQ(balance.at(0).at("asset"), "USDT");
  EXPECT_EQ(balance.at(0).at("balance"), "10009.69500000");  // 10000 + 10 - 0.15 - 0.155
  auto income = expect_json(
      send_signed("GET", Product::futures, "/fapi/v1/income", "incomeType=REALIZED_PNL"));
  ASSERT_EQ(income.as_array().size(), 1u);
  EXPECT_EQ(income.at(0).at("income"), "10.00000000");
  auto trades =
      expect_json(send_signed("GET", Product::futures, "/fapi/v1/userTrades", "symbol=BTCUSDT"));
  ASSERT_EQ(trades.as_array().size(), 2u);
  EXPECT_EQ(trades.at(1).at("realizedPnl"), "10.00000000");
  EXPECT_EQ(trades.at(1).at("side"), "SELL");
  rows =
      expect_json(send_signed("GET", Product::futures, "/fapi/v2/positionRisk", "symbol=BTCUSDT"));
  EXPECT_EQ(rows.at(0).at("positionAmt"), "0.000");
}

TEST_F(FuturesStandIn, IncomeHistoryAnswersTheWindowItsTimesDescribe) {
  expect_json(send_signed("POST", Product::futures, "/fapi/v1/order",
                          "symbol=BTCUSDT&side=BUY&type=MARKET&quantity=0.01"));
  mark(Product::futures, "BTCUSDT", "31000");
  const auto closed = clock_.wall_ms();
  expect_json(send_signed("POST", Product::futures, "/fapi/v1/order",
                          "symbol=BTCUSDT&side=SELL&type=MARKET&quantity=0.01&reduceOnly=true"));
  clock_.advance(30 * 24h);
  const auto at = [&](std::int64_t days) { return std::to_string(closed + days * 86'400'000); };
  struct Case {
    const char* what;
    std::string times;
    std::size_t rows;
  };
  const Case cases[] = {
      // "If neither startTime nor endTime is sent, the recent 7-day data will be returned."
      {"neither time: the last seven days", "", 0},
      {"a start long before: from the start on, to now", "&startTime=" + at(-400), 1},
      {"a start after the close", "&startTime=" + at(1), 0},
      {"a window ending before the close", "&startTime=" + at(-400) + "&endTime=" + at(-1), 0},
      {"a window around the close", "&startTime=" + at(-400) + "&endTime=" + at(1), 1},
      {"an end alone: the seven days before it", "&endTime=" + at(1), 1},
      {"an end alone, eight days on", "&endTime=" + at(8), 0},
  };
  for (const auto& c : cases) {
    auto rows = expect_json(send_signed("GET", Product::futures, "/fapi/v1/income",
                                        "incomeType=REALIZED_PNL" + c.times));
    EXPECT_EQ(rows.as_array().size(), c.rows) << c.what;
  }
}

TEST_F(FuturesStandIn, RefusesOrdersAsBinanceDoes) {
  // A resting order whose client id stays taken while it is open.
  expect_json(send_signed("POST", Product::futures, "/fapi/v1/order",
                          "symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=0.01&price=29000&"
                          "timeInForce=GTC&newClientOrderId=dup"));
  struct Case {
    const char* what;
    const char* method;
    const char* path;
    const char* params;
    std::int64_t code;
  };
  const Case cases[] = {
      {"duplicate client id", "POST", "/fapi/v1/order",
       "symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=0.01&price=28000&timeInForce=GTC&"
       "newClientOrderId=dup",
       -4116},
      {"reduce-only while flat", "POST", "/fapi/v1/order",
       "symbol=BTCUSDT&side=SELL&type=MARKET&quantity=0.01&reduceOnly=true", -2022},
      {"price off the tick", "POST", "/fapi/v1/order",
       "symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=0.01&price=29000.05&timeInForce=GTC", -4014},
      {"quantity off the step", "POST", "/fapi/v1/order",
       "symbol=BTCUSDT&side=BUY&type=MARKET&quantity=0.0105", -1111},
      {"limit without time in force", "POST", "/fapi/v1/order",
       "symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=0.01&price=29000", -1102},
      {"unknown symbol", "POST", "/fapi/v1/order",
       "symbol=NOPEUSDT&side=BUY&type=MARKET&quantity=1", -1121},
      {"stop on the plain order route", "POST", "/fapi/v1/order",
       "symbol=BTCUSDT&side=SELL&type=STOP_MARKET&stopPrice=29000&closePosition=true", -4120},
      {"more margin than the wallet", "POST", "/fapi/v1/order",
       "symbol=BTCUSDT&side=BUY&type=MARKET&quantity=100", -2019},
      {"unknown order", "GET", "/fapi/v1/order", "symbol=BTCUSDT&origClientOrderId=nope", -2013},
      {"cancel of an unknown order", "DELETE", "/fapi/v1/order",
       "symbol=BTCUSDT&origClientOrderId=nope", -2011},
      {"stop that would trigger at once", "POST", "/fapi/v1/algoOrder",
       "algoType=CONDITIONAL&symbol=BTCUSDT&side=SELL&type=STOP_MARKET&triggerPrice=30500&"
       "closePosition=true",
       -2021},
      {"close-position with a quantity", "POST", "/fapi/v1/algoOrder",
       "algoType=CONDITIONAL&symbol=BTCUSDT&side=SELL&type=STOP_MARKET&triggerPrice=29000&"
       "closePosition=true&quantity=1",
       -1106},
      {"cancel of an unknown algo order", "DELETE", "/fapi/v1/algoOrder", "clientAlgoId=nope",
       -2011},
      {"bad leverage", "POST", "/fapi/v1/leverage", "symbol=BTCUSDT&leverage=0", -4028},
      {"same margin type", "POST", "/fapi/v1/marginType", "symbol=BTCUSDT&marginType=CROSSED",
       -4046},
  };
  for (const auto& c : cases) {
    auto r = send_signed(c.method, Product::futures, c.path, c.params);
    EXPECT_EQ(binance_error(r), std::make_pair(400, c.code)) << c.what << ": " << r->body;
  }
}

// One closing (closePosition) stop and one closing take-profit per direction: a second of the
// same kind on the same side is refused with -4130; the other kind, the other side and a
// reduce-only leg with a quantity are not limited, and a cancelled one frees its place.
TEST_F(FuturesStandIn, OneClosingStopAndOneClosingTargetPerDirection) {
  const std::string stop =
      "algoType=CONDITIONAL&symbol=BTCUSDT&side=SELL&type=STOP_MARKET&closePosition=true&"
      "triggerPrice=";
  const std::string target =
      "algoType=CONDITIONAL&symbol=BTCUSDT&side=SELL&type=TAKE_PROFIT_MARKET&closePosition=true&"
      "triggerPrice=";
  expect_json(send_signed("POST", Product::futures, "/fapi/v1/algoOrder",
                          stop + "29000&clientAlgoId=first-stop"));
  expect_json(send_signed("POST", Product::futures, "/fapi/v1/algoOrder", target + "31000"));
  struct Case {
    const char* what;
    std::string params;
    std::int64_t code;  // 0: accepted
  };
  const Case cases[] = {
      {"a second closing stop, another price", stop + "28000", -4130},
      {"a second closing target, another price", target + "32000", -4130},
      {"a closing stop on the other side",
       "algoType=CONDITIONAL&symbol=BTCUSDT&side=BUY&type=STOP_MARKET&closePosition=true&"
       "triggerPrice=31000",
       0},
      {"a closing target on the other side",
       "algoType=CONDITIONAL&symbol=BTCUSDT&side=BUY&type=TAKE_PROFIT_MARKET&closePosition=true&"
       "triggerPrice=29000",
       0},
      {"a closing stop of another symbol",
       "algoType=CONDITIONAL&symbol=ETHUSDT&side=SELL&type=STOP_MARKET&closePosition=true&"
       "triggerPrice=1900",
       0},
      {"a target with a quantity",
       "algoType=CONDITIONAL&symbol=BTCUSDT&side=SELL&type=TAKE_PROFIT_MARKET&quantity=0.01&"
       "reduceOnly=true&triggerPrice=31500",
       0},
  };
  for (const auto& c : cases) {
    auto r = send_signed("POST", Product::futures, "/fapi/v1/algoOrder", c.params);
    if (c.code == 0) {
      EXPECT_EQ(r->status, 200) << c.what << ": " << r->body;
      continue;
    }
    EXPECT_EQ(binance_error(r), std::make_pair(400, c.code)) << c.what << ": " << r->body;
    EXPECT_EQ(json::parse(r->body).at("msg"),
              "An open stop or take profit order with GTE and closePosition in the direction is "
              "existing.");
  }
  expect_json(
      send_signed("DELETE", Product::futures, "/fapi/v1/algoOrder", "clientAlgoId=first-stop"));
  expect_json(send_signed("POST", Product::futures, "/fapi/v1/algoOrder", stop + "28000"));
}

// MIN_NOTIONAL as the USD-M documentation has it: the filter in exchangeInfo, and an order worth
// less (its limit or trigger price, the mark for a market order, times its quantity) refused with
// -4164 unless it only reduces or closes; an order worth exactly the minimum passes.
TEST_F(FuturesStandIn, OrdersBelowTheMinimumNotionalAreRefusedUnlessTheyOnlyReduce) {
  auto info = expect_json(send("GET", Product::futures, "/fapi/v1/exchangeInfo"));
  for (const auto& s : info.at("symbols").as_array()) {
    bool listed = false;
    for (const auto& f : s.at("filters").as_array()) {
      if (f.at("filterType") != "MIN_NOTIONAL") continue;
      listed = true;
      EXPECT_EQ(f.at("notional"), "5");
    }
    EXPECT_TRUE(listed) << s.at("symbol");
  }
  struct Case {
    const char* what;
    const char* path;
    const char* params;
    std::int64_t code;  // 0: accepted
  };
  const Case cases[] = {
      {"limit worth 4", "/fapi/v1/order",
       "symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=0.001&price=4000&timeInForce=GTC", -4164},
      {"limit worth 5", "/fapi/v1/order",
       "symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=0.001&price=5000&timeInForce=GTC", 0},
      {"market worth 2 at the mark", "/fapi/v1/order",
       "symbol=ETHUSDT&side=BUY&type=MARKET&quantity=0.001", -4164},
      {"reduce-only market worth 2 (refused only for being flat)", "/fapi/v1/order",
       "symbol=ETHUSDT&side=SELL&type=MARKET&quantity=0.001&reduceOnly=true", -2022},
      {"stop worth 3.8 at its trigger", "/fapi/v1/algoOrder",
       "algoType=CONDITIONAL&symbol=ETHUSDT&side=SELL&type=STOP_MARKET&triggerPrice=1900&"
       "quantity=0.002",
       -4164},
      {"closing stop", "/fapi/v1/algoOrder",
       "algoType=CONDITIONAL&symbol=ETHUSDT&side=SELL&type=STOP_MARKET&triggerPrice=1900&"
       "closePosition=true",
       0},
      {"stop worth 5.7", "/fapi/v1/algoOrder",
       "algoType=CONDITIONAL&symbol=ETHUSDT&side=SELL&type=STOP_MARKET&triggerPrice=1900&"
       "quantity=0.003",
       0},
  };
  for (const auto& c : cases) {
    auto r = send_signed("POST", Product::futures, c.path, c.params);
    if (c.code == 0) {
      EXPECT_EQ(r->status, 200) << c.what << ": " << r->body;
      continue;
    }
    EXPECT_EQ(binance_error(r), std::make_pair(400, c.code)) << c.what << ": " << r->body;
    if (c.code == -4164) {
      EXPECT_EQ(json::parse(r->body).at("msg"),
                "Order's notional must be no smaller than 5 (unless you choose reduce only).");
    }
  }
}

TEST_F(FuturesStandIn, LimitsRestUntilTheMarkCrossesThem) {
  expect_json(send_signed("POST", Product::futures, "/fapi/v1/order",
                          "symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=0.01&price=29500&"
                          "timeInForce=GTC&newClientOrderId=rest"));
  mark(Product::futures, "BTCUSDT", "29600");
  auto order = expect_json(send_signed("GET", Product::futures, "/fapi/v1/order",
                                       "symbol=BTCUSDT&origClientOrderId=rest"));
  EXPECT_EQ(order.at("status"), "NEW");
  mark(Product::futures, "BTCUSDT", "29400");
  order = expect_json(send_signed("GET", Product::futures, "/fapi/v1/order",
                                  "symbol=BTCUSDT&origClientOrderId=rest"));
  EXPECT_EQ(order.at("status"), "FILLED");
  EXPECT_EQ(order.at("avgPrice"), "29500.00000");  // a resting order fills at its own price
  auto open = expect_json(send_signed("GET", Product::futures, "/fapi/v1/openOrders", ""));
  EXPECT_TRUE(open.as_array().empty());
}

TEST_F(FuturesStandIn, ARestingLimitIsAmendedInPlaceAndACrossingPriceFillsIt) {
  const auto placed =
      expect_json(send_signed("POST", Product::futures, "/fapi/v1/order",
                              "symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=0.01&"
                              "price=29500&timeInForce=GTC&newClientOrderId=amend"));
  const std::string ref = "symbol=BTCUSDT&origClientOrderId=amend&side=BUY&";
  auto amended = expect_json(
      send_signed("PUT", Product::futures, "/fapi/v1/order", ref + "quantity=0.02&price=29600"));
  EXPECT_EQ(amended.at("orderId"), placed.at("orderId"));  // the same order, its ids kept
  EXPECT_EQ(amended.at("status"), "NEW");
  EXPECT_EQ(amended.at("price"), "29600.0");
  EXPECT_EQ(amended.at("origQty"), "0.020");
  const std::pair<std::string, std::int64_t> refused[] = {
      {ref + "quantity=0.02&price=29600", -5027},  // nothing to change
      {ref + "quantity=0.02&price=29600.05", -4014},
      {"symbol=BTCUSDT&origClientOrderId=nope&side=BUY&quantity=0.02&price=29600", -2013},
      {"symbol=BTCUSDT&origClientOrderId=amend&side=BUY&quantity=0.02", -1102},
  };
  for (const auto& [params, code] : refused) {
    auto r = send_signed("PUT", Product::futures, "/fapi/v1/order", params);
    EXPECT_EQ(binance_error(r), std::make_pair(400, code)) << params << ": " << r->body;
  }
  amended = expect_json(
      send_signed("PUT", Product::futures, "/fapi/v1/order", ref + "quantity=0.02&price=30100"));
  EXPECT_EQ(amended.at("status"), "FILLED");
  EXPECT_EQ(amended.at("avgPrice"), "30000.00000");  // taken at the mark like a new order
  auto again =
      send_signed("PUT", Product::futures, "/fapi/v1/order", ref + "quantity=0.02&price=29000");
  EXPECT_EQ(binance_error(again), std::make_pair(400, std::int64_t{-2013}));
}

TEST_F(FuturesStandIn, ConditionalOrdersTriggerIntoChildOrdersAndReportThroughTheUserStream) {
  const auto key =
      expect_json(send("POST", Product::futures, "/fapi/v1/listenKey", {{"X-MBX-APIKEY", kKey}}));
  const std::string listen_key(key.at("listenKey").as_string());
  auto socket = open_ws(origin(Product::futures, true) + "/private/ws?listenKey=" + listen_key +
                        "&events=ORDER_TRADE_UPDATE/ACCOUNT_UPDATE/ALGO_UPDATE");
  ASSERT_TRUE(socket);
  ASSERT_TRUE(wait_for([&] { return testbed_.binance().user_sockets(kKey) == 1; }));

  expect_json(
      send_signed("POST", Product::futures, "/fapi/v1/order",
                  "symbol=BTCUSDT&side=BUY&type=MARKET&quantity=0.02&newClientOrderId=entry"));
  auto fresh = next_event(*socket, "ORDER_TRADE_UPDATE");
  EXPECT_EQ(fresh.at("o").at("x"), "NEW");
  auto filled = next_event(*socket, "ORDER_TRADE_UPDATE");
  EXPECT_EQ(filled.at("o").at("c"), "entry");
  EXPECT_EQ(filled.at("o").at("x"), "TRADE");
  EXPECT_EQ(filled.at("o").at("X"), "FILLED");
  EXPECT_EQ(filled.at("o").at("z"), "0.020");
  EXPECT_EQ(filled.at("o").at("L"), "30000.0");
  auto account = next_event(*socket, "ACCOUNT_UPDATE");
  EXPECT_EQ(account.at("a").at("P").at(0).at("pa"), "0.020");
  EXPECT_EQ(account.at("a").at("B").at(0).at("a"), "USDT");

  auto stop = expect_json(send_signed("POST", Product::futures, "/fapi/v1/algoOrder",
                                      "algoType=CONDITIONAL&symbol=BTCUSDT&side=SELL&"
                                      "type=STOP_MARKET&closePosition=true&triggerPrice=29000&"
                                      "clientAlgoId=ht-sl"));
  EXPECT_EQ(stop.at("algoStatus"), "NEW");
  EXPECT_EQ(stop.at("clientAlgoId"), "ht-sl");
  auto listed = expect_json(
      send_signed("GET", Product::futures, "/fapi/v1/openAlgoOrders", "symbol=BTCUSDT"));
  ASSERT_EQ(listed.as_array().size(), 1u);
  EXPECT_EQ(next_event(*socket, "ALGO_UPDATE").at("o").at("X"), "NEW");

  // The mark falls through the stop: the whole position closes at market.
  mark(Product::futures, "BTCUSDT", "28900");
  EXPECT_EQ(next_event(*socket, "ALGO_UPDATE").at("o").at("X"), "TRIGGERING");
  auto triggered = next_event(*socket, "ALGO_UPDATE");
  EXPECT_EQ(triggered.at("o").at("X"), "TRIGGERED");
  EXPECT_EQ(triggered.at("o").at("caid"), "ht-sl");
  next_event(*socket, "ORDER_TRADE_UPDATE");  // the child's NEW
  auto child = next_event(*socket, "ORDER_TRADE_UPDATE");
  EXPECT_EQ(child.at("o").at("X"), "FILLED");
  EXPECT_EQ(child.at("o").at("R"), true);
  EXPECT_EQ(child.at("o").at("rp"), "-22.00000000");  // (28900 - 30000) × 0.02
  EXPECT_NE(child.at("o").at("c"), "ht-sl");          // the child has an id of its own
  EXPECT_EQ(next_event(*socket, "ACCOUNT_UPDATE").at("a").at("P").at(0).at("pa"), "0.000");
  EXPECT_EQ(next_event(*socket, "ALGO_UPDATE").at("o").at("X"), "FINISHED");
  listed = expect_json(send_signed("GET", Product::futures, "/fapi/v1/openAlgoOrders", ""));
  EXPECT_TRUE(listed.as_array().empty());
}

TEST_F(FuturesStandIn, ListenKeysLiveSixtyMinutesUnlessKeptAlive) {
  const net::HttpHeaders key_header{{"X-MBX-APIKEY", kKey}};
  const auto first = expect_json(send("POST", Product::futures, "/fapi/v1/listenKey", key_header));
  const std::string key(first.at("listenKey").as_string());
  // A second POST hands back the active key.
  EXPECT_EQ(
      expect_json(send("POST", Product::futures, "/fapi/v1/listenKey", key_header)).at("listenKey"),
      json::value(key));
  auto socket = open_ws(origin(Product::futures, true) + "/ws/" + key);
  ASSERT_TRUE(socket);
  ASSERT_TRUE(wait_for([&] { return testbed_.binance().user_sockets(kKey) == 1; }));

  clock_.advance(50min);
  expect_json(send("PUT", Product::futures, "/fapi/v1/listenKey", key_header));
  clock_.advance(50min);  // 100 minutes after creation, 50 after the keep-alive
  ASSERT_EQ(testbed_.binance().listen_key(kKey), key);

  clock_.advance(11min);
  auto expired = next_frame(*socket);
  ASSERT_TRUE(expired);
  const auto event = json::parse(*expired);
  EXPECT_EQ(event.at("e"), "listenKeyExpired");
  EXPECT_EQ(event.at("listenKey"), json::value(key));
  EXPECT_FALSE(next_frame(*socket).has_value());  // then the stream ends
  EXPECT_EQ(binance_error(send("PUT", Product::futures, "/fapi/v1/listenKey", key_header)),
            std::make_pair(400, std::int64_t{-1125}));
  // Connecting with the dead key is refused; a new POST makes a new key.
  Catch<net::NetResult<net::WsConnection>> refused;
  ws_.connect(origin(Product::futures, true) + "/ws/" + key, {}, refused.callback());
  auto r = refused.wait();
  ASSERT_TRUE(r && !r->ok());
  const auto fresh = expect_json(send("POST", Product::futures, "/fapi/v1/listenKey", key_header));
  EXPECT_NE(fresh.at("listenKey"), json::value(key));
}

TEST_F(FuturesStandIn, ListenKeyRoutesWantTheKeyHeaderButNoSignature) {
  EXPECT_EQ(binance_error(send("POST", Product::futures, "/fapi/v1/listenKey")),
            std::make_pair(401, std::int64_t{-2014}));
  EXPECT_EQ(
      binance_error(send("PUT", Product::futures, "/fapi/v1/listenKey", {{"X-MBX-APIKEY", kKey}})),
      std::make_pair(400, std::int64_t{-1125}));
}

TEST_F(FuturesStandIn, PublicMarketDataNeedsNoKey) {
  EXPECT_EQ(expect_json(send("GET", Product::futures, "/fapi/v1/time")).at("serverTime"), kStart);
  auto info = expect_json(send("GET", Product::futures, "/fapi/v1/exchangeInfo"));
  bool found = false;
  for (const auto& s : info.at("symbols").as_array()) {
    if (s.at("symbol") != "BTCUSDT") continue;
    found = true;
    EXPECT_EQ(s.at("filters").at(0).at("tickSize"), "0.1");
    EXPECT_EQ(s.at("filters").at(1).at("stepSize"), "0.001");
  }
  EXPECT_TRUE(found);
  auto premium = expect_json(send("GET", Product::futures, "/fapi/v1/premiumIndex?symbol=BTCUSDT"));
  EXPECT_EQ(premium.at("markPrice"), "30000.00000000");
  // Binance's default schedule until a test sets a symbol's funding; shorts pay a negative rate.
  EXPECT_EQ(premium.at("lastFundingRate"), "0.00010000");
  const std::int64_t eight_hours = 8 * 3'600'000;
  EXPECT_EQ(premium.at("nextFundingTime"), (kStart / eight_hours + 1) * eight_hours);
  testbed_.binance().set_funding("BTCUSDT", dec("-0.00025"), kStart + 240'000);
  premium = expect_json(send("GET", Product::futures, "/fapi/v1/premiumIndex?symbol=BTCUSDT"));
  EXPECT_EQ(premium.at("lastFundingRate"), "-0.00025000");
  EXPECT_EQ(premium.at("nextFundingTime"), kStart + 240'000);
  auto klines = expect_json(
      send("GET", Product::futures, "/fapi/v1/klines?symbol=BTCUSDT&interval=1m&limit=3"));
  ASSERT_EQ(klines.as_array().size(), 3u);
  EXPECT_EQ(klines.at(2).at(4), "30000.0");
  EXPECT_EQ(binance_error(send("GET", Product::futures, "/fapi/v1/depth?symbol=BTCUSDT&limit=7")),
            std::make_pair(400, std::int64_t{-4021}));
  EXPECT_EQ(
      binance_error(send("GET", Product::futures, "/fapi/v1/klines?symbol=BTCUSDT&interval=7m")),
      std::make_pair(400, std::int64_t{-1120}));
  EXPECT_EQ(send("GET", Product::futures, "/fapi/v1/nothing")->status, 404);
}

}  // namespace
}  // namespace ht::testbed
