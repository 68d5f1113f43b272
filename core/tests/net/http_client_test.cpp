#include "net/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "app/runtime.h"
#include "net/loopback_server.h"
#include "net/tls_trust.h"
#include "net/ws_client.h"
#include "refused_port.h"
#include "testbed/test_ca.h"
#include "testbed/wait.h"

namespace ht::net::http_client_test {
namespace {

using testbed::Catch;
using namespace std::chrono_literals;

// A loopback server whose handler the test sets, and a client on the same runtime.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }

  void start(LoopbackServerOptions options) {
    server_.reset();
    server_ = std::make_unique<LoopbackServer>(
        runtime_.context(), std::move(options), [this](ServerRequest request, Responder reply) {
          std::function<void(ServerRequest, Responder)> handler;
          {
            std::lock_guard lock(mutex_);
            seen_.push_back(request);
            handler = handler_;
          }
          if (handler) handler(std::move(request), std::move(reply));
        });
    ASSERT_TRUE(server_->start().ok());
  }

  void answer(std::function<void(ServerRequest, Responder)> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }

  std::vector<ServerRequest> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  HttpClient client(HttpClientOptions options = {}) {
    auto made = HttpClient::make(runtime_.context(), std::move(options));
    EXPECT_TRUE(made.ok());
    return *made;
  }

  std::optional<NetResult<HttpResponse>> send(const HttpClient& c, HttpRequest request,
                                              std::chrono::milliseconds bound = testbed::kWait) {
    Catch<NetResult<HttpResponse>> reply;
    c.request(std::move(request), reply.callback());
    return reply.wait(bound);
  }

  std::string url(std::string_view target) { return server_->origin() + std::string(target); }

  Runtime runtime_{2};
  std::unique_ptr<LoopbackServer> server_;
  std::mutex mutex_;
  std::function<void(ServerRequest, Responder)> handler_;
  std::vector<ServerRequest> seen_;
};

TEST_F(HttpClientTest, SendsTheTargetByteForByteAndReturnsEveryStatusAsAResponse) {
  answer([](ServerRequest request, Responder reply) {
    const int status = request.path == "/missing" ? 404 : request.path == "/busy" ? 503 : 200;
    reply.send({status, "application/json", {{"X-Echo", request.method}}, request.body});
  });
  auto c = client();
  struct Case {
    const char* method;
    const char* target;
    const char* body;
    int status;
  };
  const Case cases[] = {
      {"GET", "/fapi/v1/depth?symbol=BTCUSDT&limit=1000", "", 200},
      {"POST", "/api/v3/order?symbol=%EF%BC%91&side=BUY&signature=ABC", "a=1&b=2", 200},
      {"DELETE", "/x?k=a%2Bb&k2=~*'", "", 200},
      {"PUT", "/", "{}", 200},
      {"GET", "/missing", "", 404},
      {"GET", "/busy", "", 503},
  };
  for (const auto& c2 : cases) {
    auto result = send(c, {c2.method, url(c2.target), {{"X-MBX-APIKEY", "key"}}, c2.body});
    ASSERT_TRUE(result.has_value()) << c2.target;
    ASSERT_TRUE(result->ok()) << result->error();
    EXPECT_EQ((*result)->status, c2.status);
    EXPECT_EQ((*result)->body, c2.body);
    EXPECT_EQ((*result)->header("x-echo"), c2.method);
    const auto request = seen().back();
    EXPECT_EQ(request.method, c2.method);
    EXPECT_EQ(request.target, c2.target);
    EXPECT_EQ(request.header("X-MBX-APIKEY"), "key");
  }
}

TEST_F(HttpClientTest, KeepsOneConnectionAliveAcrossSequentialRequests) {
  answer([](ServerRequest, Responder reply) { reply.send({200, "text/plain", {}, "ok"}); });
  auto c = client();
  for (int i = 0; i < 3; ++i) {
    auto result = send(c, {"GET", url("/time"), {}, ""});
    ASSERT_TRUE(result && result->ok());
  }
  const auto requests = seen();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].connection, requests[1].connection);
  EXPECT_EQ(requests[1].connection, requests[2].connection);
}

