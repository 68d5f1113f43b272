// The Bybit client: its signature checked against OpenSSL, its reply check, its wire form on a
// recording peer, and its operations against the Bybit stand-in.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "binance_fixture.h"
#include "exchange/bybit/endpoints.h"
#include "exchange/bybit/rest.h"
#include "net/digest.h"
#include "venue_peer.h"

namespace ht::binance_test::bybit_test {
namespace {

using venue_test::done;

constexpr const char* kBybitKey = "bybitTestKey0001";
constexpr const char* kBybitSecret = "bybitTestSecret0000000000000001";

TEST(BybitSignature, MatchesOpensslOnTheDocumentedStringAndHashesALongSecretFirst) {
  // Bybit's v5 guide signs "1658384314791XXXXXXXXXX5000category=option&symbol=BTC-29JUL22-25000-C";
  // Bybit publishes no secret for it, so the test key is XXXXXXXXXX (reference/venues.md 1.3).
  const std::string payload = "category=option&symbol=BTC-29JUL22-25000-C";
  // The signed text is timestamp, key, the receive window "5000" and the payload, joined without
  // separators.
  const std::string sign = bybit_sign("XXXXXXXXXX", 1658384314791, "XXXXXXXXXX", payload);
  EXPECT_EQ(sign,
            venue_test::openssl_hmac("XXXXXXXXXX", "1658384314791XXXXXXXXXX5000" + payload, false));
  // The fixed value guards against a mistake shared by the client and the OpenSSL helper, which
  // the comparison above could not show.
  EXPECT_EQ(sign, "c00720f96c5934ca7057ac28ae65b823f83b8b67a8fe784e7795ca0fa3c148ec");

  // RFC 4231 test case 6: a 131-byte key is hashed first.
  const std::string long_key(131, '\xaa');
  EXPECT_EQ(net::hex_lower(net::hmac_sha256(
                long_key, "Test Using Larger Than Block-Size Key - Hash Key First")),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
  // HMAC replaces a key longer than SHA-256's 64-byte block by its digest. Signing with the
  // 131-byte key and signing with its 32-byte digest must therefore give the same result.
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(long_key.data()), long_key.size(), digest);
  // The length is passed explicitly because a digest may contain zero bytes, at which a plain C
  // string would end.
  const std::string hashed(reinterpret_cast<const char*>(digest), sizeof digest);
  EXPECT_EQ(bybit_sign(long_key, 1, "k", "x"), bybit_sign(hashed, 1, "k", "x"));
}

TEST(BybitReplyCheck, SucceedsOnlyOnTheIntegerRetCodeZero) {
  struct Case {
    int status;
    std::string body;
    const char* error;  // empty: success
  };
  // At 413 characters the page is well over the 120 that an error message quotes.
  const std::string page = "<html>" + std::string(400, 'x') + "</html>";
  // 119 ASCII characters, then a two-byte one that must not be split.
  const std::string accented = std::string(119, 'a') + "\xC3\xA9" + "tail";
  // A retCode that is not an integer, such as "0" or 5.0, is reported as -1, and so is a body that
  // is JSON but no object. As with an integer code, the HTTP status does not matter there: a 400
  // with retCode 0 passes. Blank bodies are described by their status, even one without a standard
  // name such as 599.
  const Case cases[] = {
      {200, R"({"retCode":0,"retMsg":"OK","result":{}})", ""},
      {400, R"({"retCode":0,"retMsg":"OK"})", ""},
      {200, R"({"retCode":10001,"retMsg":"params error"})", "bybit 10001: params error"},
      {200, R"({"retCode":"0","retMsg":"OK"})", "bybit -1: OK"},
      {200, R"({"retCode":5.0,"retMsg":""})", "bybit -1: "},
      {200, R"([1,2])", "bybit -1: unknown error"},
      {429, R"({"retCode":10006,"retMsg":"Too many visits!"})", "bybit 10006: Too many visits!"},
      {403, "",
       "bybit HTTP 403 Forbidden: key rejected (wrong/revoked key, or IP not whitelisted)"},
      {401, " \r\n",
       "bybit HTTP 401 Unauthorized: key rejected (wrong/revoked key, or IP not "
       "whitelisted)"},
      {429, "", "bybit HTTP 429: too many requests"},
      {502, "\n\t ", "bybit HTTP 502 Bad Gateway: empty response"},
      {599, "", "bybit HTTP 599 <unknown status code>: empty response"},
  };
  for (const auto& c : cases) {
    net::HttpResponse response{c.status, "", {}, c.body};
    auto got = bybit_check_response(response);
    if (*c.error == '\0') {
      EXPECT_TRUE(got.ok()) << c.body;
    } else {
      ASSERT_FALSE(got.ok()) << c.body;
      EXPECT_EQ(got.error(), c.error);
    }
  }
  auto cut = bybit_check_response({502, "", {}, page});
  EXPECT_EQ(cut.error(),
            "bybit HTTP 502 Bad Gateway: response is not JSON (" + page.substr(0, 120) + ")");
  // A cut after 120 bytes would fall between the two bytes of the last character. The quote
  // therefore runs to 119 + 2 = 121 bytes, and "tail" is dropped.
  auto whole = bybit_check_response({200, "", {}, accented});
  EXPECT_EQ(whole.error(),
            "bybit HTTP 200 OK: response is not JSON (" + accented.substr(0, 121) + ")");
}

class BybitTest : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    auto& b = testbed_.bybit();
    b.add_account({kBybitKey, kBybitSecret, dec("10000")});
    b.add_symbol({"BTCUSDT", "BTC", "USDT", dec("0.1"), dec("0.001"), dec("0.001"), 0});
    bybit_mark("30000");
    auto table = EndpointTable::defaults();
    // The overrides must be applied before the origin is read, or the base would be the default
    // address.
    ASSERT_TRUE(table.apply_overrides(testbed_.endpoints_json()).ok());
    bybit_base_ = table.origin(endpoint::bybit_rest);
  }

