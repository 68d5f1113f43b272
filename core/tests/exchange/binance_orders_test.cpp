// The USD-M order and account operations against the Binance stand-in.

#include <gtest/gtest.h>

#include <cmath>

#include "binance_fixture.h"
#include "exchange/binance/orders.h"
#include "exchange/wire_number.h"

namespace ht::binance_test::binance_orders_test {
namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// Compares whole vectors, so a parameter that is added, dropped or moved fails its case just as a
// wrong value does. The order matters because the list is checked in the sequence in which it goes
// on the wire.
TEST(BinanceOrderParams, BuildsThePlainOrderParametersInWireOrder) {
  struct Case {
    const char* name;
    OrderArgs order;
    Params expected;
  };
  // OrderArgs is filled by position: symbol, side, type, client id, quantity, price, stop price,
  // then the reduce-only and close-position flags. Swapping the two flags still compiles, so check
  // them against the expected rows. The third case sets both and expects closePosition alone,
  // without quantity or reduceOnly; the fourth sets the first flag and gets reduceOnly after the
  // quantity. newOrderRespType is expected for the MARKET rows, timeInForce for the LIMIT row.
  const Case cases[] = {
      {"market",
       {"BTCUSDT", "BUY", "MARKET", "ht-1", 0.01, std::nullopt, std::nullopt, false, false},
       {{"symbol", "BTCUSDT"},
        {"side", "BUY"},
        {"type", "MARKET"},
        {"newClientOrderId", "ht-1"},
        {"quantity", "0.01"},
        {"newOrderRespType", "RESULT"}}},
      {"limit",
       {"BTCUSDT", "SELL", "LIMIT", "ht-2", 0.5, 65000.5, std::nullopt, false, false},
       {{"symbol", "BTCUSDT"},
        {"side", "SELL"},
        {"type", "LIMIT"},
        {"newClientOrderId", "ht-2"},
        {"quantity", "0.5"},
        {"price", "65000.5"},
        {"timeInForce", "GTC"}}},
      {"close position drops quantity and reduce-only",
       {"BTCUSDT", "SELL", "STOP_MARKET", "ht-3", 1, std::nullopt, 29000.0, true, true},
       {{"symbol", "BTCUSDT"},
        {"side", "SELL"},
        {"type", "STOP_MARKET"},
        {"newClientOrderId", "ht-3"},
        {"closePosition", "true"},
        {"stopPrice", "29000"}}},
      {"reduce-only market with a whole quantity",
       {"ETHUSDT", "BUY", "MARKET", "ht-4", 2.0, std::nullopt, std::nullopt, true, false},
       {{"symbol", "ETHUSDT"},
        {"side", "BUY"},
        {"type", "MARKET"},
        {"newClientOrderId", "ht-4"},
        {"quantity", "2"},
        {"reduceOnly", "true"},
        {"newOrderRespType", "RESULT"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(build_order_params(c.order), c.expected) << c.name;
}

TEST(BinanceOrderParams, WritesNumbersInTheirShortestPlainForm) {
  // The text must read back as the same double, yet carry no exponent: 1e20 is written out as 21
  // digits and 0.00000001 keeps its leading zeros. 0.30000000000000004 keeps 17 significant digits
  // because 0.3 would be a different double. Negative zero loses its sign.
  const std::pair<double, const char*> cases[] = {
      {100.0, "100"},
      {0.1, "0.1"},
      {0.0000001, "0.0000001"},
      {0.00000001, "0.00000001"},
      {65000, "65000"},
      {-0.25, "-0.25"},
      {1e20, "100000000000000000000"},
      {0.0, "0"},
      {-0.0, "0"},
      {0.30000000000000004, "0.30000000000000004"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(wire_number(value), text);
}

// Size and unrealized profit are summed over the rows, while entry and liquidation price are
// copied from the row with the largest absolute amount. In the second case -2 + 1 gives -1, and
// the prices 3000 and 3500 come from the -2 row although its amount is the smaller signed number.
TEST(BinancePositionFold, AddsTheRowsAndTakesPricesFromTheLargest) {
  struct Case {
    const char* rows;
    double size;
    double entry;
    double liq;
    double upl;
  };
  // In the first case the sizes cancel to 0 and the profits 1 and -3 add to -2, but the prices are
  // still reported, so a zero size does not imply zero prices. In the last case the numeric 1.5
  // counts as 0 because amounts are read from strings, the bare 7 adds nothing, and the row with
  // 0.25 becomes the main one.
  const Case cases[] = {
      // Equal largest rows: the later one is the main row.
      {R"([{"positionAmt":"0.5","entryPrice":"100","liquidationPrice":"50","unRealizedProfit":"1"},
           {"positionAmt":"-0.5","entryPrice":"200","liquidationPrice":"250","unRealizedProfit":"-3"}])",
       0, 200, 250, -2},
      {R"([{"positionAmt":"-2","entryPrice":"3000","liquidationPrice":"3500"},
           {"positionAmt":"1","entryPrice":"2900","liquidationPrice":"2000"}])",
       -1, 3000, 3500, 0},
      {"[]", 0, 0, 0, 0},
      // Members that are missing, not strings or not numbers count as 0.
      {R"([{"positionAmt":1.5,"entryPrice":"abc","unRealizedProfit":"NaN"}, 7,
           {"positionAmt":"0.25","entryPrice":"10","liquidationPrice":"inf"}])",
       0.25, 10, 0, 0},
  };
  for (const auto& c : cases) {
    // The fold receives a pointer and a length into this array, so the array has to be a named
    // local that outlives the call.
    const auto rows = json::parse(c.rows).as_array();
    const auto frame = fold_binance_position({rows.data(), rows.size()}, "BTCUSDT");
    // The symbol comes from the argument, as none of the rows carries one; even the empty list
    // yields a frame for BTCUSDT.
    EXPECT_EQ(frame.symbol, "BTCUSDT");
    // Exact comparison works here because the amounts used, such as 0.5, -2 and 0.25, and their
    // sums have exact binary forms.
    EXPECT_EQ(frame.size, c.size) << c.rows;
    EXPECT_EQ(frame.entry, c.entry) << c.rows;
    EXPECT_EQ(frame.liq_price, c.liq) << c.rows;
    EXPECT_EQ(frame.unrealized_pnl, c.upl) << c.rows;
  }
}

// Gives these tests their own suite name. GoogleTest builds a new fixture object for each test, so
// orders, balances and scripted answers do not carry over from one test to the next.
class BinanceOrdersTest : public StandInTest {};

TEST_F(BinanceOrdersTest, AMarketOrderFillsAndItsPositionAndBalanceReadBack) {
  OrderArgs order{"BTCUSDT",    "BUY",        "MARKET", "ht-entry", 0.01,
                  std::nullopt, std::nullopt, false,    false};
  auto placed = run(binance_new_order_timed(venue(), credentials(), order));
  // Two layers can fail: the optional is empty when the coroutine did not end within the bound,
  // and the result inside it holds the client's error. The message tests the optional again before
  // reading the error.
  ASSERT_TRUE(placed && placed->ok()) << (placed ? placed->error() : "no answer");
  const auto& reply = (*placed)->value.as_object();
  EXPECT_EQ(reply.at("status"), "FILLED");
  EXPECT_EQ(reply.at("clientOrderId"), "ht-entry");
  // Compares the first five characters, so the number of decimals after the 30000 mark price does
  // not matter.
  EXPECT_EQ(reply.at("avgPrice").as_string().subview().substr(0, 5), "30000");

  auto frame = run(binance_position(venue(), credentials(), "BTCUSDT"));
  ASSERT_TRUE(frame && frame->ok()) << (frame ? frame->error() : "no answer");
  EXPECT_EQ((*frame)->symbol, "BTCUSDT");
  EXPECT_DOUBLE_EQ((*frame)->size, 0.01);
  EXPECT_DOUBLE_EQ((*frame)->entry, 30000);

  auto balance = run(binance_balance(venue(), credentials()));
  ASSERT_TRUE(balance && balance->ok()) << (balance ? balance->error() : "no answer");
  // The wallet after the fill's commission, as the stand-in holds it.
  const auto wallet = testbed_.binance().market(Product::futures).account(kKey)->wallet;
  // Shows that a commission was really taken, so the next check cannot pass on the untouched
  // opening balance.
  EXPECT_LT(wallet, dec("10000"));
  EXPECT_DOUBLE_EQ(**balance, static_cast<double>(wallet) / testbed::kOne);
}

TEST_F(BinanceOrdersTest, LooksUpAnOrderByItsClientIdAndTellsAMissingOneFromAFailure) {
  // A buy limit of 25000 lies below the 30000 mark, so the order rests instead of filling and can
  // be looked up as NEW.
  OrderArgs order{"BTCUSDT", "BUY", "LIMIT", "ht-rest", 0.01, 25000.0, std::nullopt, false, false};
  auto placed = run(binance_new_order(venue(), credentials(), order));
  ASSERT_TRUE(placed && placed->ok()) << (placed ? placed->error() : "no answer");

  auto found = run(binance_query_order(venue(), credentials(), "BTCUSDT", "ht-rest"));
  ASSERT_TRUE(found && found->ok());
  // A successful lookup holds a further optional, which separates "no such order" from a failed
  // request. An unknown id therefore gives ok() with an empty value, as the next lookup expects.
  ASSERT_TRUE(found->value().has_value());
  EXPECT_EQ((**found)->at("status"), "NEW");

  auto missing = run(binance_query_order(venue(), credentials(), "BTCUSDT", "ht-never"));
  ASSERT_TRUE(missing && missing->ok()) << missing->error();
  EXPECT_FALSE(missing->value().has_value());

  // Any other code is a failure, passed on unchanged.
  script("GET", "/fapi/v1/order", 400, R"({"code":-2011,"msg":"Unknown order sent."})");
  auto other = run(binance_query_order(venue(), credentials(), "BTCUSDT", "ht-rest"));
  ASSERT_TRUE(other.has_value());
  ASSERT_FALSE(other->ok());
  EXPECT_EQ(other->error(), "binance 400 Bad Request: Unknown order sent. (code=Some(-2011))");

  auto canceled = run(binance_cancel_all_orders(venue(), credentials(), "BTCUSDT"));
  ASSERT_TRUE(canceled && canceled->ok());
  EXPECT_TRUE(testbed_.binance().market(Product::futures).open_orders(kKey, "BTCUSDT").empty());
}

TEST_F(BinanceOrdersTest, PlacesListsAndCancelsConditionalStopEntries) {
  // The triggers lie on the far side of the 30000 mark, the buy at 31000.5 above and the sell at
  // 29000 below, so neither order fires and both stay open for the listing.
  auto entry = run(binance_place_stop_entry(venue(), credentials(), "BTCUSDT", "BUY",
                                            "hta-7a6813e5", 0.02, 31000.5));
  ASSERT_TRUE(entry && entry->ok()) << (entry ? entry->error() : "no answer");
  auto second = run(binance_place_stop_entry(venue(), credentials(), "BTCUSDT", "SELL", "hta-other",
                                             0.01, 29000));
  ASSERT_TRUE(second && second->ok()) << (second ? second->error() : "no answer");

  const auto listed = open_conditionals("BTCUSDT");
  // An ASSERT rather than an EXPECT, since the lines below index into the list.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].client_id, "hta-7a6813e5");
  EXPECT_EQ(listed[0].qty, dec("0.02"));
  EXPECT_EQ(listed[0].trigger, dec("31000.5"));
  EXPECT_EQ(listed[0].type, testbed::OrderType::stop_market);

  auto rows = run(binance_open_algo_orders(venue(), credentials(), "BTCUSDT"));
  ASSERT_TRUE(rows && rows->ok()) << (rows ? rows->error() : "no answer");
  ASSERT_EQ((*rows)->size(), 2u);
  EXPECT_EQ((**rows)[0].at("clientAlgoId"), "hta-7a6813e5");

  // Cancels by client id without naming a symbol; one remaining order shows that the other was
  // left alone.
  auto one = run(binance_cancel_algo_order(venue(), credentials(), "hta-7a6813e5"));
  ASSERT_TRUE(one && one->ok()) << (one ? one->error() : "no answer");
  ASSERT_EQ(open_conditionals("BTCUSDT").size(), 1u);
  // A conditional order that no longer exists comes back as the exchange's refusal.
  auto again = run(binance_cancel_algo_order(venue(), credentials(), "hta-7a6813e5"));
  ASSERT_TRUE(again.has_value());
  ASSERT_FALSE(again->ok());
  EXPECT_EQ(again->error(), "binance 400 Bad Request: Unknown order sent. (code=Some(-2011))");

  auto all = run(binance_cancel_all_algo_orders(venue(), credentials(), "BTCUSDT"));
  ASSERT_TRUE(all && all->ok());
  EXPECT_TRUE(open_conditionals("BTCUSDT").empty());
}

TEST_F(BinanceOrdersTest, ListsOpenConditionalOrdersFromWhicheverPathAnswers) {
  struct Case {
    const char* name;
    int first_status;
    const char* first_body;
    int second_status;  // 0: not asked
    const char* second_body;
    std::size_t rows;
    const char* error;
  };
  // The second path is a fallback for a failed first one. Rows may come as a bare array or under
  // "orders", and an object without that member counts as an empty list, not as an error. When
  // both paths fail, the message joins the two errors in the order asked.
  const Case cases[] = {
      {"first path", 200, R"([{"clientAlgoId":"a"},{"clientAlgoId":"b"}])", 0, "", 2, nullptr},
      {"fallback with orders", 404, R"({"code":-5,"msg":"Not found."})", 200,
       R"({"orders":[{"clientAlgoId":"c"}],"total":1})", 1, nullptr},
      {"no rows", 200, R"({"total":0})", 0, "", 0, nullptr},
      {"both fail", 404, R"({"code":-5,"msg":"Not found."})", 503, "<html></html>", 0,
       "openAlgoOrders: binance 404 Not Found: Not found. (code=Some(-5)); "
       "algoOpenOrders: network: exchange request failed"},
  };
  for (const auto& c : cases) {
    // A scripted answer serves one request. One left unconsumed would still be waiting when a
    // later case asks the same path, so a new case must script just what the client will request.
    script("GET", "/fapi/v1/openAlgoOrders", c.first_status, c.first_body);
    if (c.second_status != 0) {
      // The 503 body is sent as HTML, and the expected error is the general network text with
      // nothing of the page in it.
      script("GET", "/fapi/v1/algoOpenOrders", c.second_status, c.second_body, 1,
             c.second_status == 200 ? "application/json" : "text/html");
    }
    auto rows = run(binance_open_algo_orders(venue(), credentials(), "BTCUSDT"));
    ASSERT_TRUE(rows.has_value()) << c.name;
    // A null error marks a case that must succeed; the row count is compared in that branch alone.
    if (c.error) {
      ASSERT_FALSE(rows->ok()) << c.name;
      EXPECT_EQ(rows->error(), c.error);
    } else {
      ASSERT_TRUE(rows->ok()) << c.name << ": " << rows->error();
      EXPECT_EQ((*rows)->size(), c.rows) << c.name;
    }
  }
}

TEST_F(BinanceOrdersTest, RefusesReplyShapesItCannotRead) {
  struct Case {
    const char* path;
    const char* body;
    const char* error;
  };
  // A balance that is a JSON number, text that is not a number, and an absent field give the same
  // error, while a list without a USDT row has its own.
  const Case cases[] = {
      {"/fapi/v2/positionRisk", R"({"symbol":"BTCUSDT"})",
       "unexpected positionRisk response shape"},
      {"/fapi/v2/balance", R"({"asset":"USDT"})", "unexpected balance response shape"},
      {"/fapi/v2/balance", R"([{"asset":"BNB","balance":"1"}])", "no USDT balance entry"},
      {"/fapi/v2/balance", R"([{"asset":"USDT","balance":100}])", "bad balance field"},
      {"/fapi/v2/balance", R"([{"asset":"USDT","balance":"lots"}])", "bad balance field"},
      {"/fapi/v2/balance", R"([{"asset":"USDT"}])", "bad balance field"},
  };
  for (const auto& c : cases) {
    script("GET", c.path, 200, c.body);
    // The path picks the client call to make, so a case for a third route would need its own
    // branch here.
    const bool positions = std::string_view(c.path) == "/fapi/v2/positionRisk";
    std::string error;
    if (positions) {
      auto r = run(binance_position(venue(), credentials(), "BTCUSDT"));
      ASSERT_TRUE(r.has_value());
      ASSERT_FALSE(r->ok()) << c.body;
      error = r->error();
    } else {
      auto r = run(binance_balance(venue(), credentials()));
      ASSERT_TRUE(r.has_value());
      ASSERT_FALSE(r->ok()) << c.body;
      error = r->error();
    }
    EXPECT_EQ(error, c.error) << c.body;
  }
  // The first USDT row counts, and its wallet balance, not its available balance.
  script("GET", "/fapi/v2/balance", 200,
         R"([{"asset":"BNB","balance":"5"},
             {"asset":"USDT","balance":"123.5","availableBalance":"99"},
             {"asset":"USDT","balance":"7"}])");
  auto balance = run(binance_balance(venue(), credentials()));
  ASSERT_TRUE(balance && balance->ok());
  EXPECT_EQ(**balance, 123.5);
}

