// The OKX client: its signature and timestamp, its reply check, its wire form on a recording
// peer, and its operations against the OKX stand-in.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "binance_fixture.h"
#include "exchange/okx/endpoints.h"
#include "exchange/okx/rest.h"
#include "net/digest.h"
#include "venue_peer.h"

namespace ht::binance_test::okx_test {
namespace {

using venue_test::done;

constexpr const char* kOkxKey = "okx-test-key";
constexpr const char* kOkxSecret = "okx-test-secret";
constexpr const char* kOkxPass = "okx-pass-1";
constexpr const char* kSwap = "BTC-USDT-SWAP";

// okx_sign takes the secret, timestamp, method, path with query, and body. The two fixed vectors
// cover a POST with a body and a GET whose query is part of the signed path.
TEST(OkxSignature, ReproducesTheOutsideVectorAndStampsMillisecondIsoTime) {
  // crypto-chassis/ccapi's signRequest test (reference/venues.md 1.2): the secret is used as
  // ASCII bytes.
  EXPECT_EQ(okx_sign("+xT7GWTDRHi09EZEhkOC8S7ktzngKtoT1ZoZ6QclGURlq3ePfUd7kLQzK4+P54685NEqYDaIerYj9"
                     "cuYFILOhQ==",
                     "2021-04-01T18:23:16.027Z", "POST", "/api/v5/trade/order",
                     R"({"px":"2.15","ordType":"limit","sz":"2","side":"buy","tdMode":"cash",)"
                     R"("instId":"BTC-USDT"})"),
            "vnOpLd3yPc2Ojwm8w0TafZqnujwm3qfjyIpNrmhUrsk=");
  // Derived from the documentation's example inputs.
  EXPECT_EQ(okx_sign("22582BD0CFF14C41EDBF1AB98506286D", "2020-12-08T09:08:57.715Z", "GET",
                     "/api/v5/account/balance?ccy=BTC", ""),
            "HiZhvSfMtWJA3uUIVXV3a/bSXNPCWvYFXoGCVS8V4zY=");

  // This instant has a single-digit month, day, hour, minute and second and a two-digit
  // millisecond part, so a field written without its leading zeros would fail the comparison.
  ManualClock clock(1709802303042);
  EXPECT_EQ(okx_timestamp(clock), "2024-03-07T09:05:03.042Z");
  // Checks the signature against a separate OpenSSL computation. It also shows the signed text:
  // timestamp, method and path joined without separators, with an empty body adding nothing.
  EXPECT_EQ(okx_sign("s", okx_timestamp(clock), "GET", "/api/v5/account/balance?ccy=USDT", ""),
            venue_test::openssl_hmac(
                "s", "2024-03-07T09:05:03.042ZGET/api/v5/account/balance?ccy=USDT", true));
  // Seven milliseconds must be written as 007. A plain 7 would change the timestamp's length and
  // with it the signed text.
  clock.set_wall_ms(1709802303007);
  EXPECT_EQ(okx_timestamp(clock), "2024-03-07T09:05:03.007Z");
  clock.set_wall_ms(0);
  EXPECT_EQ(okx_timestamp(clock), "1970-01-01T00:00:00.000Z");
}

// The JSON code decides the result, not the HTTP status: a 400 with code "0" passes and a 200 with
// code "51000" fails. The status is used for the message when the body is blank or is not JSON.
TEST(OkxReplyCheck, SucceedsOnlyOnTheTextCodeZero) {
  struct Case {
    int status;
    std::string body;
    const char* error;  // empty: success
  };
  // Far longer than the 120 characters an error may quote, so the check after the loop shows that
  // a large HTML-like page is cut short.
  const std::string page = std::string(5000, 'h');
  // A numeric 0 is not the text "0", so it fails and its code prints as "?". For code "1" the
  // row's sMsg is preferred to the general msg, and when both are empty the text falls back to
  // "unknown error". A body of white space counts as empty, which is how the 403 row reaches its
  // key message.
  const Case cases[] = {
      {200, R"({"code":"0","msg":"","data":[]})", ""},
      {400, R"({"code":"0","msg":"","data":[]})", ""},
      {200, R"({"code":"51000","msg":"Parameter error","data":[]})", "okx 51000: Parameter error"},
      {200, R"({"code":0,"msg":"zero as a number"})", "okx ?: zero as a number"},
      {200, R"({"code":"1","msg":"All operations failed","data":[{"sMsg":"Insufficient margin"}]})",
       "okx 1: Insufficient margin"},
      {200, R"({"code":"1","msg":"","data":[{"sMsg":""}]})", "okx 1: unknown error"},
      {403, " \n",
       "okx HTTP 403 Forbidden: key rejected (wrong key/passphrase, or IP not whitelisted)"},
      {429, "", "okx HTTP 429: too many requests"},
      {500, "", "okx HTTP 500 Internal Server Error: empty response"},
  };
  for (const auto& c : cases) {
    auto got = okx_check_response({c.status, "", {}, c.body});
    if (*c.error == '\0') {
      EXPECT_TRUE(got.ok()) << c.body;
    } else {
      // ASSERT rather than EXPECT, because error() is read next and is meaningful only on a failed
      // result.
      ASSERT_FALSE(got.ok()) << c.body;
      EXPECT_EQ(got.error(), c.error);
    }
  }
  EXPECT_EQ(okx_check_response({502, "", {}, page}).error(),
            "okx HTTP 502 Bad Gateway: response is not JSON (" + page.substr(0, 120) + ")");
}

class OkxTest : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    auto& o = testbed_.okx();
    // The 10000 is the starting balance from which the trading test works out its expected balance
    // after the entry fee.
    o.add_account({kOkxKey, kOkxSecret, kOkxPass, dec("10000"), false});
    // One contract is 0.01 BTC, so an order of size 3 appears as 0.03 BTC in positions and closed
    // trades.
    o.add_swap({kSwap, "BTC", dec("0.01"), dec("1"), dec("0.1"), dec("1")});
    // The mark must be set before an order is placed: the market entry in the trading test is
    // expected to fill at this 30000.
    okx_mark("30000");
    auto table = EndpointTable::defaults();
    // The overrides have to be applied before the origins are read below, otherwise okx_base_ and
    // origins_ would keep the table's defaults instead of pointing at the testbed.
    ASSERT_TRUE(table.apply_overrides(testbed_.endpoints_json()).ok());
    okx_base_ = table.origin(endpoint::okx_rest);
    origins_ = spec_origins(table);
  }