  void bybit_mark(const char* price) { testbed_.bybit().market().set_mark("BTCUSDT", dec(price)); }

  VenueCredentials bybit() const {
    VenueCredentials c;
    c.api_key = kBybitKey;
    c.api_secret = kBybitSecret;
    c.rest_base = bybit_base_;
    return c;
  }

  // Price, stop and target are left unset; a test fills in those it needs before sending.
  BybitOrder order(const char* side, const char* type, double qty, const char* link) {
    BybitOrder o;
    o.symbol = "BTCUSDT";
    o.side = side;
    o.order_type = type;
    o.qty = qty;
    o.order_link_id = link;
    return o;
  }

  Result<json::value> create(BybitOrder o) {
    return done(run(bybit_create_order(venue(), bybit(), std::move(o))));
  }

  // The position row as Bybit lists it.
  json::object position_row() {
    auto reply = done(
        run(bybit_get(venue(), bybit(), "/v5/position/list", "category=linear&symbol=BTCUSDT")));
    EXPECT_TRUE(reply.ok()) << reply.error();
    if (!reply) return {};
    return reply->at("result").at("list").at(0).as_object();
  }

  std::string bybit_base_;
};

TEST_F(BybitTest, SendsSortedCompactBodiesAndSignsExactlyWhatItSends) {
  // The peer gives one fixed reply with an empty result, so a call that needs data from it fails
  // although its request was sent and recorded.
  venue_test::JsonPeer peer(runtime_.context(), R"({"retCode":0,"result":{}})");
  VenueCredentials c = bybit();
  c.rest_base = peer.origin();
  BybitOrder entry = order("Buy", "Market", 0.01, "ht-entry");
  entry.stop_loss = 29000;
  entry.take_profit = 31000.5;
  ASSERT_TRUE(done(run(bybit_create_order(venue(), c, entry))).ok());
  // In binary floating point, 0.1 + 0.2 is slightly more than 0.3, which makes any rounding by the
  // client visible in the body.
  BybitOrder limit = order("Sell", "Limit", 0.1 + 0.2, "ht-limit");
  limit.price = 65000.0;
  ASSERT_TRUE(done(run(bybit_create_order(venue(), c, limit))).ok());
  ASSERT_TRUE(done(run(bybit_trading_stop(venue(), c, "BTCUSDT", std::nullopt, 32000.0))).ok());
  ASSERT_TRUE(done(run(bybit_wallet_balance(venue(), c))).error().size() > 0);  // no list: shape
  ASSERT_TRUE(done(run(bybit_get(venue(), c, "/v5/market/time", ""))).ok());

  const auto seen = peer.seen();
  ASSERT_EQ(seen.size(), 5u);
  // Keys are sorted and numbers sent as text without needless decimals. The trigger and mode keys
  // come with the stop and target; the limit order below has neither and so carries none of them.
  EXPECT_EQ(seen[0].body,
            R"({"category":"linear","orderLinkId":"ht-entry","orderType":"Market","qty":"0.01",)"
            R"("side":"Buy","slTriggerBy":"LastPrice","stopLoss":"29000","symbol":"BTCUSDT",)"
            R"("takeProfit":"31000.5","tpTriggerBy":"LastPrice","tpslMode":"Full"})");
  // An unquantised quantity goes out with every digit: callers quantise first.
  EXPECT_EQ(seen[1].body,
            R"({"category":"linear","orderLinkId":"ht-limit","orderType":"Limit",)"
            R"("price":"65000","qty":"0.30000000000000004","side":"Sell","symbol":"BTCUSDT",)"
            R"("timeInForce":"GTC"})");
  // The stop was not given, so no stopLoss key is sent at all; an empty or zero value could be
  // taken as a change to the stop. positionIdx is a number, unlike the prices.
  EXPECT_EQ(seen[2].body,
            R"({"category":"linear","positionIdx":0,"symbol":"BTCUSDT","takeProfit":"32000",)"
            R"("tpTriggerBy":"LastPrice","tpslMode":"Full"})");
  const std::string ts = std::to_string(kStart);
  // The signature covers the body byte for byte as recorded, so a body serialized again in another
  // form after signing would not match.
  EXPECT_EQ(venue_test::headers_of(seen[0], {"X-BAPI-", "Content-Type"}),
            (std::vector<std::pair<std::string, std::string>>{
                {"X-BAPI-API-KEY", kBybitKey},
                {"X-BAPI-TIMESTAMP", ts},
                {"X-BAPI-RECV-WINDOW", "5000"},
                {"X-BAPI-SIGN", venue_test::openssl_hmac(
                                    kBybitSecret, ts + kBybitKey + "5000" + seen[0].body, false)},
                {"Content-Type", "application/json"}}));
  EXPECT_EQ(seen[3].target, "/v5/account/wallet-balance?accountType=UNIFIED");
  // A GET has no body and no content type; with an empty query, no "?" either, and the
  // signature covers the timestamp, the key and "5000" alone.
  EXPECT_EQ(seen[4].target, "/v5/market/time");
  EXPECT_EQ(venue_test::headers_of(seen[4], {"X-BAPI-", "Content-Type"}),
            (std::vector<std::pair<std::string, std::string>>{
                {"X-BAPI-API-KEY", kBybitKey},
                {"X-BAPI-TIMESTAMP", ts},
                {"X-BAPI-RECV-WINDOW", "5000"},
                {"X-BAPI-SIGN",
                 venue_test::openssl_hmac(kBybitSecret, ts + kBybitKey + "5000", false)}}));
}

