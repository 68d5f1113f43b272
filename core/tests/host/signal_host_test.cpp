// The signal server of a real halvern-core: requests written byte for byte on raw sockets, the
// replies read back whole, the events read from the host's output.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../net/refused_port.h"
#include "binance_stand_in.h"
#include "host_process.h"

namespace ht::signal_host_test {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using test_support::refused_port;

// A raw client socket to 127.0.0.1.
class Client {
 public:
  explicit Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }

  void write(std::string_view bytes) {
    while (!bytes.empty()) {
      const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;  // the server may have answered and closed already
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Everything until the server closes (bounded by `limit`).
  std::string read_all(std::chrono::milliseconds limit = 10s) {
    std::string out;
    char buffer[4096];
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const auto n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int fd_;
  bool connected_ = false;
};

std::string reply(std::string_view status, bool ok) {
  const std::string body = ok ? R"({"ok":true})" : R"({"ok":false})";
  return "HTTP/1.1 " + std::string(status) +
         "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string event_line(std::string_view name, std::string_view payload) {
  return R"({"event":")" + std::string(name) + R"(","payload":)" + std::string(payload) + "}";
}

// The host under a keyring of its own: the two commands sit behind the terminal lock.
struct SignalHost {
  test_support::BinanceStandIn stand_in{"ht_signal_host"};
  // The core reads the stand-in's endpoint table and data folder at start.
  bool started = stand_in.start();
  test_support::HostProcess host{stand_in.host_env(), {HT_KEYRING_SESSION, HT_CORE_HOST}};
  int id = 1;

  std::string call(const std::string& cmd, const std::string& args) {
    const int at = id++;
    const auto line = host.call(at, cmd, args);
    const auto prefix = R"({"id":)" + std::to_string(at) + ",";
    return line.starts_with(prefix) ? "{" + line.substr(prefix.size()) : line;
  }

  // The index of the first line at or after `from` equal to `line`.
  std::optional<std::size_t> wait_line(const std::string& line, std::size_t from = 0) {
    const auto wanted = json::parse(line);
    return host.wait([&](const json::value& v) { return v == wanted; }, from);
  }

  std::vector<std::string> events_named(std::string_view name) {
    std::vector<std::string> found;
    for (std::size_t i = 0; i < host.size(); ++i) {
      const auto line = host.line(i);
      if (line.starts_with(R"({"event":")" + std::string(name) + "\"")) found.push_back(line);
    }
    return found;
  }

  void listen(std::uint16_t port, const std::string& secret) {
    const auto from = host.size();
    ASSERT_EQ(call("start_signal_server",
                   R"({"port":)" + std::to_string(port) + R"(,"secret":")" + secret + "\"}"),
              R"({"ok":null})");
    ASSERT_TRUE(wait_line(
        event_line("signalServerStatus", R"({"running":true,"port":)" + std::to_string(port) + "}"),
        from));
  }
};

std::string post(std::string_view headers, std::string_view body) {
  return "POST /hook HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(headers) + "\r\n" +
         std::string(body);
}

TEST(SignalHost, EachRawRequestGetsItsExactReplyAndOnlyAcceptedOnesReachTheWindows) {
  SignalHost s;
  const auto port = refused_port();
  s.listen(port, "v");

  struct Case {
    const char* what;
    std::vector<std::string> writes;  // written one after the other
    std::string answer;
    std::string signal;  // the event's payload, "" for none
  };
  const std::string buy = R"({"symbol":"BTCUSDT","side":"buy"})";
  const std::string big = "\"" + std::string(79'998, 'a') + "\"";
  const std::vector<Case> cases = {
      {"GET with the right secret",
       {"GET / HTTP/1.1\r\nX-Signal-Secret: v\r\n\r\n"},
       reply("405 Method Not Allowed", false),
       ""},
      {"POST without the secret line",
       {post("Content-Length: 2\r\n", "{}")},
       reply("401 Unauthorized", false),
       ""},
      {"no blank after the colon",
       {post("x-signal-secret:v\r\nContent-Length: 2\r\n", "{}")},
       reply("401 Unauthorized", false),
       ""},
      {"case and blanks around the line",
       {post("  X-SIGNAL-SECRET: V  \r\nContent-Length: 2\r\n", "{}")},
       reply("200 OK", true),
       "{}"},
      {"a length with a plus, the body in a second write",
       {post("X-Signal-Secret: v\r\nContent-Length: +" + std::to_string(buy.size()) + "\r\n", ""),
        buy},
       reply("200 OK", true),
       R"({"side":"buy","symbol":"BTCUSDT"})"},
      {"a length of -1",
       {post("X-Signal-Secret: v\r\nContent-Length: -1\r\n", "{}x")},
       reply("400 Bad Request", false),
       ""},
      {"no length, the body in a later write",
       {post("X-Signal-Secret: v\r\n", "")},
       reply("400 Bad Request", false),
       ""},
      {"JSON then text",
       {post("X-Signal-Secret: v\r\nContent-Length: 6\r\n", "{} abc")},
       reply("400 Bad Request", false),
       ""},
      {"JSON among blank lines",
       {post("X-Signal-Secret: v\r\nContent-Length: 9\r\n", "\n\n[1]\r\n\r\n")},
       reply("200 OK", true),
       "[1]"},
      {"an 80,000-byte JSON body",
       {post("X-Signal-Secret: v\r\nContent-Length: 80000\r\n", big)},
       reply("400 Bad Request", false),
       ""},
      {"Origin: null",
       {post("Origin: null\r\nX-Signal-Secret: v\r\nContent-Length: 2\r\n", "{}")},
       reply("403 Forbidden", false),
       ""},
      {"Sec-Fetch-Site: cross-site",
       {post("Sec-Fetch-Site: cross-site\r\nX-Signal-Secret: v\r\nContent-Length: 2\r\n", "{}")},
       reply("403 Forbidden", false),
       ""},
      {"a plain string",
       {post("X-Signal-Secret: v\r\nContent-Length: 4\r\n", "\"hi\"")},
       reply("200 OK", true),
       "\"hi\""},
  };
  std::vector<std::string> expected_signals;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Client client(port);
    ASSERT_TRUE(client.connected());
    for (const auto& bytes : c.writes) client.write(bytes);
    EXPECT_EQ(client.read_all(), c.answer);
    if (!c.signal.empty()) expected_signals.push_back(event_line("signal", c.signal));
  }
  // A closing request, so that every earlier event has been written out before the count.
  {
    Client client(port);
    client.write(post("X-Signal-Secret: v\r\nContent-Length: 4\r\n", "null"));
    ASSERT_EQ(client.read_all(), reply("200 OK", true));
    expected_signals.push_back(event_line("signal", "null"));
    ASSERT_TRUE(s.wait_line(expected_signals.back()));
  }
  EXPECT_EQ(s.events_named("signal"), expected_signals);
  EXPECT_EQ(s.host.finish(), 0);
}

TEST(SignalHost, CommandsStartStopAndRestartTheListener) {
  SignalHost s;
  // Stopping when idle still announces the stop.
  EXPECT_EQ(s.call("stop_signal_server", "{}"), R"({"ok":null})");
  EXPECT_TRUE(s.wait_line(event_line("signalServerStatus", R"({"running":false})")));
  EXPECT_EQ(s.call("start_signal_server", R"({"port":80,"secret":""})"),
            R"({"err":"port must be 1024-65535"})");
  EXPECT_EQ(s.call("start_signal_server", R"({"port":70000,"secret":""})"),
            R"({"err":"invalid args `port` for command `start_signal_server`: invalid value: )"
            R"(integer `70000`, expected u16"})");

  // A busy port: the error and no status.
  const int busy = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(busy, 1), 0);
  socklen_t size = sizeof address;
  ::getsockname(busy, reinterpret_cast<sockaddr*>(&address), &size);
  const auto busy_port = ntohs(address.sin_port);
  const auto before_busy = s.host.size();
  EXPECT_EQ(
      s.call("start_signal_server", R"({"port":)" + std::to_string(busy_port) + R"(,"secret":""})"),
      R"({"ok":null})");
  const auto error_at = s.host.wait(
      [](const json::value& v) {
        return v.as_object().contains("event") && v.at("event") == "signalServerError";
      },
      before_busy);
  ASSERT_TRUE(error_at);
  const std::string failed = "bind :" + std::to_string(busy_port) + " failed: ";
  const std::string error(json::parse(s.host.line(*error_at)).at("payload").as_string());
  EXPECT_TRUE(error.starts_with(failed)) << error;
  EXPECT_GT(error.size(), failed.size());  // the system's reason follows
  for (std::size_t i = before_busy; i < s.host.size(); ++i) {
    EXPECT_EQ(s.host.line(i).find("signalServerStatus"), std::string::npos) << s.host.line(i);
  }
  ::close(busy);

  // A restart on another port frees the old one; one on the same port takes the new secret.
  const auto first = refused_port();
  s.listen(first, "one");
  const auto second = refused_port();
  s.listen(second, "two");
  EXPECT_FALSE(Client(first).connected());
  s.listen(second, "three");
  for (const auto& [secret, answer] : std::vector<std::pair<std::string, std::string>>{
           {"two", reply("401 Unauthorized", false)}, {"three", reply("200 OK", true)}}) {
    Client client(second);
    client.write(post("X-Signal-Secret: " + secret + "\r\nContent-Length: 2\r\n", "{}"));
    EXPECT_EQ(client.read_all(), answer) << secret;
  }
  // A start right after a stop binds the same port again; a stop closes it.
  EXPECT_EQ(s.call("stop_signal_server", "{}"), R"({"ok":null})");
  s.listen(second, "");
  EXPECT_EQ(s.call("stop_signal_server", "{}"), R"({"ok":null})");
  // The listener closes on the runtime a moment after the reply.
  bool closed = false;
  for (int attempt = 0; attempt < 100 && !closed; ++attempt) {
    closed = !Client(second).connected();
    if (!closed) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(closed);
  // The secret never reaches the output.
  for (std::size_t i = 0; i < s.host.size(); ++i) {
    EXPECT_EQ(s.host.line(i).find("three"), std::string::npos) << s.host.line(i);
  }
  EXPECT_EQ(s.host.finish(), 0);
}

