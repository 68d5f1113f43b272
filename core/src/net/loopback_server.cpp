#include "net/loopback_server.h"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "net/loopback_session.h"

namespace ht::net {

// The slot is settled on the strand, where serve_http reads it; the captured pointer keeps it
// alive if the connection ends first.
void Responder::send(ServerResponse response) const {
  asio::post(slot_->strand, [slot = slot_, r = std::move(response)]() mutable {
    slot->settle(Slot::Kind::send, std::move(r));
  });
}

void Responder::close() const {
  asio::post(slot_->strand, [slot = slot_] { slot->settle(Slot::Kind::close, {}); });
}

void Responder::reset() const {
  asio::post(slot_->strand, [slot = slot_] { slot->settle(Slot::Kind::reset, {}); });
}

namespace loopback {

ServerRequest to_server_request(const http::request<http::string_body>& req,
                                const SessionControl& control) {
  ServerRequest out;
  out.connection = control.serial;
  out.peer = control.peer;
  out.method = std::string(req.method_string());
  out.target = std::string(req.target());
  const auto q = out.target.find('?');
  // Only the first "?" splits: "/a?x=1?y" gives path "/a" and query "x=1?y". Without one, q is
  // npos and substr() copies the whole target.
  out.path = out.target.substr(0, q);
  if (q != std::string::npos) out.query = out.target.substr(q + 1);
  for (const auto& field : req) {
    out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  out.body = req.body();
  return out;
}

http::response<http::string_body> to_message(ServerResponse r, bool keep_alive) {
  http::response<http::string_body> res;
  res.version(11);
  res.result(static_cast<unsigned>(r.status));
  if (!r.body.empty() || !r.content_type.empty())
    res.set(http::field::content_type, r.content_type);
  // insert() adds a field beside an equal name where set() would replace it, so repeated headers
  // all go out.
  for (auto& [name, value] : r.headers) res.insert(name, value);
  res.body() = std::move(r.body);
  res.keep_alive(keep_alive);
  // Takes Content-Length from the body, so it must follow the body's assignment.
  res.prepare_payload();
  return res;
}

ServerResponse refusal(int status, std::string_view message) {
  return ServerResponse{status, "text/plain", {}, std::string(message)};
}

}  // namespace loopback

namespace {

using loopback::Server;
using loopback::SessionControl;

// `ticket` holds the connection's place under the server's cap until the connection ends.
asio::awaitable<void> serve(std::shared_ptr<Server> server, tcp::socket socket,
                            [[maybe_unused]] ConnectionGate::Ticket ticket) {
  boost::system::error_code ec;
  const auto remote = socket.remote_endpoint(ec);
  auto control = std::make_shared<SessionControl>(socket.get_executor(), server->next_connection++,
                                                  ec ? "" : remote.address().to_string());
  server->track(control);
  if (!server->tls) {
    co_await serve_plain(server, beast::tcp_stream(std::move(socket)), control);
    // The control can outlive the stream, held by stop() or its posted abort; the null keeps
    // abort() off a destroyed socket.
    control->tcp = nullptr;
    co_return;
  }
  beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), *server->tls);
  control->tcp = &beast::get_lowest_layer(stream);
  beast::get_lowest_layer(stream).expires_after(server->options.limits.header_timeout);
  co_await stream.async_handshake(ssl::stream_base::server,
                                  asio::redirect_error(asio::use_awaitable, ec));
  // An abort can land just as the handshake succeeds, leaving ec clear, so the flag is checked
  // too.
  if (ec || control->aborted) {
    control->tcp = nullptr;
    co_return;
  }
  co_await serve_tls(server, std::move(stream), control);
  control->tcp = nullptr;
}

// The server's accept loop. Started by co_spawn rather than awaited inside another coroutine:
// GCC 12 destroys a lambda temporary of a co_await expression twice.
asio::awaitable<void> accept_loop(const std::shared_ptr<Server>& server) {
  // The lambdas' copies of `server` keep the acceptor, passed by reference, alive while the loop
  // runs.
  return accept_connections(
      server->acceptor, server->gate, [server] { return asio::make_strand(server->io); },
      [server](tcp::socket socket, ConnectionGate::Ticket ticket) {
        // An answer goes out in several writes (a streamed body's head, its chunks, its last
        // chunk): with Nagle's rule each write after the first waited for the peer's delayed
        // acknowledgement, some 40 ms a request.
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        // Taken beforehand: the call below also moves the socket, and the order in which arguments
        // are evaluated is unspecified.
        auto ex = socket.get_executor();
        asio::co_spawn(ex, serve(server, std::move(socket), std::move(ticket)), asio::detached);
      });
}

}  // namespace

LoopbackServer::LoopbackServer(asio::io_context& io, LoopbackServerOptions options,
                               HttpHandler http, WsHandler websocket)
    : impl_(std::make_shared<Impl>(io, std::move(options), std::move(http), std::move(websocket))) {
}

LoopbackServer::~LoopbackServer() { stop(); }

Status LoopbackServer::start() {
  if (impl_->options.tls) {
    auto tls = make_server_tls(impl_->options.tls->chain_pem, impl_->options.tls->key_pem);
    if (!tls) return fail(tls.error());
    impl_->tls = std::move(*tls);
  }
  boost::system::error_code ec;
  const tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), impl_->options.port);
  auto& acceptor = impl_->acceptor;
  acceptor.open(at.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(at, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    return fail(fmt::format("network: cannot listen on 127.0.0.1:{}: {}", impl_->options.port,
                            ec.message()));
  }
  // With port 0 the system picks one, so the bound port is read back. It must be stored before
  // accepting starts, as the Host and Origin checks compare against it.
  impl_->port = acceptor.local_endpoint().port();
  asio::co_spawn(acceptor.get_executor(), accept_loop(impl_), asio::detached);
  return ok_status();
}

void LoopbackServer::stop() {
  {
    // Waits for running handlers to return, so stop() must not be called from inside one: that
    // thread already holds the lock shared.
    std::unique_lock lock(impl_->guard);
    if (impl_->stopped) return;
    impl_->stopped = true;
  }
  impl_->gate->close();
  // The gate ends a loop waiting for room or pausing; closing the acceptor ends a pending accept.
  // It is posted because the loop uses the acceptor on that strand.
  asio::post(impl_->acceptor.get_executor(), [impl = impl_] {
    boost::system::error_code ec;
    impl->acceptor.close(ec);
  });
  std::vector<std::shared_ptr<SessionControl>> live;
  {
    std::lock_guard lock(impl_->sessions_mutex);
    for (const auto& s : impl_->sessions) {
      if (auto strong = s.lock()) live.push_back(std::move(strong));
    }
    impl_->sessions.clear();
  }
  for (auto& control : live) {
    // abort() touches the socket pointer and the waiting slot, which belong to the connection's
    // strand.
    asio::post(control->strand, [control] { control->abort(); });
  }
}

std::uint16_t LoopbackServer::port() const { return impl_->port.load(); }

std::string LoopbackServer::origin(bool websocket) const {
  const bool secure = impl_->options.tls.has_value();
  const char* scheme = websocket ? (secure ? "wss" : "ws") : (secure ? "https" : "http");
  return fmt::format("{}://127.0.0.1:{}", scheme, impl_->port.load());
}

}  // namespace ht::net