  // Tests call this again in mid-run to move the price, which decides where a later market order
  // fills.
  void okx_mark(const char* price) { testbed_.okx().market().set_mark(kSwap, dec(price)); }

  VenueCredentials okx(std::string base = {}) const {
    VenueCredentials c;
    c.api_key = kOkxKey;
    c.api_secret = kOkxSecret;
    c.passphrase = kOkxPass;
    c.rest_base = base.empty() ? okx_base_ : base;
    return c;
  }

  // Takes the symbol in the program's own form, which the client turns into the instrument id
  // BTC-USDT-SWAP. The size counts contracts, not BTC. Price, stop, target and reduce_only keep
  // their defaults unless the caller sets them.
  static OkxOrder order(const char* side, const char* type, double size, const char* id) {
    OkxOrder o;
    o.symbol = "BTCUSDT";
    o.side = side;
    o.ord_type = type;
    o.size = size;
    o.client_order_id = id;
    return o;
  }

  // The position's live protective algo orders as OKX lists them.
  json::array live_algos() {
    // Asks through the raw signed request, so the check does not depend on the client's own
    // reading of protective orders. Both types are listed because a lone stop or target is
    // "conditional" while a pair is "oco".
    auto reply = done(run(okx_request(
        venue(), okx(), "GET",
        "/api/v5/trade/"
        "orders-algo-pending?instType=SWAP&instId=BTC-USDT-SWAP&ordType=conditional,oco",
        "")));
    EXPECT_TRUE(reply.ok()) << reply.error();
    // A failed read has already been reported by the EXPECT above; the empty array lets the
    // caller's size check fail instead of reading a missing value.
    return reply ? reply->at("data").as_array() : json::array{};
  }

  std::string okx_base_;
  SpecOrigins origins_;
};

