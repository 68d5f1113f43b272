#include "app/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/json.hpp>
#include <cerrno>
#include <cstring>
#include <thread>

#include "base/log.h"
#include "net/coroutine_warnings.h"
#include "net/listener.h"

namespace ht {
namespace {

namespace asio = boost::asio;
using local = asio::local::stream_protocol;

constexpr std::size_t kMaxMessage = 64 * 1024;
constexpr int kPeerTimeoutMs = 2000;

// A start's line is small and is written at once, so a connection that has not sent it within
// the time-out is dropped. Each connection waits on its own: connections that say nothing must
// not hold up a real second start behind them, and the cap leaves room for many.
net::ListenerLimits guard_limits() {
  net::ListenerLimits limits;
  limits.max_connections = 64;
  limits.header_timeout = std::chrono::milliseconds(kPeerTimeoutMs);
  limits.max_header_bytes = kMaxMessage;
  return limits;
}

std::string errno_text() { return std::strerror(errno); }

// The socket lives beside the lock; a directory path too long for a socket address falls back
// to the user's runtime directory under a name derived from the data directory.
std::filesystem::path socket_path(const std::filesystem::path& dir) {
  auto path = dir / "instance.sock";
  if (path.native().size() < sizeof(sockaddr_un::sun_path)) return path;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::filesystem::path base = runtime && *runtime ? runtime : "/tmp";
  return base / ("halvern-" + std::to_string(std::hash<std::string>{}(dir.native())) + ".sock");
}

bool socket_address(const std::filesystem::path& path, sockaddr_un& addr) {
  if (path.native().size() >= sizeof(addr.sun_path)) return false;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());
  return true;
}

// Reads until a line end, the size cap or the deadline; false on any of the last two.
bool read_line(int fd, std::string& line, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buffer[4096];
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || line.size() > kMaxMessage) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  line.resize(line.find('\n'));
  return true;
}

bool write_all(int fd, const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const ssize_t n = send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<SecondStart> parse_start(const std::string& line) {
  boost::system::error_code ec;
  const auto value = boost::json::parse(line, ec);
  if (ec || !value.is_object()) return std::nullopt;
  const auto* args = value.get_object().if_contains("args");
  const auto* cwd = value.get_object().if_contains("cwd");
  if (args == nullptr || !args->is_array() || cwd == nullptr || !cwd->is_string()) {
    return std::nullopt;
  }
  SecondStart start;
  start.cwd = std::string(cwd->get_string());
  for (const auto& arg : args->get_array()) {
    if (!arg.is_string()) return std::nullopt;
    start.args.emplace_back(arg.get_string());
  }
  return start;
}

using StartHandler = std::function<void(SecondStart)>;

// Lives on the guard's thread; `on_second_start` outlives it (the guard stops the thread first).
template <class Socket>
asio::awaitable<void> answer(const StartHandler* on_second_start, Socket socket,
                             [[maybe_unused]] net::ConnectionGate::Ticket ticket) {
  // Only this user's processes may hand over a start.
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
      peer.uid != getuid()) {
    log::warn("shell::single_instance", "refused a hand-over from another user");
    co_return;
  }
  boost::beast::flat_buffer buffer;
  const auto head =
      co_await net::read_to_header_end(socket, buffer, guard_limits(), net::HeadWait::fresh, "\n");
  if (head.outcome != net::HeadOutcome::complete) co_return;
  const std::string line(static_cast<const char*>(buffer.data().data()), head.bytes - 1);
  auto start = parse_start(line);
  if (!start) {
    log::warn("shell::single_instance", "ignored a malformed hand-over");
    co_return;
  }
  (*on_second_start)(std::move(*start));
  boost::system::error_code ec;
  co_await asio::async_write(socket, asio::buffer("ok\n", 3),
                             asio::redirect_error(asio::use_awaitable, ec));
}

// Started by co_spawn rather than awaited inside another coroutine: GCC 12 destroys a lambda
// temporary of a co_await expression twice.
asio::awaitable<void> accept_loop(asio::io_context& io, local::acceptor& acceptor,
                                  std::shared_ptr<net::ConnectionGate> gate,
                                  const StartHandler* on_second_start) {
  return net::accept_connections(
      acceptor, std::move(gate), [&io] { return io.get_executor(); },
      [&io, on_second_start](auto socket, net::ConnectionGate::Ticket ticket) {
        asio::co_spawn(io, answer(on_second_start, std::move(socket), std::move(ticket)),
                       asio::detached);
      });
}

}  // namespace