TEST_F(BybitTest, OpensProtectsReadsAndFlattensAPosition) {
  BybitOrder entry = order("Buy", "Market", 0.01, "ht-entry-1");
  entry.stop_loss = 29000;
  entry.take_profit = 31000;
  auto placed = create(entry);
  ASSERT_TRUE(placed.ok()) << placed.error();
  EXPECT_EQ(placed->at("result").at("orderLinkId"), "ht-entry-1");

  auto frame = done(run(bybit_position_frame(venue(), bybit(), "BTCUSDT")));
  ASSERT_TRUE(frame.ok()) << frame.error();
  EXPECT_DOUBLE_EQ(frame->size, 0.01);
  EXPECT_DOUBLE_EQ(frame->entry, 30000);
  EXPECT_GT(frame->liq_price, 0);
  EXPECT_DOUBLE_EQ(*done(run(bybit_position(venue(), bybit(), "BTCUSDT"))), 0.01);
  auto row = position_row();
  // The row gives prices as text with one decimal, so the comparison is with "29000.0" and not
  // with the "29000" that was sent.
  EXPECT_EQ(row.at("stopLoss"), "29000.0");
  EXPECT_EQ(row.at("takeProfit"), "31000.0");

  // Moving the target alone keeps the stop.
  ASSERT_TRUE(
      done(run(bybit_trading_stop(venue(), bybit(), "BTCUSDT", std::nullopt, 32000.0))).ok());
  row = position_row();
  EXPECT_EQ(row.at("stopLoss"), "29000.0");
  EXPECT_EQ(row.at("takeProfit"), "32000.0");
  // A stop at 31000 is above the price of the long, so Bybit refuses it and the client passes the
  // message on behind its code.
  auto wrong_side =
      done(run(bybit_trading_stop(venue(), bybit(), "BTCUSDT", 31000.0, std::nullopt)));
  ASSERT_FALSE(wrong_side.ok());
  EXPECT_TRUE(wrong_side.error().starts_with("bybit 10001: StopLoss:31000 set for Buy position"))
      << wrong_side.error();

  BybitOrder rest = order("Buy", "Limit", 0.002, "ht-rest-1");
  rest.price = 25000;
  ASSERT_TRUE(create(rest).ok());
  auto orders = done(run(bybit_open_orders(venue(), bybit(), "BTCUSDT")));
  // The resting limit, then the position's own target and stop (Bybit's ids, no link id).
  ASSERT_EQ(orders.size(), 3u);
  EXPECT_EQ(orders[0].order_id, "ht-rest-1");
  EXPECT_EQ(orders[0].type, "LIMIT");
  EXPECT_DOUBLE_EQ(orders[0].price, 25000);
  EXPECT_EQ(orders[0].status, "New");
  // The position's own orders close it, so for a long their side is SELL; they wait as
  // "Untriggered" until their price is reached.
  EXPECT_EQ(orders[1].side, "SELL");
  EXPECT_EQ(orders[1].type, "MARKET");
  EXPECT_EQ(orders[1].status, "Untriggered");
  ASSERT_TRUE(done(run(bybit_cancel_order(venue(), bybit(), "BTCUSDT", "ht-rest-1"))).ok());
  // The second cancel reports that the order is gone instead of counting as a success.
  auto gone = done(run(bybit_cancel_order(venue(), bybit(), "BTCUSDT", "ht-rest-1")));
  EXPECT_EQ(gone.error(), "bybit 110001: order not exists or too late to cancel");

  clock_.advance(1s);
  bybit_mark("30500");
  // The flatten writes to stderr when its cancel-all fails, so empty output shows that the cancel
  // went through.
  testing::internal::CaptureStderr();
  auto flat = done(run(bybit_flatten(venue(), bybit(), "BTCUSDT")));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(flat.ok()) << flat.error();
  ASSERT_EQ(flat->size(), 2u);  // the cancel-all reply and the close
  // The close has an id generated by the client, recognisable by its "ht-flat-" prefix.
  EXPECT_TRUE(flat->at(1).at("result").at("orderLinkId").as_string().starts_with("ht-flat-"));
  EXPECT_DOUBLE_EQ(*done(run(bybit_position(venue(), bybit(), "BTCUSDT"))), 0);
  // A flat position is a successful read with size and entry of zero, not an error.
  auto empty = done(run(bybit_position_frame(venue(), bybit(), "BTCUSDT")));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->size, 0);
  EXPECT_EQ(empty->entry, 0);

  auto closed = done(run(bybit_closed_positions(venue(), bybit(), kStart - kStart % 86'400'000)));
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].symbol, "BTCUSDT");
  EXPECT_EQ(closed[0].side, "LONG");  // closed by a Sell
  EXPECT_DOUBLE_EQ(closed[0].entry, 30000);
  EXPECT_DOUBLE_EQ(closed[0].exit, 30500);
  EXPECT_DOUBLE_EQ(closed[0].qty, 0.01);
  // 5 profit less the closing fill's taker fee of 0.055 %.
  EXPECT_NEAR(closed[0].pnl_usd, 5 - 0.01 * 30500 * 0.00055, 1e-6);
  EXPECT_EQ(closed[0].ext_id, fmt::format("bybit_BTCUSDT_{}", closed[0].open_time));
}

