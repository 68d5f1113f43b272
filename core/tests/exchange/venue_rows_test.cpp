// OKX, Bybit and Bitget rows mapped into the terminal's records, and the records' JSON.

#include "exchange/venue_rows.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cmath>
#include <limits>

#include "exchange/json_fields.h"
#include "wire/json_write.h"

namespace ht::venue_rows_test {
namespace {

namespace bj = boost::json;

// Comparing the JSON text checks the member names, their order, the values and the number format
// in one string.
std::string order_json(const OpenOrder& o) { return json::to_json(o); }

// The row mappers below rest on these two readers: whatever is missing or cannot be read becomes
// 0, so a mapper can read a field without testing for it first.
TEST(VenueFields, ReadNumbersAndTimesOnlyFromStrings) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Number {
    const char* member;  // the JSON value of member "v"
    double value;
  };
  // The whole text must be a number: a blank on either side, a hex prefix or an exponent without
  // digits gives 0. A leading plus and a bare point at either end are accepted. Too large a value
  // becomes infinity, too small a one 0, and an unquoted JSON number reads as 0.
  const Number numbers[] = {
      {R"("65000.5")", 65000.5},
      {R"("-0.25")", -0.25},
      {R"("+3")", 3},
      {R"("1.5e-3")", 0.0015},
      {R"(".5")", 0.5},
      {R"("5.")", 5},
      {"65000.5", 0},
      {R"("")", 0},
      {R"("abc")", 0},
      {R"(" 1")", 0},
      {R"("1 ")", 0},
      {R"("0x10")", 0},
      {"null", 0},
      {R"("inf")", inf},
      {R"("-Infinity")", -inf},
      {R"("1e400")", inf},
      {R"("1e-400")", 0},
      {R"("e5")", 0},
      {R"("1e")", 0},
  };
  for (const auto& c : numbers) {
    const auto row = bj::parse(std::string(R"({"v":)") + c.member + "}");
    // Exact equality is meant here, and it also holds for the two infinities.
    EXPECT_EQ(json_text_f64(json_member(row, "v")), c.value) << c.member;
  }
  // NaN differs from itself, so it cannot sit in the table above. The parsed row is a temporary
  // that lives until the end of the full expression, long enough for the member to be read.
  EXPECT_TRUE(std::isnan(json_text_f64(json_member(bj::parse(R"({"v":"NaN"})"), "v"))));
  // A missing member and a row that is no object, as in the next check, both end as 0.
  EXPECT_EQ(json_text_f64(json_member(bj::parse(R"({"w":"1"})"), "v")), 0);
  EXPECT_EQ(json_text_f64(json_member(bj::parse(R"(["1"])"), "v")), 0);

