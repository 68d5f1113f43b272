/*
 * Drives the websocket client against servers on loopback and checks messages, ends of stream,
 * time-outs and error texts. The fixture runs a LoopbackServer on the runtime's context, and its
 * helpers turn the client's callbacks into bounded waits on the test thread. An outer empty
 * optional means that no callback came in time, while a NetResult inside it tells success from
 * failure. For a read, a successful result without a message is the orderly end of the stream.
 * Where the server has to stay silent or write raw frames, a RawListener takes the fixture
 * server's place.
 */
#include "net/ws_client.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <mutex>

#include "app/runtime.h"
#include "net/loopback_server.h"
#include "refused_port.h"
#include "testbed/raw_socket.h"
#include "testbed/test_ca.h"
#include "testbed/wait.h"

namespace ht::net::ws_client_test {
namespace {

using testbed::Catch;
using namespace std::chrono_literals;
using Read = NetResult<std::optional<WsMessage>>;

// A loopback websocket server that echoes texts, answers "close" with a close frame and
// "reset" with a TCP reset, and remembers the peers it saw close.
class WsClientTest : public testing::Test {
 protected:
  void SetUp() override { start({}); }

  // SetUp calls this with default options, and a test may call it again to replace the server. An
  // origin must therefore be read after the last start, since the new server has its own address
  // and scheme.
  void start(LoopbackServerOptions options) {
    server_ = std::make_unique<LoopbackServer>(
        runtime_.context(), std::move(options), [](ServerRequest, Responder) {},
        [this](const ServerRequest& upgrade) -> std::variant<ServerResponse, WsSession> {
          // Returning a response instead of a session turns the upgrade down. This happens before
          // the request is recorded, so upgrades_ holds accepted upgrades only.
          if (upgrade.path == "/refuse") return ServerResponse{400, "application/json", {}, "{}"};
          {
            std::lock_guard lock(mutex_);
            upgrades_.push_back(upgrade);
          }
          WsSession session;
          session.message = [](const std::shared_ptr<WsPeer>& peer, std::string text) {
            if (text == "close") {
              peer->close(1000, "bye");
            } else if (text == "reset") {
              peer->reset();
            } else if (text.starts_with("big:")) {
              // "big:4096" is answered with 4096 times 'x' and no "echo:" prefix, so the reply has
              // exactly the size asked for. The text after the colon must be a number, as
              // std::stoul throws otherwise.
              peer->send(std::string(std::stoul(text.substr(4)), 'x'));
            } else {
              peer->send("echo:" + text);
            }
          };
          // Counted in a server callback and polled by the test body, hence the atomic.
          session.closed = [this](const std::shared_ptr<WsPeer>&) { ++closed_; };
          return session;
        });
    ASSERT_TRUE(server_->start().ok());
  }

  WsClient client(WsClientOptions options = {}) {
    auto made = WsClient::make(runtime_.context(), std::move(options));
    EXPECT_TRUE(made.ok());
    return *made;
  }

  // Blocks until the connect callback has come or the bound has passed. Tests check the optional
  // before the result, so that a lost callback shows up as a failure of its own and not as a hang.
  std::optional<NetResult<WsConnection>> connect(const WsClient& c, std::string url,
                                                 HttpHeaders headers = {},
                                                 std::chrono::milliseconds bound = testbed::kWait) {
    Catch<NetResult<WsConnection>> opened;
    c.connect(std::move(url), std::move(headers), opened.callback());
    return opened.wait(bound);
  }

  // Waits for one read to finish. The socket allows a single waiting read, so this must not be
  // called while another one is pending.
  static std::optional<Read> read(const WsConnection& socket,
                                  std::chrono::milliseconds bound = testbed::kWait) {
    Catch<Read> got;
    socket.read(got.callback());
    return got.wait(bound);
  }