TEST_F(OkxTest, SendsSortedBodiesAndTheAccessHeaders) {
  // Gives the same successful but empty reply to each request. That is enough for placing orders,
  // and the recorded requests are what this test examines.
  venue_test::JsonPeer peer(runtime_.context(), R"({"code":"0","msg":"","data":[]})");
  VenueCredentials demo = okx(peer.origin());
  demo.demo = true;
  OkxOrder limit = order("buy", "limit", 3, "ht1");
  limit.price = 65000.0;
  ASSERT_TRUE(done(run(okx_place_order(venue(), demo, limit))).ok());
  OkxOrder stop_only = order("sell", "market", 0.5, "ht2");
  stop_only.stop_loss = 31000;
  stop_only.reduce_only = true;
  ASSERT_TRUE(done(run(okx_place_order(venue(), okx(peer.origin()), stop_only))).ok());
  // The balance call fails because the empty data holds no balance, but its GET has been recorded
  // by then and serves as the third request below.
  ASSERT_FALSE(done(run(okx_usdt_balance(venue(), okx(peer.origin())))).ok());

  const auto seen = peer.seen();
  ASSERT_EQ(seen.size(), 3u);
  // No stop and no target: no attachAlgoOrds; numbers in their shortest form.
  EXPECT_EQ(seen[0].body,
            R"({"clOrdId":"ht1","instId":"BTC-USDT-SWAP","ordType":"limit","px":"65000",)"
            R"("side":"buy","sz":"3","tdMode":"cross"})");
  // A stop without a target yields one attached entry with only the sl fields, and reduceOnly
  // appears because it was set. The order price "-1" tells OKX to close at market once the trigger
  // is hit.
  EXPECT_EQ(
      seen[1].body,
      R"({"attachAlgoOrds":[{"slOrdPx":"-1","slTriggerPx":"31000","slTriggerPxType":"last"}],)"
      R"("clOrdId":"ht2","instId":"BTC-USDT-SWAP","ordType":"market","reduceOnly":true,)"
      R"("side":"sell","sz":"0.5","tdMode":"cross"})");
  // The manual clock has not moved since the requests were sent, so the timestamp they carried can
  // be computed again here and used to rebuild their signatures.
  const std::string ts = okx_timestamp(clock_);
  EXPECT_EQ(
      venue_test::headers_of(seen[0], {"OK-", "Content-Type", "x-simulated"}),
      (std::vector<std::pair<std::string, std::string>>{
          {"OK-ACCESS-KEY", kOkxKey},
          {"OK-ACCESS-SIGN", venue_test::openssl_hmac(
                                 kOkxSecret, ts + "POST/api/v5/trade/order" + seen[0].body, true)},
          {"OK-ACCESS-TIMESTAMP", ts},
          {"OK-ACCESS-PASSPHRASE", kOkxPass},
          {"Content-Type", "application/json"},
          {"x-simulated-trading", "1"}}));
  // Live keys send no demo header; a GET signs its query and carries the JSON content type.
  EXPECT_EQ(
      venue_test::headers_of(seen[2], {"OK-ACCESS-SIGN", "Content-Type", "x-simulated"}),
      (std::vector<std::pair<std::string, std::string>>{
          {"OK-ACCESS-SIGN",
           venue_test::openssl_hmac(kOkxSecret, ts + "GET/api/v5/account/balance?ccy=USDT", true)},
          {"Content-Type", "application/json"}}));
  EXPECT_EQ(seen[2].target, "/api/v5/account/balance?ccy=USDT");
  EXPECT_EQ(seen[2].body, "");
}