TEST_F(HttpClientTest, AConnectionTheServerClosedIsNotReused) {
  // The server answers as if it would keep the connection, then closes it.
  answer([](ServerRequest, Responder reply) {
    reply.send({200, "text/plain", {}, "ok"});
    reply.close();
  });
  auto c = client();
  for (const char* method : {"GET", "GET", "POST"}) {
    auto result = send(c, {method, url("/t"), {}, ""});
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->ok()) << method << ": " << result->error();
  }
}

TEST_F(HttpClientTest, TransportFailuresReachTheCallerAsClearErrorsWithinTheTimeOut) {
  answer([](ServerRequest request, Responder reply) {
    if (request.path == "/reset") reply.reset();
    if (request.path == "/close") reply.close();
    // "/hang": never answered
  });
  // A port that was listening a moment ago and is now closed refuses connections.
  LoopbackServer gone(runtime_.context(), {}, [](ServerRequest, Responder) {});
  ASSERT_TRUE(gone.start().ok());
  const auto refused_origin = gone.origin();
  gone.stop();
  ASSERT_TRUE(testbed::wait_for([&] {
    auto r = send(client(), {"GET", refused_origin + "/", {}, "", 200ms});
    return r && !r->ok() && r->kind() == Failure::connect;
  }));

  auto c = client({.connect_timeout = 2s, .total_timeout = 300ms});
  struct Case {
    std::string url;
    Failure kind;
    const char* says;
  };
  const Case cases[] = {
      {url("/hang"), Failure::timed_out, "timed out"},
      {refused_origin + "/x", Failure::connect, "could not connect"},
      {url("/reset"), Failure::other, "reading the response"},
      {url("/close"), Failure::other, "closed the connection before answering"},
  };
  for (const auto& c2 : cases) {
    // The bound of the wait is the time-out plus slack for a loaded machine.
    auto result = send(c, {"POST", c2.url, {}, ""}, 300ms + 5s);
    ASSERT_TRUE(result.has_value()) << c2.url << " gave no answer within its time-out";
    ASSERT_FALSE(result->ok()) << c2.url;
    EXPECT_EQ(result->kind(), c2.kind) << result->error();
    EXPECT_TRUE(result->error().starts_with("network: ")) << result->error();
    EXPECT_NE(result->error().find(c2.says), std::string::npos) << result->error();
    EXPECT_NE(result->error().find("127.0.0.1:"), std::string::npos) << result->error();
  }
}

TEST_F(HttpClientTest, RefusesRequestsThatMustNotGoOutWithoutConnecting) {
  auto c = client();
  struct Case {
    HttpRequest request;
    const char* says;
  };
  const Case cases[] = {
      {{"GET", "http://example.com/api", {}, ""}, "plain http is allowed only to a loopback"},
      {{"GET", "http://10.0.0.1:80/api", {}, ""}, "plain http is allowed only to a loopback"},
      {{"GET", "ftp://127.0.0.1/x", {}, ""}, "scheme must be https"},
      {{"GET", "https://user:secret@example.com/", {}, ""}, "credentials"},
      {{"GET", "not a url", {}, ""}, "not valid"},
      {{"GET", url("/x"), {{"X-MBX-APIKEY", "key\r\nX-Evil: 1"}}, ""}, "X-MBX-APIKEY"},
      {{"GET", url("/x"), {{"Bad Name", "v"}}, ""}, "header name"},
      {{"GET", url("/x"), {{"Host", "evil.example"}}, ""}, "set by the connection"},
      {{"BREW", url("/x"), {}, ""}, "method"},
  };
  for (const auto& c2 : cases) {
    auto result = send(c, c2.request);
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->ok()) << c2.request.url;
    EXPECT_EQ(result->kind(), Failure::other);
    EXPECT_NE(result->error().find(c2.says), std::string::npos) << result->error();
    EXPECT_EQ(result->error().find("secret"), std::string::npos) << result->error();
    EXPECT_EQ(result->error().find("X-Evil"), std::string::npos) << result->error();
  }
  EXPECT_TRUE(seen().empty());
}

TEST_F(HttpClientTest, RefusesAResponseLargerThanTheLimit) {
  answer([](ServerRequest, Responder reply) {
    reply.send({200, "text/plain", {}, std::string(4096, 'x')});
  });
  auto result = send(client({.max_body_bytes = 1024}), {"GET", url("/big"), {}, ""});
  ASSERT_TRUE(result && !result->ok());
  EXPECT_NE(result->error().find("larger than 1024 bytes"), std::string::npos) << result->error();
}

