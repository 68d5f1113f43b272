#include "net/loopback_server.h"

#include <gtest/gtest.h>

#include <atomic>

#include "app/runtime.h"
#include "net/http_client.h"
#include "testbed/raw_socket.h"
#include "testbed/wait.h"

namespace ht::net::loopback_server_test {
namespace {

using namespace std::chrono_literals;

std::string status_line(const std::string& response) {
  return response.substr(0, response.find("\r\n"));
}

class LoopbackServerTest : public testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<LoopbackServer>(runtime_.context(), LoopbackServerOptions{},
                                               [this](ServerRequest request, Responder reply) {
                                                 ++handled_;
                                                 if (request.path == "/hold")
                                                   return;  // never answered
                                                 reply.send({200, "text/plain", {}, "ok"});
                                               });
    ASSERT_TRUE(server_->start().ok());
  }

  std::string exchange(const std::string& request) {
    auto socket = testbed::RawSocket::connect(server_->port());
    EXPECT_TRUE(socket);
    if (!socket) return {};
    socket->write(request);
    return socket->read_until("\r\n\r\n", testbed::kWait);
  }

  Runtime runtime_{2};
  std::unique_ptr<LoopbackServer> server_;
  std::atomic<int> handled_{0};
};

TEST_F(LoopbackServerTest, AnswersOnlyRequestsAddressedToItselfFromNoOtherSite) {
  const auto port = std::to_string(server_->port());
  EXPECT_EQ(server_->origin(), "http://127.0.0.1:" + port);
  struct Case {
    std::string headers;
    const char* status;
  };
  const Case cases[] = {
      {"Host: 127.0.0.1:" + port + "\r\n", "HTTP/1.1 200 OK"},
      {"Host: localhost:" + port + "\r\n", "HTTP/1.1 200 OK"},
      {"Host: LOCALHOST:" + port + "\r\n", "HTTP/1.1 200 OK"},
      // A page that rebinds a name of its own to 127.0.0.1 sends its own name.
      {"Host: attacker.example:" + port + "\r\n", "HTTP/1.1 400 Bad Request"},
      {"Host: 127.0.0.1:1\r\n", "HTTP/1.1 400 Bad Request"},
      {"Host: 127.0.0.1\r\n", "HTTP/1.1 400 Bad Request"},
      {"", "HTTP/1.1 400 Bad Request"},
      {"Host: 127.0.0.1:" + port + "\r\nOrigin: http://127.0.0.1:" + port + "\r\n",
       "HTTP/1.1 200 OK"},
      {"Host: 127.0.0.1:" + port + "\r\nOrigin: https://attacker.example\r\n",
       "HTTP/1.1 403 Forbidden"},
      {"Host: 127.0.0.1:" + port + "\r\nOrigin: null\r\n", "HTTP/1.1 403 Forbidden"},
  };
  for (const auto& c : cases) {
    const auto before = handled_.load();
    const auto response = exchange("GET /fapi/v1/time HTTP/1.1\r\n" + c.headers + "\r\n");
    EXPECT_EQ(status_line(response), c.status) << c.headers;
    if (std::string_view(c.status).ends_with("200 OK")) {
      EXPECT_EQ(handled_.load(), before + 1);
    } else {
      EXPECT_EQ(handled_.load(), before) << "a refused request reached the handler";
    }
  }
}

TEST_F(LoopbackServerTest, StopEndsWaitingRequestsAndRefusesNewOnes) {
  auto socket = testbed::RawSocket::connect(server_->port());
  ASSERT_TRUE(socket);
  const auto port = std::to_string(server_->port());
  socket->write("GET /hold HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n");
  ASSERT_TRUE(testbed::wait_for([&] { return handled_ == 1; }));
  server_->stop();
  // The held request's connection ends without an answer.
  EXPECT_EQ(socket->read_until("\r\n\r\n", testbed::kWait), "");
  EXPECT_TRUE(testbed::wait_for([&] { return !testbed::RawSocket::connect(server_->port()); }));
  EXPECT_EQ(handled_, 1);
}

