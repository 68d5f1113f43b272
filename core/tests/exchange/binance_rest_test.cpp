// The signed request against the Binance stand-in: signing, error texts, time-outs and the
// latency trace.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>

#include "binance_fixture.h"
#include "exchange/binance/orders.h"
#include "exchange/binance/rest.h"

namespace ht::binance_test::binance_rest_test {
namespace {

// The error texts never carry the key, the secret or the signed query.
void expect_no_secrets(const std::string& text) {
  // The search is case-sensitive: it looks for the lower-case parameter names that binance_sign
  // writes into the query, so an exchange message such as "Timestamp for this request is
  // outside..." does not trip it. A hit on either name means that part of the query has reached
  // the text.
  EXPECT_EQ(text.find(kKey), std::string::npos) << text;
  EXPECT_EQ(text.find(kSecret), std::string::npos) << text;
  EXPECT_EQ(text.find("signature"), std::string::npos) << text;
  EXPECT_EQ(text.find("timestamp"), std::string::npos) << text;
}

// Adds one helper to the shared fixture, which supplies the clock, the credentials and the bounded
// run() used below.
class BinanceRestTest : public StandInTest {
 protected:
  // Flattens two layers of outcome into one: run() may come back empty, and a completed request
  // may itself hold an error. Both end up in the returned Result, so a test can compare
  // reply.error() directly. The timeout is passed to venue() and bounds the request itself.
  Result<json::value> signed_get(const std::string& path, BinanceParams params = {},
                                 std::chrono::milliseconds timeout = 5s) {
    auto got =
        run(binance_signed_request(venue(timeout), credentials(), "GET", path, std::move(params)));
    // This text differs from the client's own "network: ..." texts, so a request that never
    // finished cannot pass for an expected time-out.
    if (!got) return fail("test: the request did not end within its bound");
    return std::move(*got);
  }
};

// USD-M Futures "General Info → SIGNED Endpoint Examples" (reference/venues.md, B3).
TEST_F(BinanceRestTest, SignsTheDocumentedUsdmExampleAndTheStandInAcceptsIt) {
  // The expected signature below holds for this key pair, this clock reading and this parameter
  // order together; a change to one of them needs a new expected value.
  const char* key = "dbefbc809e3e83c283a984c3a1459732ea7db1360ca80c5c2c8867408d28cc83";
  const char* secret = "2b55e1572659d7a124a4d21b1e638941d57e0a0a95c9d2969da6608b1a6bf6a3";
  // The POST further down is signed with this pair, so the exchange side must know the account
  // before it can check the signature and accept the order.
  testbed_.binance().add_account({key, secret, dec("100000"), {}});
  // binance_sign reads the timestamp from the clock it is given, so the clock must stand at the
  // example's time before signing.
  clock_.set_wall_ms(1591702613943);
  VenueCredentials c = credentials();
  c.api_key = key;
  c.api_secret = secret;
  const BinanceParams params = {{"symbol", "BTCUSDT"}, {"side", "BUY"},   {"type", "LIMIT"},
                                {"quantity", "1"},     {"price", "9000"}, {"timeInForce", "GTC"},
                                {"recvWindow", "5000"}};
  EXPECT_EQ(binance_sign(c, params, clock_),
            "symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=1&price=9000&timeInForce=GTC&"
            "recvWindow=5000&timestamp=1591702613943&signature="
            "3c661234138461fcc7a7d8746c6558c9842d4e10870d2ecbedf7777cad694af9");

  // Sends the same parameters over HTTP, which shows that the text checked above is also accepted
  // by a receiver that verifies it. The outer check is for an answer within the bound, the inner
  // one for success.
  auto placed = run(binance_signed_request(venue(), c, "POST", "/fapi/v1/order", params));
  ASSERT_TRUE(placed.has_value());
  ASSERT_TRUE(placed->ok()) << placed->error();
  EXPECT_EQ((*placed)->at("status"), "NEW");
  EXPECT_EQ((*placed)->at("side"), "BUY");
}

// Compares the query with a fixed head, then recomputes the signature from the part of the query
// in front of it. That second step fails if the client signs the raw values but sends the encoded
// ones.
TEST_F(BinanceRestTest, PutsParametersInOrderThenTimestampThenTheSignatureOverTheSentText) {
  struct Case {
    BinanceParams params;
    // Includes the trailing "&" whenever there are parameters and is empty when there are none, so
    // "timestamp=" can be appended directly.
    const char* before_timestamp;
  };
  const Case cases[] = {
      {{}, ""},
      {{{"symbol", "BTCUSDT"}, {"side", "SELL"}, {"quantity", "0.001"}},
       "symbol=BTCUSDT&side=SELL&quantity=0.001&"},
      // Values that would change the query's structure go out percent-encoded, and the
      // signature covers the encoded text that is sent.
      {{{"newClientOrderId", "a:b/c"}, {"note", "x y&z=1+2"}},
       "newClientOrderId=a%3Ab%2Fc&note=x%20y%26z%3D1%2B2&"},
      {{{"symbol", "\xEF\xBC\x91"}}, "symbol=%EF%BC%91&"},
  };
  for (const auto& c : cases) {
    const std::string query = binance_sign(credentials(), c.params, clock_);
    // For the SELL row this gives "symbol=BTCUSDT&side=SELL&quantity=0.001&timestamp=" followed by
    // kStart.
    const std::string expected_head =
        std::string(c.before_timestamp) + "timestamp=" + std::to_string(kStart);
    ASSERT_EQ(query.substr(0, expected_head.size()), expected_head) << query;
    const auto at = query.find("&signature=");
    // The signature must begin right where the head ends, so no further parameter can stand
    // between the timestamp and the signature.
    ASSERT_EQ(at, expected_head.size()) << query;
    // 11 is the length of "&signature=", which leaves only the digits after it.
    const std::string signature = query.substr(at + 11);
    EXPECT_EQ(signature, testbed::binance::sign(kSecret, query.substr(0, at)));
    // A digest of 32 bytes written as 64 lower-case hex digits; upper-case digits would fail.
    EXPECT_TRUE(std::regex_match(signature, std::regex("[0-9a-f]{64}"))) << signature;
  }
}

// The table fixes how a refusal is worded: "binance", the status with its reason, the msg and the
// code. A code counts only when it is a JSON integer, so 5.0 and "-1" both read as None, and a msg
// that is not a string becomes "unknown error". A body that is an array has neither and gets both
// defaults.
TEST_F(BinanceRestTest, AnswersAndRejectionsBecomeTheirTexts) {
  struct Case {
    int status;
    const char* content_type;
    const char* body;
    const char* error;  // nullptr: success with the body unchanged
  };
  const Case cases[] = {
      {400, "application/json", R"({"code":-2019,"msg":"Margin is insufficient."})",
       "binance 400 Bad Request: Margin is insufficient. (code=Some(-2019))"},
      {400, "application/json", R"({"code":-2013,"msg":"Order does not exist."})",
       "binance 400 Bad Request: Order does not exist. (code=Some(-2013))"},
      {400, "application/json", R"({"code":5.0})",
       "binance 400 Bad Request: unknown error (code=None)"},
      {400, "application/json", R"({"code":"-1","msg":7})",
       "binance 400 Bad Request: unknown error (code=None)"},
      {401, "application/json", R"([1,2])", "binance 401 Unauthorized: unknown error (code=None)"},
      {418, "application/json", R"({"code":-1003,"msg":"Way too many requests."})",
       "binance 418 I'm a teapot: Way too many requests. (code=Some(-1003))"},
      {503, "application/json", R"({"code":-1008,"msg":"Server is busy."})",
       "binance 503 Service Unavailable: Server is busy. (code=Some(-1008))"},
      {599, "application/json", R"({"msg":"odd"})",
       "binance 599 <unknown status code>: odd (code=None)"},
      // A 2xx reply is returned unchanged, even when it looks like an error.
      {200, "application/json", R"({"code":-1,"msg":"looks like an error"})", nullptr},
      // A body that is not JSON is a transport failure, not a rejection.
      {502, "text/html", "<html><body>502 Bad Gateway</body></html>",
       "network: exchange request failed"},
      {200, "application/json", "", "network: exchange request failed"},
      {400, "application/json", R"({"code":-2019,)", "network: exchange request failed"},
  };
  for (const auto& c : cases) {
    // Scripts the answer just before the request that uses it, so each row is judged on its own
    // reply.
    script("GET", "/fapi/v2/balance", c.status, c.body, 1, c.content_type);
    auto reply = signed_get("/fapi/v2/balance");
    if (c.error == nullptr) {
      ASSERT_TRUE(reply.ok()) << reply.error();
      // Compares parsed values, not text, so spacing and number formatting of the reply do not
      // matter.
      EXPECT_EQ(*reply, json::parse(c.body));
    } else {
      ASSERT_FALSE(reply.ok()) << c.body;
      EXPECT_EQ(reply.error(), c.error);
      expect_no_secrets(reply.error());
    }
  }
}

// Here the refusals come from the exchange side's own checks and not from a scripted body, through
// both binance_new_order and binance_signed_request, and both must be worded alike.
TEST_F(BinanceRestTest, TheStandInsOwnRefusalsCarryItsCode) {
  // 10 BTC at 30000 needs 15000 USDT of margin at 20x; the account holds 10000.
  OrderArgs order{"BTCUSDT", "BUY", "MARKET", "ht-1", 10, std::nullopt, std::nullopt, false, false};
  auto placed = run(binance_new_order(venue(), credentials(), order));
  ASSERT_TRUE(placed.has_value());
  ASSERT_FALSE(placed->ok());
  EXPECT_EQ(placed->error(), "binance 400 Bad Request: Margin is insufficient. (code=Some(-2019))");

  // The key stays valid and only the secret differs, so the request reaches the signature check
  // and fails there with -1022.
  VenueCredentials wrong = credentials();
  wrong.api_secret = "not-the-secret";
  auto refused = run(binance_signed_request(venue(), wrong, "GET", "/fapi/v2/balance", {}));
  ASSERT_TRUE(refused.has_value());
  ASSERT_FALSE(refused->ok());
  EXPECT_EQ(refused->error(),
            "binance 400 Bad Request: Signature for this request is not valid. "
            "(code=Some(-1022))");
}

// Provokes the failures on real connections first, then feeds hand-made failures to
// network_error_text to show that the kind of failure alone selects the text.
TEST_F(BinanceRestTest, TransportFailuresBecomeTheFourNetworkTexts) {
  // A stalled answer ends with the request's own bound.
  testbed::Fault hold;
  // Scope and path limit the fault to this one futures endpoint.
  hold.scope = testbed::binance::kFuturesScope;
  hold.path = "/fapi/v2/balance";
  hold.action = testbed::Fault::Action::hold;
  testbed_.faults().add(hold);
  // The held answer does not arrive, so the test lasts as long as the bound; 300 ms replaces the
  // helper's 5 s to keep it short.
  auto stalled = signed_get("/fapi/v2/balance", {}, 300ms);
  ASSERT_FALSE(stalled.ok());
  EXPECT_EQ(stalled.error(), "network: exchange request timed out");

  testbed::Fault reset;
  reset.scope = testbed::binance::kFuturesScope;
  reset.path = "/fapi/v2/balance";
  reset.action = testbed::Fault::Action::reset;
  testbed_.faults().add(reset);
  auto dropped = signed_get("/fapi/v2/balance");
  ASSERT_FALSE(dropped.ok());
  EXPECT_EQ(dropped.error(), "network: exchange request failed");

  // A port held bound but never listening: connecting to it is refused.
  const int held = ::socket(AF_INET, SOCK_STREAM, 0);
  // The socket must stay open until the request below has ended: while it holds the port, no other
  // program can start listening there and answer.
  ASSERT_GE(held, 0);
  sockaddr_in address{};
  // The port is left at zero by the initialiser, which makes bind choose a free one; getsockname
  // then reads the choice back, and ntohs turns it from network into host byte order.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string closed_origin = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  VenueCredentials nowhere = credentials();
  nowhere.rest_base = closed_origin;
  auto refused = run(binance_signed_request(venue(), nowhere, "GET", "/fapi/v2/balance", {}));
  ASSERT_TRUE(refused.has_value());
  ASSERT_FALSE(refused->ok());
  EXPECT_EQ(refused->error(), "network: could not connect to the exchange");
  ::close(held);

  // A key that cannot be a header value and a base that is not a URL are refused unsent.
  VenueCredentials bad_key = credentials();
  // CR LF would end the header line and begin another, so this string cannot be sent as one header
  // value.
  bad_key.api_key = std::string(kKey) + "\r\nX-Injected: 1";
  VenueCredentials bad_base = credentials();
  bad_base.rest_base = "not a url";
  // Both cases must give the general text. The check for secrets matters most for the first, whose
  // malformed key still contains kKey.
  for (const auto& c : {bad_key, bad_base}) {
    auto r = run(binance_signed_request(venue(), c, "GET", "/fapi/v2/balance", {}));
    ASSERT_TRUE(r.has_value());
    ASSERT_FALSE(r->ok());
    EXPECT_EQ(r->error(), "network: exchange request failed");
    expect_no_secrets(r->error());
  }

  // The detail handed in names a host and port, and the expected texts drop it: timed_out and
  // connect each have a text of their own, and other takes the general one.
  EXPECT_EQ(network_error_text({net::Failure::timed_out, "network: request to h:1 timed out"}),
            "network: exchange request timed out");
  EXPECT_EQ(network_error_text({net::Failure::connect, "network: could not resolve h"}),
            "network: could not connect to the exchange");
  EXPECT_EQ(network_error_text({net::Failure::other, "network: h:1 closed the connection"}),
            "network: exchange request failed");
}

// Runs the same three requests under each setting of the variable and counts what reaches stderr:
// two lines for "1", an empty capture for the other values.
TEST_F(BinanceRestTest, TracesLatencyOnlyWhenTheVariableIsExactlyOne) {
  const char* before = std::getenv("HT_TRACE_ORDER_LATENCY");
  // Copied into a string because the setenv calls below may overwrite the memory getenv points to;
  // afterwards the pointer only tells whether the variable was set.
  const std::string saved = before ? before : "";
  struct Case {
    const char* value;  // nullptr: unset
    bool traced;
  };
  const Case cases[] = {{"1", true},   {nullptr, false}, {"true", false},
                        {"01", false}, {" 1", false},    {"", false}};
  // The micro sign is two bytes in UTF-8 and std::regex matches char by char, so the units are
  // written as alternatives and not as a character class. The final newline makes the pattern
  // cover one complete line.
  const std::regex line(
      "\\[order-latency\\] /fapi/v2/balance: sign [0-9]+(\\.[0-9]+)?(s|ms|\xC2\xB5s|ns) "
      "\xC2\xB7 REST round-trip \\+ parse [0-9]+(\\.[0-9]+)?(s|ms|\xC2\xB5s|ns)\n");
  for (const auto& c : cases) {
    if (c.value) {
      setenv("HT_TRACE_ORDER_LATENCY", c.value, 1);
    } else {
      unsetenv("HT_TRACE_ORDER_LATENCY");
    }
    // A rejection and a success are both traced; a reply that is not JSON is not.
    script("GET", "/fapi/v2/balance", 400, R"({"code":-1,"msg":"no"})");
    script("GET", "/fapi/v1/time", 502, "<html></html>", 1, "text/html");
    // The capture must start after the variable is set and end before the checks, so that it holds
    // the output of these three requests alone.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(signed_get("/fapi/v2/balance").ok());
    EXPECT_TRUE(signed_get("/fapi/v2/balance").ok());
    EXPECT_FALSE(signed_get("/fapi/v1/time").ok());
    const std::string written = testing::internal::GetCapturedStderr();
    if (c.traced) {
      // Cuts after the first newline. regex_match must match its whole input, so a third line
      // would spoil the second match; with no newline at all, npos + 1 wraps to 0 and the first
      // part is empty, which fails as well.
      const auto split = written.find('\n') + 1;
      EXPECT_TRUE(std::regex_match(written.substr(0, split), line)) << written;
      EXPECT_TRUE(std::regex_match(written.substr(split), line)) << written;
      EXPECT_EQ(written.find(kKey), std::string::npos);
      EXPECT_EQ(written.find("signature"), std::string::npos);
    } else {
      EXPECT_EQ(written, "") << (c.value ? c.value : "(unset)");
    }
  }
  // The environment belongs to the whole process, so the old value, or its absence, is put back
  // for the tests that run later.
  if (before) {
    setenv("HT_TRACE_ORDER_LATENCY", saved.c_str(), 1);
  } else {
    unsetenv("HT_TRACE_ORDER_LATENCY");
  }
}

// On the wire: a protective order refused for its timestamp goes out exactly once more, after one
// reading of the server time of its own product, signed at the exchange's time (the local time
// when the server time cannot be read); the second refusal is the answer. Reads and cancels do the
// same; other orders go once.
TEST_F(BinanceRestTest, AProtectiveOrderRefusedForItsTimestampIsSentOnceMoreAtTheExchangesTime) {
  const std::string stale =
      R"({"code":-1021,"msg":"Timestamp for this request is outside of the recvWindow."})";
  // Nine seconds from the local clock, so the timestamp of the resent request shows which clock
  // signed it.
  const std::int64_t server = kStart + 9'000;
  struct Case {
    const char* path;
    const char* time_path;
    // When false the peer is given no answer for the time path. The time request is still made and
    // recorded, and the resend falls back to the local clock.
    bool time_answered;
    std::int64_t resent_at;
  };
  // The path decides which product's time is asked for: /fapi/ orders use /fapi/v1/time and /api/
  // orders use /api/v3/time.
  const Case cases[] = {
      {"/fapi/v1/algoOrder", "/fapi/v1/time", true, server},
      {"/api/v3/orderList/oco", "/api/v3/time", true, server},
      {"/api/v3/order", "/api/v3/time", false, kStart},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // A new peer for each case, so that seen() lists this case's requests only; it gets the secret
    // to verify signatures with.
    RecordingPeer peer(runtime_.context(), kSecret);
    // The same refusal meets both POSTs, so a client that kept on retrying would show up as more
    // than three requests.
    peer.answer("POST", c.path, stale, 400);
    if (c.time_answered) {
      peer.answer("GET", c.time_path, R"({"serverTime":)" + std::to_string(server) + "}");
    }
    VenueCredentials at_peer = credentials();
    at_peer.rest_base = peer.origin();
    auto sent = run(binance_send_protective(venue(), at_peer, c.path, {{"symbol", "BTCUSDT"}}));
    ASSERT_TRUE(sent.has_value());
    ASSERT_FALSE(sent->ok());
    EXPECT_EQ(sent->error(),
              "binance 400 Bad Request: Timestamp for this request is outside of the recvWindow. "
              "(code=Some(-1021))");
    const auto seen = peer.seen();
    // Stops the test here if the count is off, since the lines below index three entries.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].method + " " + seen[0].path, std::string("POST ") + c.path);
    EXPECT_EQ(param(seen[0], "timestamp"), std::to_string(kStart));
    EXPECT_EQ(seen[1].method + " " + seen[1].path, std::string("GET ") + c.time_path);
    // The server time is a public endpoint, so the request for it carries no key.
    EXPECT_FALSE(seen[1].api_key.has_value());
    EXPECT_EQ(seen[2].method + " " + seen[2].path, std::string("POST ") + c.path);
    EXPECT_EQ(param(seen[2], "timestamp"), std::to_string(c.resent_at));
    // A new timestamp changes the signed text, so the old signature would no longer fit; this
    // shows that the query was signed again.
    EXPECT_TRUE(seen[2].signature_valid);
  }

  // Reads and cancels the same way; a new order goes once.
  const std::pair<const char*, const char*> others[] = {{"GET", "/fapi/v1/openAlgoOrders"},
                                                        {"DELETE", "/fapi/v1/algoOrder"}};
  // These go through binance_signed_request directly, which shows that it resends GET and DELETE
  // by itself.
  for (const auto& [method, path] : others) {
    SCOPED_TRACE(path);
    RecordingPeer peer(runtime_.context(), kSecret);
    peer.answer(method, path, stale, 400);
    peer.answer("GET", "/fapi/v1/time", R"({"serverTime":)" + std::to_string(server) + "}");
    VenueCredentials at_peer = credentials();
    at_peer.rest_base = peer.origin();
    auto sent = run(binance_signed_request(venue(), at_peer, method, path, {}));
    ASSERT_TRUE(sent.has_value());
    EXPECT_FALSE(sent->ok());
    const auto seen = peer.seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].method + " " + seen[2].path, std::string(method) + " " + path);
    EXPECT_EQ(param(seen[2], "timestamp"), std::to_string(server));
  }