  struct Time {
    const char* member;
    std::int64_t value;
  };
  // One sign and then digits up to the end, or the result is 0; "1.0" is no integer and fails too.
  // The largest 64-bit value still reads, and one more gives 0, where the reader for doubles would
  // go on to infinity.
  const Time times[] = {
      {R"("1700000000000")", 1'700'000'000'000},
      {R"("+5")", 5},
      {R"("-12")", -12},
      {R"("-")", 0},
      {R"("+")", 0},
      {R"("+-5")", 0},
      {R"("12a")", 0},
      {R"("")", 0},
      {R"("1.0")", 0},
      {"1700000000000", 0},
      {R"("9223372036854775807")", 9'223'372'036'854'775'807},
      {R"("9223372036854775808")", 0},
  };
  for (const auto& c : times) {
    const auto row = bj::parse(std::string(R"({"v":)") + c.member + "}");
    EXPECT_EQ(json_text_i64(json_member(row, "v")), c.value) << c.member;
  }
}

// Each case gives a venue's row and the exact JSON expected from the mapped record, including the
// defaults for what the row leaves out.
TEST(VenueRows, MapsOrderRowsOfEveryVenue) {
  struct Case {
    const char* venue;
    const char* row;
    const char* json;
  };
  // OKX sizes are contracts, scaled by the contract value of 0.01: "sz" 3 becomes 0.03 and a fill
  // of 1 becomes 0.01. The other two venues' sizes are taken as sent. A side that is not the
  // venue's exact word for buy becomes SELL, a type that is not its word for market becomes LIMIT,
  // and the status text is passed on unchanged.
  const Case cases[] = {
      {"okx",
       R"({"clOrdId":"ht-1","ordId":"77","side":"buy","ordType":"limit","px":"65000.5",
           "sz":"3","accFillSz":"1","state":"partially_filled","cTime":"1700000000000"})",
       R"({"orderId":"ht-1","symbol":"BTCUSDT","side":"BUY","type":"LIMIT","price":65000.5,)"
       R"("qty":0.03,"filledQty":0.01,"status":"partially_filled","createdAt":1700000000000})"},
      // An empty client id gives way to the venue's own id; no status gives "live".
      {"okx", R"({"clOrdId":"","ordId":"4242","side":"sell","ordType":"market","sz":"1"})",
       R"({"orderId":"4242","symbol":"BTCUSDT","side":"SELL","type":"MARKET","price":0.0,)"
       R"("qty":0.01,"filledQty":0.0,"status":"live","createdAt":0})"},
      {"okx", R"({})",
       R"({"orderId":"","symbol":"BTCUSDT","side":"SELL","type":"LIMIT","price":0.0,)"
       R"("qty":0.0,"filledQty":0.0,"status":"live","createdAt":0})"},
      {"bybit",
       R"({"orderLinkId":"ht-2","orderId":"abc","side":"Buy","orderType":"Market","price":"0",
           "qty":"0.5","cumExecQty":"0.5","orderStatus":"Filled","createdTime":"+5"})",
       R"({"orderId":"ht-2","symbol":"BTCUSDT","side":"BUY","type":"MARKET","price":0.0,)"
       R"("qty":0.5,"filledQty":0.5,"status":"Filled","createdAt":5})"},
      // Case matters: "buy" and "market" are not Bybit's words. No status gives "NEW".
      {"bybit",
       R"({"orderLinkId":"","orderId":"","side":"buy","orderType":"market","price":65000})",
       R"({"orderId":"","symbol":"BTCUSDT","side":"SELL","type":"LIMIT","price":0.0,)"
       R"("qty":0.0,"filledQty":0.0,"status":"NEW","createdAt":0})"},
      {"bybit", R"({"orderType":"Limit","createdTime":"12a"})",
       R"({"orderId":"","symbol":"BTCUSDT","side":"SELL","type":"LIMIT","price":0.0,)"
       R"("qty":0.0,"filledQty":0.0,"status":"NEW","createdAt":0})"},
      {"bitget",
       R"({"clientOid":"ht-3","orderId":"9","side":"buy","orderType":"limit","price":"2500",
           "size":"2","baseVolume":"0.5","status":"new","cTime":"1700000000001"})",
       R"({"orderId":"ht-3","symbol":"BTCUSDT","side":"BUY","type":"LIMIT","price":2500.0,)"
       R"("qty":2.0,"filledQty":0.5,"status":"new","createdAt":1700000000001})"},
      {"bitget", R"(["not", "an", "object"])",
       R"({"orderId":"","symbol":"BTCUSDT","side":"SELL","type":"LIMIT","price":0.0,)"
       R"("qty":0.0,"filledQty":0.0,"status":"live","createdAt":0})"},
  };
  for (const auto& c : cases) {
    const auto row = bj::parse(c.row);
    const std::string_view venue = c.venue;
    // The symbol comes from the caller and not from the row, which is why even an empty row has
    // one. A venue name other than the first two falls through to Bitget.
    const OpenOrder o = venue == "okx"     ? okx_order_row(row, "BTCUSDT", 0.01)
                        : venue == "bybit" ? bybit_order_row(row, "BTCUSDT")
                                           : bitget_order_row(row, "BTCUSDT");
    EXPECT_EQ(order_json(o), c.json) << c.venue << " " << c.row;
  }
}