TEST_F(BinanceOrdersTest, RefusesBadSymbolsIdsAndNumbersBeforeSendingAnything) {
  RecordingPeer peer(runtime_.context(), kSecret);
  VenueCredentials c = credentials();
  c.rest_base = peer.origin();
  const std::string symbol_text = "binance: a symbol is upper-case letters and digits only";
  const std::string id_text =
      "binance: a client order id is 1 to 36 characters of letters, digits and . : / _ -";
  struct Case {
    OrderArgs order;
    std::string error;
  };
  // "BTCUSDT&quantity=100" would read as a second parameter if it reached the query unescaped. The
  // 37 letters are one over the limit, and the bytes C3 A9 are a UTF-8 letter outside ASCII, which
  // the id rule does not count as a letter. NaN and infinity have no plain decimal form to send.
  const Case cases[] = {
      {{"btcusdt", "BUY", "MARKET", "ht-1", 1, {}, {}, false, false}, symbol_text},
      {{"BTC-USDT", "BUY", "MARKET", "ht-1", 1, {}, {}, false, false}, symbol_text},
      {{"BTCUSDT&quantity=100", "BUY", "MARKET", "ht-1", 1, {}, {}, false, false}, symbol_text},
      {{"", "BUY", "MARKET", "ht-1", 1, {}, {}, false, false}, symbol_text},
      {{"BTCUSDT", "BUY", "MARKET", "", 1, {}, {}, false, false}, id_text},
      {{"BTCUSDT", "BUY", "MARKET", "ht 1", 1, {}, {}, false, false}, id_text},
      {{"BTCUSDT", "BUY", "MARKET", std::string(37, 'a'), 1, {}, {}, false, false}, id_text},
      {{"BTCUSDT", "BUY", "MARKET", "ht-\xC3\xA9", 1, {}, {}, false, false}, id_text},
      {{"BTCUSDT", "BUY", "MARKET", "ht-1", std::nan(""), {}, {}, false, false},
       "binance: quantity is not a finite number"},
      {{"BTCUSDT", "BUY", "LIMIT", "ht-1", 1, HUGE_VAL, {}, false, false},
       "binance: price is not a finite number"},
  };
  for (const auto& k : cases) {
    auto r = run(binance_new_order(venue(), c, k.order));
    ASSERT_TRUE(r.has_value());
    ASSERT_FALSE(r->ok()) << k.order.symbol << " " << k.order.client_order_id;
    EXPECT_EQ(r->error(), k.error);
  }
  // The lookup, the cancel and the listing must apply the same checks as a new order.
  auto lookup = run(binance_query_order(venue(), c, "BTCUSDT", "id with space"));
  ASSERT_TRUE(lookup && !lookup->ok());
  auto cancel = run(binance_cancel_algo_order(venue(), c, "hta-1?x"));
  ASSERT_TRUE(cancel && !cancel->ok());
  auto rows = run(binance_open_algo_orders(venue(), c, "BTC/USDT"));
  ASSERT_TRUE(rows && !rows->ok());
  EXPECT_EQ(rows->error(), symbol_text);
  // A 36-character id of the whole alphabet passes.
  auto longest =
      run(binance_query_order(venue(), c, "BTCUSDT", "AZaz09.:/_-AZaz09.:/_-AZaz09.:/_-abc"));
  // The peer has no script for this route and answers 404, so the test asks that the call ended,
  // not that it succeeded.
  ASSERT_TRUE(longest.has_value());
  const auto seen = peer.seen();
  // The one recorded request is the lookup with the longest id, which proves that the refused
  // calls above sent nothing.
  ASSERT_EQ(seen.size(), 1u);
  // The id is 3 times 11 characters plus "abc", so exactly 36. The peer stores decoded values, so
  // a match shows that ":" and "/" survive the encoding.
  EXPECT_EQ(param(seen[0], "origClientOrderId"), "AZaz09.:/_-AZaz09.:/_-AZaz09.:/_-abc");
  // The signature is recomputed over the query as received, so the client must sign the same
  // encoded text that it sends.
  EXPECT_TRUE(seen[0].signature_valid);
}

}  // namespace
}  // namespace ht::binance_test::binance_orders_test