TEST_F(BybitTest, LeverageWalletAndTheFlattenOfAFlatPosition) {
  ASSERT_TRUE(done(run(bybit_set_leverage(venue(), bybit(), "BTCUSDT", 10))).ok());
  // Bybit's 110043: it already is 10.
  ASSERT_TRUE(done(run(bybit_set_leverage(venue(), bybit(), "BTCUSDT", 10))).ok());
  EXPECT_EQ(*done(run(bybit_leverage(venue(), bybit(), "BTCUSDT"))), 10u);
  EXPECT_EQ(done(run(bybit_set_leverage(venue(), bybit(), "BTCUSDT", 500))).error(),
            "bybit 10001: params error: leverage invalid");
  EXPECT_EQ(done(run(bybit_leverage(venue(), bybit(), "ETHUSDT"))).error(),
            "bybit 10001: params error: symbol invalid");

  auto wallet = done(run(bybit_wallet_balance(venue(), bybit())));
  ASSERT_TRUE(wallet.ok()) << wallet.error();
  // No order has been placed yet in this test, so no fee has touched the opening balance.
  EXPECT_DOUBLE_EQ(*wallet, 10000);

  // A flat flatten sends the cancel-all alone; a failed cancel-all is logged and passed over.
  auto flat = done(run(bybit_flatten(venue(), bybit(), "BTCUSDT")));
  ASSERT_TRUE(flat.ok());
  EXPECT_EQ(flat->size(), 1u);
  ASSERT_TRUE(create(order("Sell", "Market", 0.005, "ht-short")).ok());
  // The fault answers cancel-all with HTTP 200 and a non-zero retCode, so the failure has to be
  // recognised from the body.
  testbed::Fault busy;
  busy.scope = testbed::bybit::kScope;
  busy.path = "/v5/order/cancel-all";
  busy.body = R"({"retCode":10006,"retMsg":"Too many visits!"})";
  busy.status = 200;
  testbed_.faults().add(busy);
  testing::internal::CaptureStderr();
  auto closed = done(run(bybit_flatten(venue(), bybit(), "BTCUSDT")));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[bybit] cancel_all during flatten: bybit 10006: Too many visits!\n");
  ASSERT_TRUE(closed.ok()) << closed.error();
  // The failed cancel-all adds no reply to the result, so the one entry is the close. The position
  // must still end at zero: a busy cancel may not keep it open.
  EXPECT_EQ(closed->size(), 1u);
  EXPECT_DOUBLE_EQ(*done(run(bybit_position(venue(), bybit(), "BTCUSDT"))), 0);
}