// Closed rows carry their own symbol, unlike the order rows, and the external id is built from
// venue, symbol and opening time, with 0 in place of a missing time.
TEST(VenueRows, MapsClosedPositionRowsOfEveryVenue) {
  struct Case {
    const char* venue;
    bool demo;
    const char* row;
    const char* json;
  };
  // The profit is the venue's figure and is not worked out again: the OKX short gained 1000 x 0.05
  // = 50 on price, yet the row's 50.5 is kept. Bitget's times are read from the lower-case "ctime"
  // and "utime", so the "cTime" of 99 is ignored. Its S letters are stripped from the symbol under
  // the demo flag and kept without it.
  const Case cases[] = {
      {"okx", false,
       R"({"instId":"BTC-USDT-SWAP","direction":"short","openAvgPx":"65000","closeAvgPx":"64000",
           "closeTotalPos":"5","realizedPnl":"50.5","cTime":"1700000000000","uTime":"1700000100000"})",
       R"({"extId":"okx_BTCUSDT_1700000000000","symbol":"BTCUSDT","side":"SHORT",)"
       R"("entry":65000.0,"exit":64000.0,"qty":0.05,"pnlUsd":50.5,"openTime":1700000000000,)"
       R"("closeTime":1700000100000})"},
      {"okx", false, R"({"cTime":"7","direction":"long"})",
       R"({"extId":"okx__7","symbol":"","side":"LONG","entry":0.0,"exit":0.0,"qty":0.0,)"
       R"("pnlUsd":0.0,"openTime":7,"closeTime":0})"},
      // Bybit names the closing order's side: "Buy" closed a short.
      {"bybit", false,
       R"({"symbol":"ETHUSDT","side":"Buy","avgEntryPrice":"2000","avgExitPrice":"1900",
           "qty":"1.5","closedPnl":"150","createdTime":"10","updatedTime":"20"})",
       R"({"extId":"bybit_ETHUSDT_10","symbol":"ETHUSDT","side":"SHORT","entry":2000.0,)"
       R"("exit":1900.0,"qty":1.5,"pnlUsd":150.0,"openTime":10,"closeTime":20})"},
      {"bybit", false, R"({"symbol":"ETHUSDT","side":"Sell"})",
       R"({"extId":"bybit_ETHUSDT_0","symbol":"ETHUSDT","side":"LONG","entry":0.0,"exit":0.0,)"
       R"("qty":0.0,"pnlUsd":0.0,"openTime":0,"closeTime":0})"},
      {"bitget", true,
       R"({"symbol":"SBTCSUSDT","holdSide":"short","openAvgPrice":"1","closeAvgPrice":"2",
           "closeTotalPos":"3","netProfit":"-4","ctime":"5","utime":"6","cTime":"99"})",
       R"({"extId":"bitget_BTCUSDT_5","symbol":"BTCUSDT","side":"SHORT","entry":1.0,"exit":2.0,)"
       R"("qty":3.0,"pnlUsd":-4.0,"openTime":5,"closeTime":6})"},
      {"bitget", false, R"({"symbol":"SBTCSUSDT","holdSide":"long"})",
       R"({"extId":"bitget_SBTCSUSDT_0","symbol":"SBTCSUSDT","side":"LONG","entry":0.0,)"
       R"("exit":0.0,"qty":0.0,"pnlUsd":0.0,"openTime":0,"closeTime":0})"},
      {"bitget", true, R"({"symbol":"BTCUSDT"})",
       R"({"extId":"bitget_BTCUSDT_0","symbol":"BTCUSDT","side":"LONG","entry":0.0,"exit":0.0,)"
       R"("qty":0.0,"pnlUsd":0.0,"openTime":0,"closeTime":0})"},
      // A venue string holding a non-finite number is written as null.
      {"bybit", false, R"({"symbol":"X","avgEntryPrice":"NaN","avgExitPrice":"inf"})",
       R"({"extId":"bybit_X_0","symbol":"X","side":"LONG","entry":null,"exit":null,"qty":0.0,)"
       R"("pnlUsd":0.0,"openTime":0,"closeTime":0})"},
  };
  for (const auto& c : cases) {
    const auto row = bj::parse(c.row);
    const std::string_view venue = c.venue;
    // OKX needs the contract value for the quantity, Bitget the demo flag for the symbol, and
    // Bybit neither.
    const VenueClosedTrade t = venue == "okx"     ? okx_closed_row(row, 0.01)
                               : venue == "bybit" ? bybit_closed_row(row)
                                                  : bitget_closed_row(row, c.demo);
    EXPECT_EQ(json::to_json(t), c.json) << c.venue << " " << c.row;
  }
}