TEST_F(HttpClientTest, TlsVerifiesThePeerAgainstTheGivenAuthorityAndTheHostName) {
  const auto certs = testbed::make_test_certificates({"localhost"}, {"127.0.0.1"});
  start({.tls = TlsIdentity{certs.server_chain_pem, certs.server_key_pem}});
  answer([](ServerRequest, Responder reply) { reply.send({200, "text/plain", {}, "secure"}); });
  const auto port = std::to_string(server_->port());
  const auto other = testbed::make_test_certificates();

  struct Case {
    std::string url;
    std::string ca;
    const char* fails;  // null when the exchange succeeds
  };
  const Case cases[] = {
      {"https://127.0.0.1:" + port + "/", certs.ca_pem, nullptr},
      {"https://localhost:" + port + "/", certs.ca_pem, nullptr},
      // The system's authorities alone do not know the test authority.
      {"https://127.0.0.1:" + port + "/", "", "certificate verify failed"},
      {"https://127.0.0.1:" + port + "/", other.ca_pem, "certificate verify failed"},
  };
  for (const auto& c2 : cases) {
    auto result = send(client({.extra_ca_pem = c2.ca}), {"GET", c2.url, {}, ""});
    ASSERT_TRUE(result.has_value());
    if (c2.fails == nullptr) {
      ASSERT_TRUE(result->ok()) << result->error();
      EXPECT_EQ((*result)->body, "secure");
    } else {
      ASSERT_FALSE(result->ok());
      EXPECT_EQ(result->kind(), Failure::connect);
      EXPECT_NE(result->error().find(c2.fails), std::string::npos) << result->error();
    }
  }
}

TEST_F(HttpClientTest, TlsRefusesACertificateIssuedForAnotherHost) {
  const auto certs = testbed::make_test_certificates({"exchange.example"}, {});
  start({.tls = TlsIdentity{certs.server_chain_pem, certs.server_key_pem}});
  answer([](ServerRequest, Responder reply) { reply.send({200, "text/plain", {}, "x"}); });
  auto result = send(client({.extra_ca_pem = certs.ca_pem}), {"GET", url("/"), {}, ""});
  ASSERT_TRUE(result && !result->ok());
  EXPECT_NE(result->error().find("mismatch"), std::string::npos) << result->error();
}

TEST_F(HttpClientTest, EveryClientSharesTheTlsSetUpAndTheSystemAuthoritiesAreReadOnce) {
  const auto certs = testbed::make_test_certificates({"localhost"}, {"127.0.0.1"});
  start({.tls = TlsIdentity{certs.server_chain_pem, certs.server_key_pem}});
  answer([](ServerRequest, Responder reply) { reply.send({200, "text/plain", {}, "secure"}); });
  const auto other = testbed::make_test_certificates();
  const auto https = "https://127.0.0.1:" + std::to_string(server_->port()) + "/";
  // Clients come and go as commands run: none of them reads the bundle again.
  for (int round = 0; round < 3; ++round) {
    for (const auto* ca : {&certs.ca_pem, &other.ca_pem, &certs.ca_pem}) {
      auto result = send(client({.extra_ca_pem = *ca}), {"GET", https, {}, ""});
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(result->ok(), ca == &certs.ca_pem) << (result->ok() ? "" : result->error());
    }
    auto plain = send(client(), {"GET", https, {}, ""});
    ASSERT_TRUE(plain && !plain->ok());
    EXPECT_NE(plain->error().find("certificate verify failed"), std::string::npos);
    EXPECT_TRUE(WsClient::make(runtime_.context(), {.extra_ca_pem = other.ca_pem}).ok());
  }
  EXPECT_EQ(trust_store_loads(), 1u);
}