TEST_F(BybitTest, RefusalsAndTransportFailuresNeverCarryTheKeyOrTheSignature) {
  VenueCredentials wrong = bybit();
  wrong.api_secret = "not the secret";
  auto refused = done(run(bybit_wallet_balance(venue(), wrong)));
  ASSERT_FALSE(refused.ok());
  // Bybit's origin_string repeats the signed text, which contains the API key. The refusal still
  // has to be recognisable by its start, while the key must be gone from what the client returns.
  EXPECT_TRUE(refused.error().starts_with("bybit 10004: error sign! origin_string["))
      << refused.error();
  EXPECT_EQ(refused.error().find(kBybitKey), std::string::npos) << refused.error();

  VenueCredentials unknown = bybit();
  unknown.api_key = "someone-else";
  EXPECT_EQ(done(run(bybit_wallet_balance(venue(), unknown))).error(),
            "bybit 10003: API key is invalid.");

  // A clock 6 s behind Bybit's is outside the receive window.
  ManualClock behind(kStart - 6000);
  VenueHttp late{http_, &behind, 5s};
  auto stale = done(run(bybit_wallet_balance(late, bybit())));
  EXPECT_TRUE(stale.error().starts_with("bybit 10002: ")) << stale.error();

  VenueCredentials closed = bybit();
  // Nothing is expected to listen on port 1. This failure to connect has a text of its own,
  // different from that of a request that could not be sent.
  closed.rest_base = "http://127.0.0.1:1";
  EXPECT_EQ(done(run(bybit_wallet_balance(venue(), closed))).error(),
            "network: could not connect to the exchange");
  VenueCredentials broken = bybit();
  // The line break would split the header in two, so the request fails, and the error repeats no
  // part of the key.
  broken.api_key = std::string(kBybitKey) + "\r\nX-Injected: 1";
  auto unsent = done(run(bybit_wallet_balance(venue(), broken)));
  EXPECT_EQ(unsent.error(), "network: exchange request failed");

  // Checked before anything is sent.
  EXPECT_EQ(create(order("Buy", "Market", 0.01, "ht id")).error(),
            "bybit: an order link id is 1 to 36 characters of letters, digits, _ and -");
  BybitOrder bad_symbol = order("Buy", "Market", 0.01, "ht-x");
  // An "&" in a symbol would start a new parameter wherever the symbol goes into a query.
  bad_symbol.symbol = "BTC&x=1";
  EXPECT_EQ(create(bad_symbol).error(), "bybit: a symbol is upper-case letters and digits only");
  // NaN has no valid written form as a quantity, so it is stopped before a body is built from it.
  EXPECT_EQ(create(order("Buy", "Market", std::nan(""), "ht-y")).error(),
            "bybit: quantity is not a finite number");
}

}  // namespace
}  // namespace ht::binance_test::bybit_test