  RecordingPeer peer(runtime_.context(), kSecret);
  peer.answer("POST", "/fapi/v1/order", stale, 400);
  VenueCredentials at_peer = credentials();
  at_peer.rest_base = peer.origin();
  OrderArgs entry{"BTCUSDT", "BUY", "MARKET", "ht-1", 1, std::nullopt, std::nullopt, false, false};
  auto refused = run(binance_new_order(venue(), at_peer, entry));
  ASSERT_TRUE(refused.has_value());
  EXPECT_FALSE(refused->ok());
  // One recorded request means that neither a time request nor a second POST followed the refusal.
  EXPECT_EQ(peer.seen().size(), 1u);
}

TEST_F(BinanceRestTest, TheTimedFormReportsSignAndRoundTripInMilliseconds) {
  // On the process clock, so that the durations are real; the stand-in's clock follows it.
  clock_.set_wall_ms(system_clock().wall_ms());
  VenueHttp http = venue();
  // Only the clock of this copy is replaced. The signing timestamp comes from it too, which is why
  // the manual clock was moved to the present first.
  http.clock = &system_clock();
  auto timed =
      run(binance_signed_request_timed(http, credentials(), "GET", "/fapi/v2/balance", {}));
  ASSERT_TRUE(timed.has_value());
  ASSERT_TRUE(timed->ok()) << timed->error();
  EXPECT_TRUE((*timed)->value.is_array());
  // Signing may take less than one step of the clock, so zero is allowed here; a round trip over a
  // socket must take measurable time.
  EXPECT_GE((*timed)->sign_ms, 0.0);
  EXPECT_GT((*timed)->rest_ms, 0.0);
}

