// The webhook listener on real loopback sockets, driven through its commands: what a guesser of
// the secret and a flood of silent connections can and cannot do.

#include "signals/signal_server.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "../ipc/test_app.h"
#include "../net/another_user.h"
#include "../net/refused_port.h"
#include "ipc/signals.h"
#include "signals/secret_failures.h"
#include "signals/signal_server_state.h"

namespace ht::signal_server_test {
namespace {

using test_support::TestApp;

constexpr const char* kSecret = "Q7m2Xc9LpR4tV8nZ3kHs6WdY";

// The events of the windows, by name.
class Heard {
 public:
  explicit Heard(AppHandle& app) : app_(app) {
    for (const char* name : {"signal", "signalServerStatus", "signalServerNotice"}) {
      ids_.push_back(app.events().listen(name, [this, name](const std::string& payload) {
        std::lock_guard lock(mutex_);
        seen_.emplace_back(name, payload);
        changed_.notify_all();
      }));
    }
  }
  ~Heard() {
    for (auto id : ids_) app_.events().unlisten(id);
  }
  // Waits until `count` events named `name` have come.
  bool wait_for(const std::string& name, std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return count_of(name) >= count; });
  }
  std::size_t count(const std::string& name) {
    std::lock_guard lock(mutex_);
    return count_of(name);
  }
  std::vector<std::string> payloads(const std::string& name) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [n, p] : seen_) {
      if (n == name) out.push_back(p);
    }
    return out;
  }

 private:
  std::size_t count_of(const std::string& name) const {
    std::size_t n = 0;
    for (const auto& seen : seen_) n += seen.first == name;
    return n;
  }
  AppHandle& app_;
  std::vector<std::uint64_t> ids_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, std::string>> seen_;
};

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the socket has something to read (or was closed) within `within`.
bool readable(int fd, std::chrono::milliseconds within) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(within.count())) > 0;
}

// The status line of the answer, "" when the connection ended without one.
std::string status_line(int fd) {
  std::string got;
  char chunk[256];
  while (readable(fd, std::chrono::seconds(10))) {
    const auto n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    got.append(chunk, static_cast<std::size_t>(n));
  }
  return got.substr(0, got.find("\r\n"));
}

std::string signal_request(std::string_view secret) {
  const std::string body = R"({"symbol":"BTCUSDT","side":"buy"})";
  return "POST /hook HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Signal-Secret: " + std::string(secret) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Sends the request on a new connection; the connection, for its answer to be read.
int send_request(std::uint16_t port, const std::string& request) {
  const int fd = connect_to(port);
  if (fd >= 0) (void)!::write(fd, request.data(), request.size());
  return fd;
}

std::string answer(std::uint16_t port, const std::string& request) {
  const int fd = send_request(port, request);
  if (fd < 0) return "no connection";
  auto line = status_line(fd);
  ::close(fd);
  return line;
}

class SignalServerTest : public ::testing::Test {
 protected:
  std::uint16_t start(const std::string& secret) {
    const auto port = test_support::refused_port();
    auto& state = *app_.states().find<SignalServerState>();
    EXPECT_TRUE(ipc::start_signal_server(app_, state, port, secret).ok());
    EXPECT_TRUE(heard_.wait_for("signalServerStatus", 1));
    return port;
  }

  TestApp app_;
  Heard heard_{app_};
};

// Past the first five failures a guesser's requests wait their turn before the secret is looked
// at, the trader is told once, and the right secret still gets its signal through afterwards.
TEST_F(SignalServerTest, WrongSecretsAreSlowedDownAndTheTraderIsTold) {
  const auto port = start(kSecret);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(answer(port, signal_request("guess")), "HTTP/1.1 401 Unauthorized");
  }
  ASSERT_TRUE(heard_.wait_for("signalServerNotice", 1));
  EXPECT_NE(heard_.payloads("signalServerNotice")[0].find("5 requests in a row"),
            std::string::npos);

  const int slowed = send_request(port, signal_request("guess"));
  ASSERT_GE(slowed, 0);
  EXPECT_FALSE(readable(slowed, std::chrono::milliseconds(500)));
  EXPECT_EQ(status_line(slowed), "HTTP/1.1 401 Unauthorized");
  ::close(slowed);
  EXPECT_EQ(heard_.count("signalServerNotice"), 1u);

  // Letter case is still ignored, as senders may rely on.
  std::string lower(kSecret);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(answer(port, signal_request(lower)), "HTTP/1.1 200 OK");
  EXPECT_TRUE(heard_.wait_for("signal", 1));
}