TEST_F(OkxTest, CancelsEveryPendingOrderInOneBatchAndReadsLeverageAndHistoryPages) {
  venue_test::JsonPeer peer(runtime_.context(), "");
  // Midnight UTC of the day kStart falls in: the remainder after dividing by the milliseconds of a
  // day is taken off.
  const std::int64_t start = kStart - kStart % 86'400'000;
  // Answers by the start of the request target. A target that matches no branch, such as the batch
  // cancel, still gets code "0" with empty data.
  peer.answer([&](const venue_test::JsonPeer::Seen& s) {
    json::array data;
    if (s.target.starts_with("/api/v5/trade/orders-pending")) {
      for (int i = 0; i < 30; ++i) data.push_back(json::object{{"ordId", std::to_string(100 + i)}});
      data.push_back(json::object{{"ordId", 7}});  // not a text: skipped
    } else if (s.target.starts_with("/api/v5/account/leverage-info")) {
      data.push_back(json::object{{"lever", "2.5"}});
    } else if (s.target.starts_with("/api/v5/public/instruments")) {
      data.push_back(json::object{{"ctVal", "0.1"}, {"lotSz", "1"}, {"tickSz", "0.1"}});
    } else if (s.target.starts_with("/api/v5/account/positions-history")) {
      // A full first page, newest first, then an older page reaching back past the start.
      const bool older = s.target.find("&after=") != std::string::npos;
      // A page of 100 rows equals the requested limit, so the client must ask for more. The second
      // page holds only 2.
      const int rows = older ? 2 : 100;
      for (int i = 0; i < rows; ++i) {
        // The first page runs from start + 5000 down to start + 4901. The older page has start +
        // 10, which is kept, and start - 10, which is dropped, hence 100 + 1 = 101 results.
        const std::int64_t updated = older ? (i == 0 ? start + 10 : start - 10) : start + 5000 - i;
        // Instruments of their own: the instrument cache lives for the process.
        data.push_back(json::object{{"instId", i % 2 == 0 ? "PGA-USDT-SWAP" : "PGB-USDT-SWAP"},
                                    {"closeTotalPos", "2"},
                                    {"cTime", std::to_string(start)},
                                    {"uTime", std::to_string(updated)}});
      }
    }
    return net::ServerResponse{
        200, "application/json", {}, json::serialize(json::object{{"code", "0"}, {"data", data}})};
  });
  auto canceled = done(run(okx_cancel_all(venue(), okx(peer.origin()), "BTCUSDT")));
  ASSERT_TRUE(canceled.ok()) << canceled.error();
  auto seen = peer.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].target, "/api/v5/trade/cancel-batch-orders");
  const auto batch = json::parse(seen[1].body).as_array();
  ASSERT_EQ(batch.size(), 30u);
  EXPECT_EQ(batch[0], (json::object{{"instId", "BTC-USDT-SWAP"}, {"ordId", "100"}}));

  // The leverage text "2.5" is rounded to the whole number 3, not cut to 2.
  EXPECT_EQ(*done(run(okx_get_leverage(venue(), okx(peer.origin()), "BTCUSDT"))), 3u);

  // The instrument details are read from the origins, not from the credentials' base, so OKX must
  // point at the peer here too for those reads to be answered and counted.
  SpecOrigins origins = origins_;
  origins.okx = peer.origin();
  auto closed = done(run(okx_closed_positions(venue(), okx(peer.origin()), origins, start)));
  ASSERT_TRUE(closed.ok()) << closed.error();
  ASSERT_EQ(closed->size(), 101u);  // 100 + the one of the older page still after the start
  EXPECT_DOUBLE_EQ(closed->front().qty, 0.2);  // 2 contracts of 0.1
  EXPECT_EQ(closed->at(1).symbol, "PGBUSDT");
  seen = peer.seen();
  std::vector<std::string> history;
  int instrument_reads = 0;
  for (const auto& s : seen) {
    if (s.target.starts_with("/api/v5/account/positions-history")) history.push_back(s.target);
    if (s.target.starts_with("/api/v5/public/instruments")) ++instrument_reads;
  }
  // The second request continues from the oldest uTime of the first page, start + 5000 - 99.
  // Having exactly two entries also shows that paging stops there.
  EXPECT_EQ(history, (std::vector<std::string>{
                         "/api/v5/account/positions-history?instType=SWAP&limit=100",
                         fmt::format("/api/v5/account/positions-history?instType=SWAP&limit=100&"
                                     "after={}",
                                     start + 5000 - 99)}));
  EXPECT_EQ(instrument_reads, 2);  // one per instrument

  peer.answer([](const venue_test::JsonPeer::Seen&) {
    return net::ServerResponse{200, "application/json", {}, R"({"code":"0","data":[]})"};
  });
  EXPECT_EQ(done(run(okx_get_leverage(venue(), okx(peer.origin()), "BTCUSDT"))).error(),
            "okx: no leverage data");
  // Having nothing to cancel is a success with an empty data list, not an error.
  auto none = done(run(okx_cancel_all(venue(), okx(peer.origin()), "BTCUSDT")));
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, (json::object{{"data", json::array{}}}));
}

