// The spot stand-in answers as Binance's spot documentation prints it.

#include "stand_in_fixture.h"

namespace ht::testbed {
namespace {

using SpotStandIn = StandInTest;

// The spot "SIGNED endpoint examples" B1 and B2 (reference/venues.md 1.1), signed with kSecret.
constexpr const char* kB1 =
    "symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTC&quantity=1&price=0.1&recvWindow=5000&"
    "timestamp=1499827319559";
// This digest covers every byte of kB1, so changing, reordering or re-encoding a parameter there
// makes the pair useless. It can be written out because the timestamp is part of the fixed text.
constexpr const char* kB1Signature =
    "c8db56825ae71d6d79447849e617115f4a920fa2acdcab2b053c4b2838bd6b71";
// The symbol is six characters of three UTF-8 bytes each, so it takes 54 characters once
// percent-encoded. It has to stay in that form, because the signature is taken over the text as
// sent.
constexpr const char* kB2 =
    "symbol=%EF%BC%91%EF%BC%92%EF%BC%93%EF%BC%94%EF%BC%95%EF%BC%96&side=BUY&type=LIMIT&"
    "timeInForce=GTC&quantity=1&price=0.1&recvWindow=5000&timestamp=1499827319559";
constexpr const char* kB2Signature =
    "e1353ec6b14d888f1164ae9af8228a3dbd508bc82eb867db8ab6046442f33ef3";

// Sends fixed, already signed requests, so it uses send with a hand-built key header instead of
// send_signed. The market, the mark and the clock must be in place before the first request.
TEST_F(SpotStandIn, AcceptsThePublishedSigningVectors) {
  testbed_.binance().add_symbol(
      Product::spot, {"LTCBTC", "LTC", "BTC", dec("0.000001"), dec("0.001"), dec("0.001"), 0});
  // With the market at 0.2, the buy at 0.1 stays below it and rests, which is why the status
  // checked later is NEW and not FILLED.
  mark(Product::spot, "LTCBTC", "0.2");
  // The timestamp is under the signature and can't be refreshed, so the clock moves to it instead.
  // Otherwise the request would fall outside its recvWindow of 5000 ms.
  clock_.set_wall_ms(1499827319559);
  const net::HttpHeaders key{{"X-MBX-APIKEY", kKey}};
  // B1 places the order: a buy below the price rests, holding 0.1 BTC.
  auto placed =
      expect_json(send("POST", Product::spot,
                       std::string("/api/v3/order?") + kB1 + "&signature=" + kB1Signature, key));
  EXPECT_EQ(placed.at("status"), "NEW");
  EXPECT_EQ(placed.at("price"), "0.10000000");
  // B2's signature covers the percent-encoded symbol: it passes, and the symbol is unknown.
  auto b2 = send("POST", Product::spot,
                 std::string("/api/v3/order?") + kB2 + "&signature=" + kB2Signature, key);
  // The code tells how far the request got: -1121 is the unknown symbol, reached only after the
  // signature has passed, while a bad signature gives -1022. Both come with status 400, so the
  // status alone would not separate them.
  EXPECT_EQ(binance_error(b2), std::make_pair(400, std::int64_t{-1121}));
  // The same signature over the decoded symbol is refused.
  std::string decoded = kB2;
  // Offset 7 skips "symbol=" and 54 is the whole encoded symbol, six groups of nine characters.
  // Only the last group differs, %96 becoming %97, so the text keeps its length and its encoding
  // while one signed byte changes.
  decoded.replace(7, 54, "%EF%BC%91%EF%BC%92%EF%BC%93%EF%BC%94%EF%BC%95%EF%BC%97");
  auto altered =
      send("POST", Product::spot, "/api/v3/order?" + decoded + "&signature=" + kB2Signature, key);
  // The altered symbol is unknown too, so -1022 here also shows that the signature is checked
  // before the symbol is looked up.
  EXPECT_EQ(binance_error(altered), std::make_pair(400, std::int64_t{-1022}));
  // Query and body are signed together, with nothing between them.
  Catch<net::NetResult<net::HttpResponse>> split;
  // The two halves are joined for signing without an "&", giving
  // "...timeInForce=GTCquantity=1...". The signature parameter is appended to the body afterwards
  // and is not part of the signed text.
  const std::string query = "symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTC";
  const std::string body = "quantity=1&price=0.1&recvWindow=5000&timestamp=1499827319559";
  http_.request({"POST",
                 origin(Product::spot) + "/api/v3/order?" + query,
                 {{"X-MBX-APIKEY", kKey}, {"Content-Type", "application/x-www-form-urlencoded"}},
                 body + "&signature=" + binance::sign(kSecret, query + body)},
                split.callback());
  auto reply = split.wait();
  ASSERT_TRUE(reply);
  expect_json(*reply);
}

// Follows one account through a market buy, a resting sell and that sell's fill. The steps build
// on each other, so the expected balances hold only in this order.
TEST_F(SpotStandIn, OrdersMoveBalancesAndFillsCarryTheirCommission) {
  auto bought = expect_json(send_signed("POST", Product::spot, "/api/v3/order",
                                        "symbol=BTCUSDT&side=BUY&type=MARKET&quantity=0.1&"
                                        "newClientOrderId=spot-1&newOrderRespType=FULL"));
  EXPECT_EQ(bought.at("status"), "FILLED");
  // 0.1 BTC at the market's 30000 costs 3000 USDT.
  EXPECT_EQ(bought.at("cummulativeQuoteQty"), "3000.00000000");
  ASSERT_EQ(bought.at("fills").as_array().size(), 1u);
  EXPECT_EQ(bought.at("fills").at(0).at("commission"), "0.00010000");  // 0.1 % of 0.1 BTC
  EXPECT_EQ(bought.at("fills").at(0).at("commissionAsset"), "BTC");

  expect_json(send_signed("POST", Product::spot, "/api/v3/order",
                          "symbol=BTCUSDT&side=SELL&type=LIMIT&timeInForce=GTC&quantity=0.5&"
                          "price=31000&newClientOrderId=spot-2"));
  auto account =
      expect_json(send_signed("GET", Product::spot, "/api/v3/account", "omitZeroBalances=true"));
  // Keyed by asset so that the checks don't depend on the order of the rows. An asset missing from
  // the answer yields a pair of empty strings and fails the comparison.
  std::map<std::string, std::pair<std::string, std::string>> balances;
  for (const auto& b : account.at("balances").as_array()) {
    balances[std::string(b.at("asset").as_string())] = {std::string(b.at("free").as_string()),
                                                        std::string(b.at("locked").as_string())};
  }
  // The figures follow from a start of 1 BTC and 10000 USDT: 1 + 0.1 - 0.0001 commission = 1.0999
  // BTC, of which the open sell locks 0.5 and leaves 0.5999 free. The buy's commission was taken
  // in BTC, so USDT drops by exactly 3000.
  EXPECT_EQ(balances["BTC"], std::make_pair(std::string("0.59990000"), std::string("0.50000000")));
  EXPECT_EQ(balances["USDT"],
            std::make_pair(std::string("7000.00000000"), std::string("0.00000000")));

  mark(Product::spot, "BTCUSDT", "31000");
  auto trades = expect_json(
      send_signed("GET", Product::spot, "/api/v3/myTrades", "symbol=BTCUSDT&limit=1000"));
  // Entry 0 is the market buy and entry 1 the sell, which filled once the mark reached its limit
  // of 31000. It had been resting in the book, hence isMaker.
  ASSERT_EQ(trades.as_array().size(), 2u);
  EXPECT_EQ(trades.at(1).at("isBuyer"), false);
  EXPECT_EQ(trades.at(1).at("price"), "31000.00000000");
  EXPECT_EQ(trades.at(1).at("isMaker"), true);
}

// The two legs bracket the market at 30000, with the take-profit at 33000 and the stop at 29000,
// so both are open until the mark moves.
TEST_F(SpotStandIn, AnOcoListEndsTheOtherLegWhenOneWorks) {
  auto list = expect_json(send_signed(
      "POST", Product::spot, "/api/v3/orderList/oco",
      "symbol=BTCUSDT&side=SELL&quantity=0.5&aboveType=LIMIT_MAKER&abovePrice=33000&"
      "aboveClientOrderId=base-tp&belowType=STOP_LOSS_LIMIT&belowStopPrice=29000&"
      "belowPrice=28855&belowTimeInForce=GTC&belowClientOrderId=base-sl&listClientOrderId=base"));
  EXPECT_EQ(list.at("contingencyType"), "OCO");
  EXPECT_EQ(list.at("listClientOrderId"), "base");
  ASSERT_EQ(list.at("orderReports").as_array().size(), 2u);
  auto open =
      expect_json(send_signed("GET", Product::spot, "/api/v3/openOrders", "symbol=BTCUSDT"));
  ASSERT_EQ(open.as_array().size(), 2u);

  // The stop triggers: its limit rests below the market, and the take-profit leg expires.
  mark(Product::spot, "BTCUSDT", "28950");
  // 28950 lies between the stop price 29000 and the limit 28855, so a single mark both triggers
  // the stop leg and lets its sell fill.
  auto tp = expect_json(send_signed("GET", Product::spot, "/api/v3/order",
                                    "symbol=BTCUSDT&origClientOrderId=base-tp"));
  EXPECT_EQ(tp.at("status"), "EXPIRED");
  auto sl = expect_json(send_signed("GET", Product::spot, "/api/v3/order",
                                    "symbol=BTCUSDT&origClientOrderId=base-sl"));
  EXPECT_EQ(sl.at("status"), "FILLED");  // marketable at once: 28950 is above its 28855 limit
  EXPECT_EQ(sl.at("isWorking"), true);
  auto account = expect_json(send_signed("GET", Product::spot, "/api/v3/account", ""));
  // Nothing may stay locked at the end: the filled leg has used up its 0.5 BTC, and the expired
  // leg must not keep a hold of its own.
  for (const auto& b : account.at("balances").as_array()) {
    if (b.at("asset") == "BTC") {
      EXPECT_EQ(b.at("locked"), "0.00000000");
    }
  }
}

TEST_F(SpotStandIn, RefusesWhatSpotRefuses) {
  // A buy at 20000 is far below the market and stays open, which the duplicate id case in the
  // table relies on.
  expect_json(send_signed("POST", Product::spot, "/api/v3/order",
                          "symbol=BTCUSDT&side=BUY&type=LIMIT&timeInForce=GTC&quantity=0.01&"
                          "price=20000&newClientOrderId=taken"));
  struct Case {
    const char* what;
    const char* method;
    const char* path;
    const char* params;
    std::int64_t code;
  };
  const Case cases[] = {
      {"price on a market order", "POST", "/api/v3/order",
       "symbol=BTCUSDT&side=BUY&type=MARKET&quantity=0.01&price=30000", -1106},
      {"time in force on a market order", "POST", "/api/v3/order",
       "symbol=BTCUSDT&side=BUY&type=MARKET&quantity=0.01&timeInForce=GTC", -1106},
      {"limit without price", "POST", "/api/v3/order",
       "symbol=BTCUSDT&side=BUY&type=LIMIT&timeInForce=GTC&quantity=0.01", -1102},
      {"duplicate open client id", "POST", "/api/v3/order",
       "symbol=BTCUSDT&side=BUY&type=LIMIT&timeInForce=GTC&quantity=0.01&price=20000&"
       "newClientOrderId=taken",
       -2010},
      {"more than the balance", "POST", "/api/v3/order",
       "symbol=BTCUSDT&side=SELL&type=MARKET&quantity=2", -2010},
      {"stop that would trigger at once", "POST", "/api/v3/order",
       "symbol=BTCUSDT&side=SELL&type=STOP_LOSS_LIMIT&timeInForce=GTC&quantity=0.01&"
       "price=30500&stopPrice=31000",
       -2010},
      {"maker order that would take", "POST", "/api/v3/order",
       "symbol=BTCUSDT&side=BUY&type=LIMIT_MAKER&quantity=0.01&price=31000", -2010},
      {"price off the tick", "POST", "/api/v3/order",
       "symbol=BTCUSDT&side=BUY&type=LIMIT&timeInForce=GTC&quantity=0.01&price=20000.001", -1013},
      {"client id with a space", "POST", "/api/v3/order",
       "symbol=BTCUSDT&side=BUY&type=MARKET&quantity=0.01&newClientOrderId=a%20b", -1100},
      {"cancel of an unknown order", "DELETE", "/api/v3/order",
       "symbol=BTCUSDT&origClientOrderId=nope", -2011},
      {"unknown order", "GET", "/api/v3/order", "symbol=BTCUSDT&origClientOrderId=nope", -2013},
  };
  for (const auto& c : cases) {
    auto r = send_signed(c.method, Product::spot, c.path, c.params);
    EXPECT_EQ(binance_error(r), std::make_pair(400, c.code)) << c.what << ": " << r->body;
  }
}

// The same request is sent twice: the first empties the book and lists what it cancelled, the
// second finds nothing open and is an error, not an empty list.
TEST_F(SpotStandIn, CancellingAllAnswersTheCancelledOrdersOr2011WhenNoneWasOpen) {
  expect_json(send_signed("POST", Product::spot, "/api/v3/order",
                          "symbol=BTCUSDT&side=BUY&type=LIMIT&timeInForce=GTC&quantity=0.01&"
                          "price=20000"));
  auto cancelled =
      expect_json(send_signed("DELETE", Product::spot, "/api/v3/openOrders", "symbol=BTCUSDT"));
  ASSERT_EQ(cancelled.as_array().size(), 1u);
  EXPECT_EQ(cancelled.at(0).at("status"), "CANCELED");
  EXPECT_EQ(
      binance_error(send_signed("DELETE", Product::spot, "/api/v3/openOrders", "symbol=BTCUSDT")),
      std::make_pair(400, std::int64_t{-2011}));
}

// The NOTIONAL filter as the spot documentation has it: listed in exchangeInfo, applied to
// market orders at the market's price and to the others at their limit or stop price, refused
// with "Filter failure: NOTIONAL".
TEST_F(SpotStandIn, OrdersBelowTheNotionalFilterAreRefused) {
  auto info = expect_json(send("GET", Product::spot, "/api/v3/exchangeInfo?symbol=BTCUSDT"));
  // Without this flag the test would pass when the filter is absent, since the loop would then
  // check nothing.
  bool listed = false;
  for (const auto& f : info.at("symbols").at(0).at("filters").as_array()) {
    if (f.at("filterType") != "NOTIONAL") continue;
    listed = true;
    EXPECT_EQ(f.at("minNotional"), "5.00000000");
    EXPECT_EQ(f.at("applyMinToMarket"), true);
  }
  EXPECT_TRUE(listed);
  // The bool says whether the order is accepted. Against the minimum of 5, the values are 0.0001 x
  // 30000 = 3, 0.0002 x 25000 = 5, 3 and 6 for the market orders at 30000, and 0.0001 x 29000 =
  // 2.9. The second case sits exactly on the limit and shows that it is inclusive.
  const std::pair<const char*, bool> cases[] = {
      {"symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=0.0001&price=30000&timeInForce=GTC", false},
      {"symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=0.0002&price=25000&timeInForce=GTC", true},
      {"symbol=BTCUSDT&side=BUY&type=MARKET&quantity=0.0001", false},
      {"symbol=BTCUSDT&side=BUY&type=MARKET&quantity=0.0002", true},
      {"symbol=BTCUSDT&side=SELL&type=STOP_LOSS&quantity=0.0001&stopPrice=29000", false},
  };
  for (const auto& [params, accepted] : cases) {
    auto r = send_signed("POST", Product::spot, "/api/v3/order", params);
    if (accepted) {
      EXPECT_EQ(r->status, 200) << params << ": " << r->body;
      continue;
    }
    EXPECT_EQ(binance_error(r), std::make_pair(400, std::int64_t{-1013})) << params;
    // An off-tick price is refused with -1013 as well, so the message is needed to tell which
    // filter applied.
    EXPECT_EQ(json::parse(r->body).at("msg"), "Filter failure: NOTIONAL") << params;
  }
}

TEST_F(SpotStandIn, PublicRoutesAndTheKeysRestrictions) {
  EXPECT_EQ(
      expect_json(send("GET", Product::spot, "/api/v3/ticker/price?symbol=BTCUSDT")).at("price"),
      "30000.00000000");
  auto info = expect_json(send("GET", Product::spot, "/api/v3/exchangeInfo?symbol=BTCUSDT"));
  ASSERT_EQ(info.at("symbols").as_array().size(), 1u);
  // Reads the filter by position, so the one carrying tickSize must stay first in the list.
  EXPECT_EQ(info.at("symbols").at(0).at("filters").at(0).at("tickSize"), "0.01000000");
  EXPECT_EQ(binance_error(send("GET", Product::spot, "/api/v3/exchangeInfo?symbol=NOPE")),
            std::make_pair(400, std::int64_t{-1121}));
  auto restrictions =
      expect_json(send_signed("GET", Product::spot, "/sapi/v1/account/apiRestrictions", ""));
  EXPECT_EQ(restrictions.at("enableSpotAndMarginTrading"), true);
  EXPECT_EQ(restrictions.at("enableWithdrawals"), false);
}

}  // namespace
}  // namespace ht::testbed