// A websocket reader that stops reading: once four of the largest messages wait for it, its
// socket goes rather than the server's memory, and the server goes on answering others.
TEST_F(LoopbackServerTest, AWebsocketWhoseReaderStopsIsDroppedPastItsQueueBound) {
  LoopbackServerOptions options;
  options.max_ws_message_bytes = 16 * 1024;  // a bound of 64 KiB
  testbed::Catch<std::shared_ptr<WsPeer>> opened;
  auto closed = std::make_shared<std::atomic<bool>>(false);
  LoopbackServer server(
      runtime_.context(), options,
      [](ServerRequest, Responder reply) {
        reply.send({200, "text/plain", {}, "ok"});
      },
      [&opened, closed](const ServerRequest&) -> std::variant<ServerResponse, WsSession> {
        WsSession session;
        session.opened = opened.callback();
        session.closed = [closed](const std::shared_ptr<WsPeer>&) { *closed = true; };
        return session;
      });
  ASSERT_TRUE(server.start().ok());
  const auto port = std::to_string(server.port());
  auto reader = testbed::RawSocket::connect(server.port());
  ASSERT_TRUE(reader);
  reader->write("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  ASSERT_EQ(status_line(reader->read_until("\r\n\r\n", testbed::kWait)),
            "HTTP/1.1 101 Switching Protocols");
  const auto peer = opened.wait();
  ASSERT_TRUE(peer && *peer);

  // Sent without waiting, as a feed sends: 32 MiB, far past what the kernel's buffers take in for
  // a reader that reads nothing, so that without the bound all of it would wait in memory.
  auto refused = std::make_shared<std::atomic<int>>(0);
  const std::string text(16 * 1024, 'x');
  for (int i = 0; i < 2048 && *refused == 0; ++i) {
    (*peer)->send(text, [refused](bool written) {
      if (!written) ++*refused;
    });
  }
  EXPECT_TRUE(testbed::wait_for([&] { return closed->load(); }));
  EXPECT_GT(refused->load(), 0);
  EXPECT_FALSE((*peer)->open());

  auto other = testbed::RawSocket::connect(server.port());
  ASSERT_TRUE(other);
  other->write("GET /fapi/v1/time HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n");
  EXPECT_EQ(status_line(other->read_until("\r\n\r\n", testbed::kWait)), "HTTP/1.1 200 OK");
}

// A body made piece by piece reaches the reader whole, in chunked encoding; a body whose pieces
// fail midway reaches it as a failure, never as a shorter answer that looks complete.
TEST_F(LoopbackServerTest, APieceByPieceBodyArrivesWholeOrAsAFailureNeverCut) {
  struct Case {
    const char* name;
    std::vector<std::optional<std::string>> pieces;  // nothing: the piece that fails
    std::optional<std::string> body;                 // nothing: the reader gets a failure
  };
  const std::vector<Case> cases = {
      {"three pieces", {"[", "1,2", "]"}, "[1,2]"},
      {"an empty piece between", {"[", "", "]"}, "[]"},
      {"no piece at all", {}, ""},
      {"a piece past the socket's buffers",
       {"[", std::string(4 << 20, 'x'), "]"},
       "[" + std::string(4 << 20, 'x') + "]"},
      {"pieces that fail after a start", {"[", "1", std::nullopt}, std::nullopt},
  };
  LoopbackServer server(
      runtime_.context(), LoopbackServerOptions{},
      [&cases](ServerRequest request, Responder reply) {
        const auto& pieces = cases.at(std::stoul(request.path.substr(1))).pieces;
        ServerResponse answer{200, "application/json", {}, ""};
        answer.pieces = [&pieces,
                         next = std::size_t{0}]() mutable -> Result<std::optional<std::string>> {
          if (next == pieces.size()) return std::optional<std::string>();
          const auto& piece = pieces[next++];
          if (!piece) return fail("the rows could not be read");
          return piece;
        };
        reply.send(std::move(answer));
      });
  ASSERT_TRUE(server.start().ok());
  auto client = HttpClient::make(runtime_.context());
  ASSERT_TRUE(client.ok());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    testbed::Catch<NetResult<HttpResponse>> reply;
    client->request({"GET", server.origin() + "/" + std::to_string(i), {}, ""}, reply.callback());
    const auto got = reply.wait();
    ASSERT_TRUE(got) << c.name;
    if (!c.body) {
      EXPECT_FALSE(got->ok()) << c.name << ": a cut body was taken for the whole";
      continue;
    }
    ASSERT_TRUE(got->ok()) << c.name << ": " << got->error();
    EXPECT_EQ((*got)->status, 200) << c.name;
    EXPECT_EQ((*got)->header("Transfer-Encoding"), "chunked") << c.name;
    EXPECT_EQ((*got)->body, *c.body) << c.name;
  }
}

}  // namespace
}  // namespace ht::net::loopback_server_test