// Codes without a known reason keep their number and get a placeholder, as 299 shows.
TEST(BinanceTexts, WritesStatusesAndDurationsInTheirReadableForms) {
  const std::pair<int, const char*> statuses[] = {
      {200, "200 OK"},
      {400, "400 Bad Request"},
      {404, "404 Not Found"},
      {418, "418 I'm a teapot"},
      {429, "429 Too Many Requests"},
      {502, "502 Bad Gateway"},
      {504, "504 Gateway Timeout"},
      {299, "299 <unknown status code>"},
  };
  for (const auto& [status, text] : statuses) EXPECT_EQ(http_status_text(status), text);

  using std::chrono::nanoseconds;
  // The largest unit that gives at least 1 is chosen, and the fraction is written without trailing
  // zeros: 999 stays in ns, 1,000 becomes 1 µs, and 1,500,000 becomes 1.5 ms. Nothing is rounded
  // away, so one nanosecond over a second still shows nine decimals.
  const std::pair<long long, const char*> durations[] = {
      {0, "0ns"},
      {850, "850ns"},
      {999, "999ns"},
      {1'000, "1\xC2\xB5s"},
      {41'200, "41.2\xC2\xB5s"},
      {85'123'456, "85.123456ms"},
      {1'500'000, "1.5ms"},
      {2'000'000'000, "2s"},
      {1'000'000'001, "1.000000001s"},
  };
  for (const auto& [ns, text] : durations) EXPECT_EQ(duration_text(nanoseconds(ns)), text);
}

}  // namespace
}  // namespace ht::binance_test::binance_rest_test