TEST_F(OkxTest, TradesAPositionAndMovingItsStopLeavesExactlyOneStop) {
  OkxOrder entry = order("buy", "market", 3, "htentry1");
  entry.stop_loss = 29000;
  entry.take_profit = 31000;
  auto placed = done(run(okx_place_order(venue(), okx(), entry)));
  ASSERT_TRUE(placed.ok()) << placed.error();
  EXPECT_EQ(placed->at("data").at(0).at("clOrdId"), "htentry1");

  auto frame = done(run(okx_position(venue(), okx(), "BTCUSDT", 0.01)));
  ASSERT_TRUE(frame.ok()) << frame.error();
  EXPECT_DOUBLE_EQ(frame->size, 0.03);
  EXPECT_DOUBLE_EQ(frame->entry, 30000);
  // The entry's stop and target live in a single algo order, so one is expected, not two.
  ASSERT_EQ(live_algos().size(), 1u);

  auto moved = done(run(okx_modify_tpsl(venue(), okx(), "BTCUSDT", 29500.0, 32000.0)));
  ASSERT_TRUE(moved.ok()) << moved.error();
  auto algos = live_algos();
  // The old protection must be gone and the new one present. Two orders would mean the earlier
  // stop could still fire.
  ASSERT_EQ(algos.size(), 1u);
  EXPECT_EQ(algos[0].at("slTriggerPx"), "29500");
  EXPECT_EQ(algos[0].at("tpTriggerPx"), "32000");
  // A stop above the price of a long is refused, and the old protection stays.
  auto refused = done(run(okx_modify_tpsl(venue(), okx(), "BTCUSDT", 30500.0, std::nullopt)));
  // With the price at 30000 a stop at 30500 is refused. The checks below then find 29500 still in
  // force, so the position must not lose its old stop before the new one has been accepted.
  EXPECT_EQ(refused.error(), "okx 1: SL trigger price must be less than the last price.");
  algos = live_algos();
  ASSERT_EQ(algos.size(), 1u);
  EXPECT_EQ(algos[0].at("slTriggerPx"), "29500");

  OkxOrder rest = order("buy", "limit", 2, "htrest1");
  // Well below the mark of 30000, so the buy rests and can be listed, and flatten later has an
  // open order to remove.
  rest.price = 25000;
  ASSERT_TRUE(done(run(okx_place_order(venue(), okx(), rest))).ok());
  auto orders = done(run(okx_open_orders(venue(), okx(), "BTCUSDT", 0.01)));
  ASSERT_TRUE(orders.ok());
  ASSERT_EQ(orders->size(), 1u);
  // The listing reports the client order id as order_id, the same id the order was placed with.
  EXPECT_EQ(orders->at(0).order_id, "htrest1");
  EXPECT_DOUBLE_EQ(orders->at(0).qty, 0.02);
  EXPECT_EQ(orders->at(0).status, "live");
  auto gone = done(run(okx_cancel_order(venue(), okx(), "BTCUSDT", "htmissing")));
  EXPECT_EQ(gone.error(),
            "okx 1: Order cancellation failed as the order has been filled, canceled or does not "
            "exist");

  ASSERT_TRUE(done(run(okx_set_leverage(venue(), okx(), "BTCUSDT", 10))).ok());
  EXPECT_EQ(*done(run(okx_get_leverage(venue(), okx(), "BTCUSDT"))), 10u);
  auto balance = done(run(okx_usdt_balance(venue(), okx())));
  ASSERT_TRUE(balance.ok()) << balance.error();
  // Only the entry fee has been taken: 0.03 × 30000 × 0.0005 = 0.45, leaving 9999.55. The mark has
  // not moved, so there is no profit or loss to count.
  EXPECT_NEAR(*balance, 10000 - 0.03 * 30000 * 0.0005, 1e-9);

  // Separates the closing time from the opening time, so the ext_id check at the end can tell
  // which of the two is used.
  clock_.advance(1s);
  // Lies between the stop at 29500 and the target at 32000, so neither leg applies and it is
  // flatten that closes the position, at 30500.
  okx_mark("30500");
  // Flatten must not print a warning when all goes well. The capture has to be ended by
  // GetCapturedStderr, which also returns the text.
  testing::internal::CaptureStderr();
  auto flat = done(run(okx_flatten(venue(), okx(), "BTCUSDT")));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(flat.ok()) << flat.error();
  // Two entries while there is a position to close; the repeated call below returns one.
  EXPECT_EQ(flat->size(), 2u);
  EXPECT_EQ(done(run(okx_position(venue(), okx(), "BTCUSDT", 0.01)))->size, 0);
  EXPECT_TRUE(done(run(okx_open_orders(venue(), okx(), "BTCUSDT", 0.01)))->empty());
  // Nothing left to close: OKX's 51023 is success.
  auto again = done(run(okx_flatten(venue(), okx(), "BTCUSDT")));
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->size(), 1u);

  auto closed =
      done(run(okx_closed_positions(venue(), okx(), origins_, kStart - kStart % 86'400'000)));
  ASSERT_TRUE(closed.ok()) << closed.error();
  ASSERT_EQ(closed->size(), 1u);
  EXPECT_EQ(closed->at(0).symbol, "BTCUSDT");
  EXPECT_EQ(closed->at(0).side, "LONG");
  EXPECT_DOUBLE_EQ(closed->at(0).qty, 0.03);
  EXPECT_DOUBLE_EQ(closed->at(0).entry, 30000);
  EXPECT_DOUBLE_EQ(closed->at(0).exit, 30500);
  // The id is built from the opening time: the clock stood at kStart on entry and one second later
  // on closing.
  EXPECT_EQ(closed->at(0).ext_id, fmt::format("okx_BTCUSDT_{}", kStart));
}