// A guesser running as another user is slowed down alone: the terminal's own user's sender is
// answered at once, wrong secret or right.
TEST_F(SignalServerTest, AGuesserOfAnotherUserDoesNotHoldUpTheTradersSender) {
  const auto port = start(kSecret);
  const auto guessed = test_support::status_from_another_user(port, signal_request("guess"), 5);
  if (guessed == test_support::kCannotChangeUser) {
    GTEST_SKIP() << "this test must run as root to send as another user (uid 65534)";
  }
  EXPECT_EQ(guessed, "HTTP/1.1 401 Unauthorized");
  ASSERT_TRUE(heard_.wait_for("signalServerNotice", 1));

  const int mistaken = send_request(port, signal_request("typo"));
  EXPECT_TRUE(readable(mistaken, std::chrono::seconds(1)));
  EXPECT_EQ(status_line(mistaken), "HTTP/1.1 401 Unauthorized");
  ::close(mistaken);
  const int right = send_request(port, signal_request(kSecret));
  EXPECT_TRUE(readable(right, std::chrono::seconds(1)));
  EXPECT_EQ(status_line(right), "HTTP/1.1 200 OK");
  ::close(right);
}

// Connections that say nothing fill the cap for two seconds at most, and one past the cap waits
// in the queue instead of being closed: a real signal behind them is served, not refused.
TEST_F(SignalServerTest, SilentConnectionsCannotShutOutARealSignal) {
  const auto port = start(kSecret);
  std::vector<int> silent;
  for (int i = 0; i < 40; ++i) {
    const int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    silent.push_back(fd);
  }
  EXPECT_EQ(answer(port, signal_request(kSecret)), "HTTP/1.1 200 OK");
  EXPECT_TRUE(heard_.wait_for("signal", 1));
  for (const int fd : silent) ::close(fd);
}

// The turns of one sender: free at first, then one at a time and further apart, up to the
// longest; another sender is not held up, and a quiet spell forgives.
TEST(SecretFailures, ASendersTurnsSpreadOutAfterItsFreeFailures) {
  using namespace std::chrono_literals;
  signals::SecretFailures failures;
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  for (unsigned i = 1; i <= signals::kFreeFailures; ++i) {
    EXPECT_EQ(failures.turn("uid 65534", t0), 0ms);
    const auto verdict = failures.failed("uid 65534", t0);
    EXPECT_EQ(verdict.count, i);
    EXPECT_EQ(verdict.notice.has_value(), i == signals::kFreeFailures);
  }
  EXPECT_EQ(failures.turn("uid 65534", t0), 1000ms);
  EXPECT_EQ(failures.turn("uid 65534", t0), 2000ms);  // one at a time
  EXPECT_EQ(failures.turn("uid 0", t0), 0ms);
  for (int i = 0; i < 20; ++i) (void)failures.failed("uid 65534", t0);
  EXPECT_EQ(failures.turn("uid 65534", t0 + 10s), 20000ms);
  EXPECT_EQ(failures.turn("uid 65534", t0 + 10s), 50000ms);
  EXPECT_EQ(failures.turn("uid 65534", t0 + 10s + signals::kFailureMemory), 0ms);
}

}  // namespace
}  // namespace ht::signal_server_test
