// How the service's listener holds up against local peers that misbehave: heads split over many
// writes, silent or endless heads, more connections than it allows, and a process that has run
// out of file descriptors. Raw sockets, since a well-behaved client cannot misbehave on purpose.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/runtime.h"
#include "net/clock.h"
#include "service/service.h"
#include "testbed/wait.h"

namespace ht::service {
namespace {

using namespace std::chrono_literals;
using testbed::wait_for;

std::filesystem::path listener_dir() {
  std::random_device random;
  auto dir = std::filesystem::temp_directory_path() /
             ("ht-listener-test-" + std::to_string(random()) + std::to_string(random()));
  std::filesystem::create_directories(dir);
  return dir;
}

// One TCP connection to 127.0.0.1, closed with the object.
class Peer {
 public:
  explicit Peer(std::uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    const int one = 1;
    if (connected_) setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Peer() {
    if (fd_ >= 0) close(fd_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool connected() const { return connected_; }

  bool write(std::string_view text) {
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }

  // Whether anything (bytes or the end of the connection) arrives within `timeout`.
  bool readable(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(timeout.count())) > 0;
  }

  // What arrives until the head of an answer is complete or the connection ends, within `timeout`.
  std::string read_head(std::chrono::milliseconds timeout = testbed::kWait) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (got.find("\r\n\r\n") == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left <= 0ms || !readable(left)) break;
      char buffer[4096];
      const auto n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

  // Everything until the server closes the connection, within `timeout`.
  std::string read_to_close(std::chrono::milliseconds timeout = testbed::kWait) {
    std::string got;
    while (!closed_) {
      const auto part = read_head(timeout);
      if (part.empty()) break;
      got += part;
    }
    return got;
  }

  bool closed() const { return closed_; }

 private:
  int fd_;
  bool connected_ = false;
  bool closed_ = false;
};

std::string me_request(std::uint16_t port) {
  return "GET /me HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

class ListenerTest : public testing::Test {
 protected:
  void TearDown() override {
    service_.reset();
    runtime_.shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::uint16_t start(net::ListenerLimits limits) {
    ServiceOptions options;
    options.data_dir = dir_;
    options.listener = limits;
    options.dev_credential = "dev-secret";
    service_ = std::make_unique<Service>(runtime_.context(), system_clock(), options);
    EXPECT_TRUE(service_->start().ok());
    return service_->port();
  }

  std::filesystem::path dir_ = listener_dir();
  Runtime runtime_{2};
  std::unique_ptr<Service> service_;
};

TEST_F(ListenerTest, AHeadIsReadToItsEndAcrossWritesWithinItsTimeAndSize) {
  net::ListenerLimits limits;
  limits.header_timeout = 300ms;
  limits.max_header_bytes = 1024;
  const auto port = start(limits);

  Peer split(port);
  ASSERT_TRUE(split.connected());
  const auto request = me_request(port);
  ASSERT_TRUE(split.write(request.substr(0, 20)));
  EXPECT_FALSE(split.readable(50ms));  // half a head is not answered yet
  ASSERT_TRUE(split.write(request.substr(20)));
  EXPECT_TRUE(split.read_head().starts_with("HTTP/1.1 401")) << "a head split in two";

  // Silence, and a head that never ends, both lose the connection once the time is up.
  Peer silent(port);
  Peer endless(port);
  ASSERT_TRUE(endless.write("GET /me HTTP/1.1\r\nX-More: 1\r\n"));
  for (Peer* peer : {&silent, &endless}) {
    EXPECT_EQ(peer->read_head(), "");
    EXPECT_TRUE(peer->closed());
  }

  Peer large(port);
  ASSERT_TRUE(large.write("GET /me HTTP/1.1\r\nX-Big: " + std::string(2048, 'a') + "\r\n\r\n"));
  EXPECT_TRUE(large.read_head().starts_with("HTTP/1.1 431"));
}

TEST_F(ListenerTest, ConnectionsPastTheCapWaitUntilOneCloses) {
  net::ListenerLimits limits;
  limits.max_connections = 2;
  const auto port = start(limits);

  auto first = std::make_unique<Peer>(port);
  Peer second(port);
  Peer third(port);
  ASSERT_TRUE(first->connected() && second.connected() && third.connected());
  ASSERT_TRUE(third.write(me_request(port)));
  EXPECT_FALSE(third.readable(200ms));  // two silent connections fill the cap
  first.reset();
  EXPECT_TRUE(third.read_head().starts_with("HTTP/1.1 401"));
}

// A thousand connections that never say anything, more than the listener holds at once: the
// idle ones past their share are dropped, and a signed-in request is answered at once instead of
// after the silent ones time out.
TEST_F(ListenerTest, IdleConnectionsCannotShutOutASignedInRequest) {
  const auto port = start({});
  Peer sign_in(port);
  const std::string body = R"({"credential":"dev-secret"})";
  ASSERT_TRUE(
      sign_in.write("POST /auth/google HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nConnection: close\r\nContent-Type: application/json\r\n"
                    "Content-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body));
  const auto answer = sign_in.read_to_close();
  const auto at = answer.find("\"token\":\"");
  ASSERT_NE(at, std::string::npos) << answer;
  const auto token = answer.substr(at + 9, 64);

  std::vector<std::unique_ptr<Peer>> idle;
  for (int i = 0; i < 1000; ++i) {
    idle.push_back(std::make_unique<Peer>(port));
    ASSERT_TRUE(idle.back()->connected()) << i;
  }
  Peer signed_in(port);
  ASSERT_TRUE(signed_in.write("GET /me HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nAuthorization: Bearer " + token + "\r\n\r\n"));
  // The silent connections would hold the listener for its ten-second head time-out.
  EXPECT_TRUE(signed_in.read_head(3s).starts_with("HTTP/1.1 200"));
  // The listener keeps three quarters of its cap of 256 for silent connections; the rest went.
  EXPECT_TRUE(wait_for([&] {
    return std::count_if(idle.begin(), idle.end(),
                         [](const auto& peer) { return peer->readable(0ms); }) >= 1000 - 192;
  }));
}

// The CPU time (user and system) a process has used so far.
std::chrono::milliseconds cpu_time(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The fields after the command name, which is in parentheses and may hold blanks.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long long user = 0;
  long long system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::stoll(field);
    if (i == 15) system = std::stoll(field);
  }
  return std::chrono::milliseconds((user + system) * 1000 / sysconf(_SC_CLK_TCK));
}

std::size_t open_descriptors(pid_t pid) {
  std::error_code ec;
  const std::filesystem::directory_iterator fds("/proc/" + std::to_string(pid) + "/fd", ec);
  if (ec) return 0;
  return static_cast<std::size_t>(std::distance(fds, std::filesystem::directory_iterator{}));
}

// halvern-service started with a low descriptor limit; stopped with SIGTERM at the end.
class LimitedService {
 public:
  LimitedService(const std::filesystem::path& dir, rlim_t descriptors) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    const std::string binary = HT_SERVICE_BINARY;
    const std::string data = dir.string();
    const char* argv[] = {binary.c_str(), "--data", data.c_str(), nullptr};
    const rlimit limit{descriptors, descriptors};
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      setrlimit(RLIMIT_NOFILE, &limit);
      execv(argv[0], const_cast<char* const*>(argv));
      _exit(127);
    }
    close(out[1]);
    // {"origin":"http://127.0.0.1:<port>"}
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    char buffer[256];
    while (line.find('\n') == std::string::npos && poll(&p, 1, 20'000) > 0) {
      const auto n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    const auto colon = line.rfind(':');
    if (colon != std::string::npos) {
      std::from_chars(line.data() + colon + 1, line.data() + line.size(), port_);
    }
  }

  ~LimitedService() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    if (!wait_for([&] { return waitpid(pid_, &status, WNOHANG) == pid_; })) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }

  pid_t pid() const { return pid_; }
  std::uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

TEST(ServiceProcess, RunningOutOfDescriptorsPausesAcceptingInsteadOfSpinning) {
#ifdef HT_SANITIZED
  // The undefined-behaviour checker probes memory through a pipe before each dynamic-type check;
  // a process out of descriptors cannot open one, so every error_code it builds is reported as an
  // object with an invalid vptr and the process ends. The plain build runs this test.
  GTEST_SKIP() << "a sanitized process cannot run out of descriptors";
#endif
  const auto dir = listener_dir();
  constexpr rlim_t kDescriptors = 64;
  {
    LimitedService service(dir, kDescriptors);
    ASSERT_GT(service.pid(), 0);
    ASSERT_NE(service.port(), 0) << "the service did not start";

    std::vector<std::unique_ptr<Peer>> peers;
    for (rlim_t i = 0; i < kDescriptors + 16; ++i) {
      peers.push_back(std::make_unique<Peer>(service.port()));
      ASSERT_TRUE(peers.back()->connected());
    }
    ASSERT_TRUE(wait_for([&] { return open_descriptors(service.pid()) >= kDescriptors; }))
        << "the service never ran out of descriptors";

    // Out of descriptors with connections waiting to be accepted: a spinning accept loop burns
    // a whole core; a pausing one next to nothing. The wait ends early only when the budget is
    // spent.
    const auto before = cpu_time(service.pid());
    EXPECT_FALSE(wait_for([&] { return cpu_time(service.pid()) - before > 200ms; }, 1s))
        << "the service spins while it cannot accept";

    peers.clear();
    Peer again(service.port());
    ASSERT_TRUE(again.write(me_request(service.port())));
    EXPECT_TRUE(again.read_head().starts_with("HTTP/1.1 401"))
        << "the service does not serve again once connections close";
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace ht::service