TEST(SignalHost, ThirtyTwoConnectionsAtOnceTheNextWaitsItsTurnAndIdleOnesEndAfterTwoSeconds) {
  SignalHost s;
  const auto port = refused_port();
  s.listen(port, "");
  std::vector<std::unique_ptr<Client>> idle;
  for (std::size_t i = 0; i < 32; ++i) {
    idle.push_back(std::make_unique<Client>(port));
    ASSERT_TRUE(idle.back()->connected());
  }
  // Queued behind the 32 rather than closed: once the idle ones give their places up after the
  // read time-out, it is served.
  const auto waiting_since = std::chrono::steady_clock::now();
  Client extra(port);
  ASSERT_TRUE(extra.connected());
  extra.write(post("Content-Length: 2\r\n", "{}"));
  EXPECT_EQ(extra.read_all(20s), reply("200 OK", true));
  EXPECT_GE(std::chrono::steady_clock::now() - waiting_since, 1s);  // not at once

  // The read time-out: after 2 s without a request each idle connection is decided on nothing
  // (no "POST ": 405).
  EXPECT_EQ(idle.front()->read_all(20s), reply("405 Method Not Allowed", false));
  idle.clear();
  EXPECT_EQ(s.host.finish(), 0);
}

}  // namespace
}  // namespace ht::signal_host_test