// Each refusal is compared as a whole string, so a key, passphrase or address that slipped into
// the message would fail the test.
TEST_F(OkxTest, KeysPassphrasesAndTheDemoFlagAreCheckedAndFailuresCarryNoSecrets) {
  VenueCredentials demo = okx();
  demo.demo = true;
  EXPECT_EQ(done(run(okx_usdt_balance(venue(), demo))).error(),
            "okx 50101: APIKey does not match current environment.");
  VenueCredentials wrong = okx();
  wrong.passphrase = "nope";
  EXPECT_EQ(done(run(okx_usdt_balance(venue(), wrong))).error(),
            "okx 50105: Request header OK-ACCESS-PASSPHRASE incorrect.");
  // Starts again from valid credentials so that the secret is the only thing wrong and the
  // signature check is the one that answers.
  wrong = okx();
  wrong.api_secret = "nope";
  EXPECT_EQ(done(run(okx_usdt_balance(venue(), wrong))).error(), "okx 50113: Invalid Sign");
  // 31 s apart from OKX's clock.
  ManualClock late(kStart - 31'000);
  // The request context is built by hand because venue() would use the fixture's clock. OKX
  // accepts a timestamp up to 30 s off, so 31 s is just outside.
  EXPECT_EQ(done(run(okx_usdt_balance(VenueHttp{http_, &late, 5s}, okx()))).error(),
            "okx 50102: Timestamp request expired.");

  // Nothing is expected to listen on port 1, so the connection itself fails. The message names
  // only OKX, not the address.
  EXPECT_EQ(done(run(okx_usdt_balance(venue(), okx("http://127.0.0.1:1")))).error(),
            "network: request to OKX failed");
  VenueCredentials broken = okx();
  // A line break inside a header value would end that header and begin another. The request must
  // fail instead, with the same general message, which does not repeat the value.
  broken.passphrase = "pass\r\nX-Injected: 1";
  EXPECT_EQ(done(run(okx_usdt_balance(venue(), broken))).error(), "network: request to OKX failed");
  // OKX ids are letters and digits only: checked before anything is sent.
  EXPECT_EQ(done(run(okx_place_order(venue(), okx(), order("buy", "market", 1, "ht-1")))).error(),
            "okx: a client order id is 1 to 32 letters and digits");
}

}  // namespace
}  // namespace ht::binance_test::okx_test