struct SingleInstance::Impl {
  int lock_fd = -1;
  std::filesystem::path socket;
  // One thread runs the guard's connections, so second starts reach the callback one at a time.
  asio::io_context io{1};
  local::acceptor acceptor{io};
  std::shared_ptr<net::ConnectionGate> gate;
  StartHandler on_second_start;
  std::thread thread;

  ~Impl() {
    // Closed first: connections that end as the runtime goes down have nobody left to wake.
    if (gate) gate->close();
    if (thread.joinable()) {
      io.stop();
      thread.join();
    }
    if (acceptor.is_open()) {
      boost::system::error_code ignored;
      acceptor.close(ignored);
      unlink(socket.c_str());
    }
    if (lock_fd >= 0) close(lock_fd);  // releases the lock
  }
};

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SingleInstance::~SingleInstance() = default;

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  auto impl = std::make_unique<Impl>();
  const auto lock_path = dir / "instance.lock";
  impl->lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (impl->lock_fd < 0) {
    return fail("cannot open the instance lock " + lock_path.string() + ": " + errno_text());
  }
  if (flock(impl->lock_fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::unique_ptr<SingleInstance>();
    return fail("cannot take the instance lock " + lock_path.string() + ": " + errno_text());
  }
  // Holding the lock proves that no other instance serves the socket: a leftover file goes.
  impl->socket = socket_path(dir);
  unlink(impl->socket.c_str());
  sockaddr_un addr{};
  if (!socket_address(impl->socket, addr)) return fail("the instance socket path is too long");
  const int listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd < 0) return fail("cannot create the instance socket: " + errno_text());
  // The socket is created without rights for others, then opened to this user only.
  const mode_t old_mask = umask(0177);
  const int bound = bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  umask(old_mask);
  if (bound != 0 || listen(listen_fd, SOMAXCONN) != 0) {
    const std::string reason = errno_text();
    close(listen_fd);
    return fail("cannot listen on " + impl->socket.string() + ": " + reason);
  }
  boost::system::error_code assigned;
  impl->acceptor.assign(local(), listen_fd, assigned);
  if (assigned) {
    close(listen_fd);
    unlink(impl->socket.c_str());
    return fail("cannot listen on " + impl->socket.string() + ": " + assigned.message());
  }
  return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)));
}

void SingleInstance::serve(std::function<void(SecondStart)> on_second_start) {
  Impl* impl = impl_.get();
  impl->on_second_start = std::move(on_second_start);
  impl->gate = net::ConnectionGate::make(impl->io.get_executor(), guard_limits());
  asio::co_spawn(impl->io,
                 accept_loop(impl->io, impl->acceptor, impl->gate, &impl->on_second_start),
                 asio::detached);
  impl->thread = std::thread([impl] { impl->io.run(); });
}

Status hand_over(const std::filesystem::path& dir, const SecondStart& start,
                 std::chrono::milliseconds timeout) {
  sockaddr_un addr{};
  const auto path = socket_path(dir);
  if (!socket_address(path, addr)) return fail("the instance socket path is too long");
  boost::json::object message;
  boost::json::array args;
  for (const auto& arg : start.args) args.emplace_back(arg);
  message["args"] = std::move(args);
  message["cwd"] = start.cwd;
  const std::string line = boost::json::serialize(message) + "\n";

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string last_error = "no answer";
  // The running instance may be between taking its lock and listening: retry until the deadline.
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail("cannot create a socket: " + errno_text());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      std::string receipt;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      const bool done = write_all(fd, line) &&
                        read_line(fd, receipt, static_cast<int>(std::max<long>(left.count(), 1))) &&
                        receipt == "ok";
      close(fd);
      if (done) return ok_status();
      return fail("the running instance did not confirm the hand-over");
    }
    last_error = errno_text();
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fail("the running instance cannot be reached: " + last_error);
}

}  // namespace ht