  // Declared before server_ and so destroyed after it, because the server is built on this
  // runtime's context.
  Runtime runtime_{2};
  std::unique_ptr<LoopbackServer> server_;
  std::mutex mutex_;
  std::vector<ServerRequest> upgrades_;
  std::atomic<int> closed_{0};
};

TEST_F(WsClientTest, MessagesGoBothWaysInOrderAndACloseFrameEndsTheStream) {
  auto opened = connect(client(), server_->origin(true) + "/ws/listen-key?x=1", {{"X-Key", "k"}});
  ASSERT_TRUE(opened && opened->ok()) << (opened ? opened->error() : "no answer");
  const auto& socket = **opened;
  // All twenty are sent before the first read, so the replies must come back in sending order and
  // none may be lost while no read is waiting.
  for (int i = 0; i < 20; ++i) socket.send("m" + std::to_string(i));
  for (int i = 0; i < 20; ++i) {
    auto got = read(socket);
    ASSERT_TRUE(got && got->ok() && got->value().has_value());
    EXPECT_EQ(got->value()->data, "echo:m" + std::to_string(i));
    EXPECT_FALSE(got->value()->binary);
  }
  {
    // The server's upgrade callback fills the list under this lock, so the test takes it too.
    std::lock_guard lock(mutex_);
    ASSERT_EQ(upgrades_.size(), 1u);
    // The server sees the target split at the question mark, with the path and the query each
    // complete.
    EXPECT_EQ(upgrades_[0].path, "/ws/listen-key");
    EXPECT_EQ(upgrades_[0].query, "x=1");
    EXPECT_EQ(upgrades_[0].header("X-Key"), "k");
  }
  socket.send("close");
  auto end = read(socket);
  ASSERT_TRUE(end && end->ok());
  // A close frame is a success without a message, which lets callers tell it from a dropped
  // connection.
  EXPECT_FALSE(end->value().has_value());
  // After the end, reads and sends fail at once instead of waiting.
  auto after = read(socket);
  ASSERT_TRUE(after && !after->ok());
  Catch<NetStatus> sent;
  socket.send("late", sent.callback());
  auto status = sent.wait();
  ASSERT_TRUE(status && !status->ok());
}

TEST_F(WsClientTest, MessagesOfEverySizeArriveWholeOneAfterAnother) {
  auto opened = connect(client(), server_->origin(true) + "/");
  ASSERT_TRUE(opened && opened->ok());
  const auto& socket = **opened;
  // Sent together, so that each reply is read while the one before waits to be taken.
  const std::size_t sizes[] = {70'000, 1, 5'000, 0, 300'000, 2};
  for (const auto size : sizes) socket.send("big:" + std::to_string(size));
  socket.send("last");
  for (const auto size : sizes) {
    auto got = read(socket);
    // The size 0 must arrive as a message that is present and empty. If it came as an absent
    // value, it would look like the end of the stream.
    ASSERT_TRUE(got && got->ok() && got->value().has_value()) << size;
    EXPECT_EQ(got->value()->data, std::string(size, 'x'));
  }
  auto last = read(socket);
  ASSERT_TRUE(last && last->ok() && last->value().has_value());
  EXPECT_EQ(last->value()->data, "echo:last");
}

TEST_F(WsClientTest, ASecondReadWhileOneWaitsFailsAtOnceAndTheFirstStillGetsItsMessage) {
  auto opened = connect(client(), server_->origin(true) + "/");
  ASSERT_TRUE(opened && opened->ok());
  const auto& socket = **opened;
  Catch<Read> first;
  socket.read(first.callback());
  // Nothing has been sent yet, so the first read cannot have finished and this one is sure to meet
  // it.
  auto second = read(socket);
  ASSERT_TRUE(second.has_value());
  ASSERT_FALSE(second->ok());
  EXPECT_EQ(second->error(), "network: a websocket read is already waiting");
  // Only now is there something to receive. It must go to the first read, which the refused one
  // may not have cancelled or replaced.
  socket.send("one");
  auto got = first.wait();
  ASSERT_TRUE(got && got->ok() && got->value().has_value());
  EXPECT_EQ(got->value()->data, "echo:one");
}

TEST_F(WsClientTest, FailuresEndTheStreamWithClearErrors) {
  struct Case {
    const char* send;
    std::size_t max_bytes;
    const char* says;
  };
  // The first row's limit of 1 MiB is far from reached, so only the reset can end that stream. The
  // second asks for 4096 bytes against a limit of 1024.
  const Case cases[] = {
      {"reset", 1u << 20, "dropped the websocket"},
      {"big:4096", 1024, "larger than the limit"},
  };
  for (const auto& c : cases) {
    // The size limit is an option of the client, so each case makes its own.
    auto opened = connect(client({.max_message_bytes = c.max_bytes}), server_->origin(true) + "/");
    ASSERT_TRUE(opened && opened->ok());
    (*opened)->send(c.send);
    auto got = read(**opened);
    ASSERT_TRUE(got.has_value()) << c.send;
    ASSERT_FALSE(got->ok()) << c.send;
    EXPECT_TRUE(got->error().starts_with("network: ")) << got->error();
    EXPECT_NE(got->error().find(c.says), std::string::npos) << got->error();
  }
}

TEST_F(WsClientTest, ConnectFailuresComeBackWithoutLeakingThePath) {
  // Nobody calls accept on this listener. The kernel still completes the TCP connection, so the
  // client gets as far as the upgrade request and then waits for an answer in vain.
  auto silent = testbed::RawListener::open();
  ASSERT_TRUE(silent);
  // Has to live until the loop is done, because the port refuses connects only while this object
  // holds it.
  const test_support::RefusingPort gone;
  const auto refused = "ws://127.0.0.1:" + std::to_string(gone.port());

  struct Case {
    std::string url;
    Failure kind;
    const char* says;
  };
  // The rows cover an upgrade turned down, a server that never answers, a closed port, plain ws to
  // a host that is not loopback, and a wrong scheme. The last two are faults of the URL itself and
  // so are of kind other.
  const Case cases[] = {
      {server_->origin(true) + "/refuse", Failure::connect,
       "refused the websocket upgrade with 400"},
      {"ws://127.0.0.1:" + std::to_string(silent->port()) + "/ws/secret-key", Failure::timed_out,
       "timed out"},
      {refused + "/ws/secret-key", Failure::connect, "could not connect"},
      {"ws://stream.example.com/ws/secret-key", Failure::other, "loopback"},
      {"https://127.0.0.1/ws/secret-key", Failure::other, "scheme must be wss"},
  };
  auto c = client({.connect_timeout = 300ms});
  for (const auto& c2 : cases) {
    // The wait is 5 s longer than the client's 300 ms, so a busy machine does not fail the test
    // but a time-out that never fires does.
    auto opened = connect(c, c2.url, {}, 300ms + 5s);
    ASSERT_TRUE(opened.has_value()) << c2.url << " gave no answer within its time-out";
    ASSERT_FALSE(opened->ok()) << c2.url;
    EXPECT_EQ(opened->kind(), c2.kind) << opened->error();
    EXPECT_NE(opened->error().find(c2.says), std::string::npos) << opened->error();
    // The path can carry a credential, such as a listen key, and error texts must not repeat it.
    EXPECT_EQ(opened->error().find("secret-key"), std::string::npos) << opened->error();
  }
}

TEST_F(WsClientTest, DroppingTheLastHandleClosesTheSocket) {
  {
    auto opened = connect(client(), server_->origin(true) + "/");
    ASSERT_TRUE(opened && opened->ok());
    (*opened)->read([](Read) {});  // a read still waiting must not keep the socket open
  }
  // The client was a temporary and is already gone, and the block's end dropped the connection.
  // The server seeing the close proves that the waiting read did not keep it alive.
  EXPECT_TRUE(testbed::wait_for([&] { return closed_ == 1; }));
}

TEST_F(WsClientTest, SecureSocketsVerifyTheServerAgainstTheGivenAuthority) {
  const auto certs = testbed::make_test_certificates();
  // Replaces the plain server from SetUp, so the URL is taken only afterwards and starts with wss.
  start({.tls = TlsIdentity{certs.server_chain_pem, certs.server_key_pem}});
  const auto url = server_->origin(true) + "/stream";
  ASSERT_TRUE(url.starts_with("wss://127.0.0.1:"));

  auto trusted = connect(client({.extra_ca_pem = certs.ca_pem}), url);
  ASSERT_TRUE(trusted && trusted->ok()) << (trusted ? trusted->error() : "no answer");
  (*trusted)->send("hello");
  auto got = read(**trusted);
  ASSERT_TRUE(got && got->ok() && got->value());
  EXPECT_EQ(got->value()->data, "echo:hello");

  // Same server and URL, but without the test authority: the handshake has to fail on the
  // certificate, which shows that the success above came from extra_ca_pem.
  auto untrusted = connect(client(), url);
  ASSERT_TRUE(untrusted && !untrusted->ok());
  EXPECT_EQ(untrusted->kind(), Failure::connect);
  EXPECT_NE(untrusted->error().find("certificate verify failed"), std::string::npos);
}

// A server written by hand, so that it can fall silent after the upgrade.
std::string accept_key(const std::string& request) {
  // Computes the Sec-WebSocket-Accept value of RFC 6455: the key joined with the protocol's fixed
  // GUID, hashed with SHA-1 and written as base64. The client checks this value, so a wrong one
  // would fail the upgrade.
  const auto at = request.find("Sec-WebSocket-Key: ");
  const auto end = request.find("\r\n", at);
  // 19 is the length of "Sec-WebSocket-Key: ", which leaves just the key up to the line end.
  const auto key = request.substr(at + 19, end - at - 19) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
  char out[64];
  // 20 digest bytes become 28 characters and a closing NUL, which fits the 64 bytes.
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out), digest, SHA_DIGEST_LENGTH);
  return std::string(out, static_cast<std::size_t>(n));
}

TEST_F(WsClientTest, AnswersPingsAndTimesOutWhenTheServerFallsSilent) {
  auto listener = testbed::RawListener::open();
  ASSERT_TRUE(listener);
  Catch<NetResult<WsConnection>> opened;
  // Started without waiting, because this same thread has to play the server before the connect
  // can finish. The client handle is gone after this statement, so the pending connect must live
  // on without it.
  client({.idle_timeout = 1000ms})
      .connect("ws://127.0.0.1:" + std::to_string(listener->port()) + "/ws", {}, opened.callback());
  auto peer = listener->accept(testbed::kWait);
  ASSERT_TRUE(peer);
  const auto request = peer->read_until("\r\n\r\n", testbed::kWait);
  ASSERT_NE(request.find("Upgrade: websocket"), std::string::npos);
  ASSERT_TRUE(peer->write(
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: " +
      accept_key(request) + "\r\n\r\n"));
  auto socket = opened.wait();
  ASSERT_TRUE(socket && socket->ok()) << (socket ? socket->error() : "no answer");

  Catch<Read> ended;
  (*socket)->read(ended.callback());
  // A ping from the server comes back as a pong with the same payload, masked by the client.
  ASSERT_TRUE(peer->write(std::string("\x89\x04ping", 6)));
  // Ten bytes are 2 of header, 4 of mask and 4 of payload.
  auto pong = peer->read_exactly(10, testbed::kWait);
  ASSERT_TRUE(pong);
  // 0x8a is a final frame with the pong opcode, and 0x84 is the mask bit with a length of 4.
  EXPECT_EQ(static_cast<unsigned char>((*pong)[0]), 0x8a);
  EXPECT_EQ(static_cast<unsigned char>((*pong)[1]), 0x84);
  std::string payload;
  // The mask is at bytes 2 to 5 and the payload at 6 to 9; XOR of the pairs restores the text.
  for (int i = 0; i < 4; ++i) payload += static_cast<char>((*pong)[6 + i] ^ (*pong)[2 + i]);
  EXPECT_EQ(payload, "ping");

  // Silence: the client's own ping goes unanswered and the read ends as timed out.
  auto result = ended.wait(1000ms + 5s);
  ASSERT_TRUE(result.has_value()) << "no time-out within the idle time-out";
  ASSERT_FALSE(result->ok());
  EXPECT_EQ(result->kind(), Failure::timed_out);
}

}  // namespace
}  // namespace ht::net::ws_client_test