// A venue may report a long and a short row for one symbol. The fold nets them into one signed
// size, adds up their unrealized profit and takes the prices from a single row.
TEST(VenueRows, FoldsPositionRowsIntoOnePosition) {
  struct Case {
    const char* venue;
    const char* rows;
    const char* json;
  };
  // In the first case 1.0 long less 0.4 short leaves 0.6, the profits 5 and -2 add up to 3, and
  // the larger row gives entry 100 and liquidation price 50. Equal sizes net to 0 but still show
  // prices and the summed profit. OKX signs the size itself: -300 contracts x 0.01 = -3.0.
  const Case cases[] = {
      {"bybit",
       R"([{"size":"1.0","side":"Buy","unrealisedPnl":"5","avgPrice":"100","liqPrice":"50"},
           {"size":"0.4","side":"Sell","unrealisedPnl":"-2","avgPrice":"110","liqPrice":"150"}])",
       R"({"symbol":"BTCUSDT","size":0.6,"entry":100.0,"unrealizedPnl":3.0,"liqPrice":50.0})"},
      // Equal sizes: the first row gives the prices.
      {"bitget",
       R"([{"total":"2","holdSide":"long","unrealizedPL":"1","openPriceAvg":"10","liquidationPrice":"5"},
           {"total":"2","holdSide":"short","unrealizedPL":"1","openPriceAvg":"20","liquidationPrice":"30"}])",
       R"({"symbol":"BTCUSDT","size":0.0,"entry":10.0,"unrealizedPnl":2.0,"liqPrice":5.0})"},
      {"okx", R"([{"pos":"-300","upl":"-1.5","avgPx":"65000","liqPx":"70000"}])",
       R"({"symbol":"BTCUSDT","size":-3.0,"entry":65000.0,"unrealizedPnl":-1.5,"liqPrice":70000.0})"},
      // Empty rows never set the prices.
      {"okx", R"([{"pos":"0","avgPx":"1","liqPx":"2"}])",
       R"({"symbol":"BTCUSDT","size":0.0,"entry":0.0,"unrealizedPnl":0.0,"liqPrice":0.0})"},
      {"bybit", "[]",
       R"({"symbol":"BTCUSDT","size":0.0,"entry":0.0,"unrealizedPnl":0.0,"liqPrice":0.0})"},
  };
  for (const auto& c : cases) {
    // Held by value because the parsed document is a temporary: the span below points into this
    // array, which has to outlive the fold.
    const auto rows = bj::parse(c.rows).as_array();
    const std::span<const bj::value> span(rows.data(), rows.size());
    const std::string_view venue = c.venue;
    const PositionUpdateFrame f = venue == "okx"     ? fold_okx_positions(span, "BTCUSDT", 0.01)
                                  : venue == "bybit" ? fold_bybit_positions(span, "BTCUSDT")
                                                     : fold_bitget_positions(span, "BTCUSDT");
    EXPECT_EQ(json::to_json(f), c.json) << c.venue << " " << c.rows;
  }
}

TEST(VenueRows, MapsEveryRowOfAListInOrder) {
  bj::array rows;
  // Distinct ids make a lost, repeated or reordered row show up in the checks below.
  for (int i = 0; i < 10; ++i) {
    rows.push_back(bj::object{{"orderLinkId", "id-" + std::to_string(i)}});
  }
  rows.push_back(nullptr);  // not an object: still one record
  const auto orders = map_rows({rows.data(), rows.size()}, [](const bj::value& row) {
    return bybit_order_row(row, "ETHUSDT");
  });
  ASSERT_EQ(orders.size(), 11u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(orders[i].order_id, "id-" + std::to_string(i));
  // The null row gets the defaults of an empty row: no id, but still the symbol the lambda passes
  // in.
  EXPECT_EQ(orders[10].order_id, "");
  EXPECT_EQ(orders[10].symbol, "ETHUSDT");
}

}  // namespace
}  // namespace ht::venue_rows_test
