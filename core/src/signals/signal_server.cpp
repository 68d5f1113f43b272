#include "signals/signal_server.h"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <functional>
#include <optional>

#include "app/app_handle.h"
#include "app/runtime.h"
#include "base/log.h"
#include "net/clock.h"
#include "net/coroutine_warnings.h"
#include "net/listener.h"
#include "net/peer_owner.h"
#include "signals/secret_failures.h"
#include "signals/signal_request.h"
#include "wire/emit.h"

namespace ht {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

struct RunningStatus {
  bool running = false;
  std::optional<std::uint16_t> port{};
};

void write_json(json::Writer& w, const RunningStatus& s) {
  w.begin_object();
  json::field(w, "running", s.running);
  json::field_if_present(w, "port", s.port);
  w.end_object();
}

// What every connection of one listener shares.
struct Shared {
  explicit Shared(std::string s) : secret(std::move(s)) {}
  const std::string secret;
  signals::SecretFailures failures;
  std::atomic<std::size_t> slowed{0};  // requests waiting their turn
};

// The user of this computer whose socket connected, as the failure count's key: "uid <n>", or
// "unknown" where the system cannot tell.
std::string sender_of(const tcp::socket& socket) {
  boost::system::error_code ec;
  const auto ours = socket.local_endpoint(ec);
  const auto peer = ec ? tcp::endpoint{} : socket.remote_endpoint(ec);
  if (ec) return "unknown";
  const auto check = net::check_loopback_peer(net::socket_end(ours), net::socket_end(peer));
  return check.uid ? fmt::format("uid {}", *check.uid) : std::string("unknown");
}

// Reads one request, decides it, emits an accepted signal before replying, and closes. Runs on
// the connection's strand, as does its deadline. The ticket is the connection's place under the
// cap, given up while the request waits its turn.
asio::awaitable<void> serve_signal_request(AppHandle& app, tcp::socket accepted,
                                           std::shared_ptr<Shared> shared,
                                           std::optional<net::ConnectionGate::Ticket> ticket) {
  auto socket = std::make_shared<tcp::socket>(std::move(accepted));

  // A deadline cancels the read under way when it comes due. Its handler holds the socket and
  // looks at `reading`, so that one coming due just as reading ends neither cancels the reply
  // nor outlives the connection.
  auto reading = std::make_shared<bool>(false);
  asio::steady_timer deadline(socket->get_executor());
  const auto read_until = [&](std::chrono::steady_clock::duration limit) {
    *reading = true;
    deadline.expires_after(limit);
    deadline.async_wait([socket, reading](boost::system::error_code ec) {
      if (!ec && *reading) socket->cancel(ec);
    });
  };
  const auto stop_reading = [&] {
    *reading = false;
    deadline.cancel();
  };

  // What arrived by the read time-out is decided on.
  read_until(kSignalReadTimeout);
  signals::SignalRequest request;
  std::array<char, signals::kReadChunk> chunk{};
  boost::system::error_code ec;
  for (bool more = true; more;) {
    const std::size_t n = co_await socket->async_read_some(
        asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
    if (ec || n == 0) break;
    more = request.take(std::string_view(chunk.data(), n));
  }
  stop_reading();

  const std::string sender = shared->secret.empty() ? std::string() : sender_of(*socket);
  if (!shared->secret.empty()) {
    const auto wait = shared->failures.turn(sender, system_clock().steady());
    if (wait.count() > 0) {
      ticket.reset();  // the next sender may be served meanwhile
      struct Slowed {
        std::atomic<std::size_t>& slowed;
        ~Slowed() { --slowed; }
      } slowed{shared->slowed};
      if (++shared->slowed > kMaxSlowedSignalRequests) {
        socket->close(ec);
        co_return;
      }
      asio::steady_timer pause(socket->get_executor(), wait);
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
  }

  auto decision = signals::decide_signal_request(request, shared->secret);
  if (decision.signal) wire::emit_all(app, "signal", *decision.signal);
  if (decision.status == signals::SignalStatus::unauthorized) {
    const auto verdict = shared->failures.failed(sender, system_clock().steady());
    log::warn("signals", fmt::format("refused a request with a wrong or missing secret from {} "
                                     "({} in a row)",
                                     sender, verdict.count));
    if (verdict.notice) wire::emit_all(app, "signalServerNotice", *verdict.notice);
  }

  const std::string reply = signals::signal_reply(decision.status);
  co_await asio::async_write(*socket, asio::buffer(reply),
                             asio::redirect_error(asio::use_awaitable, ec));
  socket->shutdown(tcp::socket::shutdown_send, ec);
  // A request cut at the size cap leaves the sender still sending: closing on its unread bytes
  // would reset the connection and could destroy the reply before the sender reads it, so they
  // are read and dropped until the sender closes, for a short while at most.
  if (!ec && request.bytes().size() > signals::kMaxRequestBytes) {
    read_until(kSignalDrainTime);
    while (true) {
      const std::size_t n = co_await socket->async_read_some(
          asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
      if (ec || n == 0) break;
    }
    stop_reading();
  }
  socket->close(ec);
}

}  // namespace

struct SignalServer::Impl : std::enable_shared_from_this<Impl> {
  Impl(AppHandle& a, std::uint16_t p, std::string s)
      : app(a),
        strand(asio::make_strand(a.runtime().context())),
        acceptor(std::in_place, *strand),
        port(p),
        shared(std::make_shared<Shared>(std::move(s))),
        gate(net::ConnectionGate::make(*strand, net::ListenerLimits{kMaxSignalConnections})) {}

  AppHandle& app;
  // Both emptied when the runtime shuts down: the state holding this listener outlives the
  // context, and neither the acceptor nor the strand may be destroyed after it.
  std::optional<asio::strand<asio::io_context::executor_type>> strand;
  std::optional<tcp::acceptor> acceptor;
  const std::uint16_t port;
  const std::shared_ptr<Shared> shared;
  // Emptied with the strand: its timer belongs to the context.
  std::shared_ptr<net::ConnectionGate> gate;
  bool stopped = false;  // on the strand

  // On the strand. Binds, announces and accepts until stopped.
  void listen() {
    if (stopped || !acceptor) return;
    boost::system::error_code ec;
    tcp::resolver resolver(*strand);
    const auto endpoints =
        resolver.resolve("127.0.0.1", std::to_string(port),
                         tcp::resolver::numeric_host | tcp::resolver::numeric_service, ec);
    if (!ec) {
      ec = asio::error::host_not_found;
      for (const auto& entry : endpoints) {
        if (bind(entry.endpoint(), ec)) break;
      }
    }
    if (ec) {
      wire::emit_all(app, "signalServerError",
                     fmt::format("bind :{} failed: {}", port, ec.message()));
      return;
    }
    wire::emit_all(app, "signalServerStatus", RunningStatus{true, port});
    asio::co_spawn(*strand, accept_loop(shared_from_this()), asio::detached);
  }

  bool bind(const tcp::endpoint& endpoint, boost::system::error_code& ec) {
    acceptor->close(ec);
    acceptor->open(endpoint.protocol(), ec);
    if (ec) return false;
    // A restart rebinds at once although the old listener's accepted connections may still be
    // closing (TIME_WAIT); two live listeners on one port stay impossible without SO_REUSEPORT.
    acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    acceptor->bind(endpoint, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      boost::system::error_code ignored;
      acceptor->close(ignored);
      return false;
    }
    return true;
  }

  // At the cap the loop waits for a connection to end instead of closing new ones: they queue
  // in the listen backlog and are served once a place frees up.
  static asio::awaitable<void> accept_loop(std::shared_ptr<Impl> self) {
    return net::accept_connections(
        *self->acceptor, self->gate,
        [self] { return asio::make_strand(self->app.runtime().context()); },
        [self](tcp::socket socket, net::ConnectionGate::Ticket ticket) {
          auto executor = socket.get_executor();
          asio::co_spawn(
              executor,
              serve_signal_request(self->app, std::move(socket), self->shared, std::move(ticket)),
              asio::detached);
        });
  }

  // On the strand.
  void close() {
    stopped = true;
    boost::system::error_code ignored;
    if (acceptor) acceptor->close(ignored);
    if (gate) gate->close();
  }
};

std::shared_ptr<SignalServer> SignalServer::start(AppHandle& app, std::uint16_t port,
                                                  std::string secret,
                                                  std::shared_ptr<SignalServer> previous) {
  auto impl = std::make_shared<Impl>(app, port, std::move(secret));
  app.runtime().at_shutdown([weak = std::weak_ptr<Impl>(impl)] {
    if (auto alive = weak.lock()) {
      if (alive->gate) alive->gate->close();
      alive->gate.reset();
      alive->acceptor.reset();
      alive->strand.reset();
    }
  });
  auto listen = [impl] { asio::post(*impl->strand, [impl] { impl->listen(); }); };
  if (previous) {
    // The old listener closes on its strand first; only then does the new one bind.
    auto old = previous->impl_;
    asio::post(*old->strand, [old, listen] {
      old->close();
      listen();
    });
  } else {
    listen();
  }
  return std::make_shared<SignalServer>(std::move(impl));
}

void SignalServer::stop() {
  if (!impl_->strand) return;  // the runtime has shut down: nothing listens any more
  asio::post(*impl_->strand, [impl = impl_] { impl->close(); });
}

}  // namespace ht