// Requests held by the server until the test lets them go, and the most held at once.
class HeldRequests {
 public:
  void hold(Responder reply) {
    std::lock_guard lock(mutex_);
    if (released_) {
      reply.send({200, "text/plain", {}, "ok"});
      return;
    }
    held_.push_back(std::move(reply));
    most_ = std::max(most_, held_.size());
  }
  void release() {
    std::vector<Responder> held;
    {
      std::lock_guard lock(mutex_);
      released_ = true;
      held.swap(held_);
    }
    for (const auto& reply : held) reply.send({200, "text/plain", {}, "ok"});
  }
  std::size_t held() const {
    std::lock_guard lock(mutex_);
    return held_.size();
  }
  std::size_t most() const {
    std::lock_guard lock(mutex_);
    return most_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Responder> held_;
  std::size_t most_ = 0;
  bool released_ = false;
};

TEST_F(HttpClientTest, ABurstBeyondTheBoundWaitsItsTurnAndNoWaitBecomesAFalseTimeOut) {
  HeldRequests server;
  answer([&](ServerRequest, Responder reply) { server.hold(std::move(reply)); });
  auto c = client({.max_sending_per_origin = 3});
  std::vector<std::unique_ptr<Catch<NetResult<HttpResponse>>>> replies;
  const auto ask = [&](std::chrono::milliseconds timeout) {
    replies.push_back(std::make_unique<Catch<NetResult<HttpResponse>>>());
    c.request({"GET", url("/r"), {}, "", timeout}, replies.back()->callback());
  };
  // Three slow answers take every turn; nine more with a short time-out of their own wait.
  for (int i = 0; i < 3; ++i) ask(60s);
  ASSERT_TRUE(testbed::wait_for([&] { return server.held() == 3; }));
  const auto queued = std::chrono::steady_clock::now();
  for (int i = 0; i < 9; ++i) ask(1500ms);
  // Longer than the waiting requests' own time-out passes before any turn comes free.
  ASSERT_TRUE(
      testbed::wait_for([&] { return std::chrono::steady_clock::now() - queued > 2s; }, 10s));
  EXPECT_EQ(server.most(), 3u);
  server.release();
  for (auto& reply : replies) {
    auto got = reply->wait();
    ASSERT_TRUE(got.has_value());
    ASSERT_TRUE(got->ok()) << got->error();
    EXPECT_EQ((*got)->body, "ok");
  }
  EXPECT_EQ(seen().size(), 12u);
  EXPECT_EQ(server.most(), 3u);
}

TEST_F(HttpClientTest, ARequestThatWaitsTooLongForItsTurnIsNotSentAndSaysSo) {
  HeldRequests server;
  answer([&](ServerRequest, Responder reply) { server.hold(std::move(reply)); });
  auto c = client({.max_sending_per_origin = 1, .max_wait_for_turn = 200ms});
  Catch<NetResult<HttpResponse>> first;
  c.request({"GET", url("/first"), {}, "", 60s}, first.callback());
  ASSERT_TRUE(testbed::wait_for([&] { return server.held() == 1; }));
  auto second = send(c, {"POST", url("/second"), {}, "order"});
  ASSERT_TRUE(second && !second->ok());
  EXPECT_EQ(second->kind(), Failure::connect);
  EXPECT_EQ(second->error(), "network: too many requests to " + server_->origin().substr(7) +
                                 " at once: this one waited 0.2 s for its turn and was not sent");
  server.release();
  auto got = first.wait();
  ASSERT_TRUE(got && got->ok()) << (got ? got->error() : "no answer");
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0].path, "/first");
}

TEST_F(HttpClientTest, ABurstAgainstARefusedPortAnswersEveryCallWithTheRefusal) {
  const test_support::RefusingPort gone;
  const auto refused = "http://127.0.0.1:" + std::to_string(gone.port());
  auto c = client({.max_sending_per_origin = 4});
  std::vector<std::unique_ptr<Catch<NetResult<HttpResponse>>>> replies;
  for (int i = 0; i < 200; ++i) {
    replies.push_back(std::make_unique<Catch<NetResult<HttpResponse>>>());
    c.request({"GET", refused + "/api/market/klines", {}, ""}, replies.back()->callback());
  }
  for (auto& reply : replies) {
    auto got = reply->wait();
    ASSERT_TRUE(got.has_value());
    ASSERT_FALSE(got->ok());
    EXPECT_EQ(got->kind(), Failure::connect);
    EXPECT_NE(got->error().find("Connection refused"), std::string::npos) << got->error();
  }
}

TEST(HttpClientMake, RefusesAnExtraAuthorityThatIsNotACertificate) {
  Runtime runtime(1);
  auto made = HttpClient::make(runtime.context(), {.extra_ca_pem = "not a certificate"});
  ASSERT_FALSE(made.ok());
  EXPECT_TRUE(made.error().starts_with("network: "));
}

}  // namespace
}  // namespace ht::net::http_client_test
