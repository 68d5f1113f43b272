#pragma once

// The loopback server's shared state and its connection code, for its own files only: a
// connection's HTTP exchanges and WebSocket are templates over the stream, compiled for plain
// connections in loopback_plain.cpp and for TLS ones in loopback_tls.cpp (HTTP) and
// loopback_tls_socket.cpp (WebSocket). Beast's code instantiated for both streams in one file
// made the slowest file of the build; split, the parts compile side by side.

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "net/connect.h"
#include "net/coroutine_warnings.h"
#include "net/http_fields.h"
#include "net/listener.h"
#include "net/loopback_server.h"

namespace ht::net {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

struct Responder::Slot {
  explicit Slot(asio::any_io_executor strand) : strand(strand), wake(strand) {}
  enum class Kind { none, send, close, reset };

  asio::any_io_executor strand;
  asio::steady_timer wake;  // cancelled when the answer arrives
  Kind kind = Kind::none;   // touched on the strand only
  ServerResponse response;

  void settle(Kind k, ServerResponse r) {
    if (kind != Kind::none) return;
    kind = k;
    response = std::move(r);
    wake.cancel();
  }
};

namespace loopback {

// What stop() needs to end one connection from outside its strand.
struct SessionControl {
  SessionControl(asio::any_io_executor strand, std::uint64_t serial, std::string peer)
      : strand(std::move(strand)), serial(serial), peer(std::move(peer)) {}
  asio::any_io_executor strand;
  const std::uint64_t serial;
  const std::string peer;
  beast::tcp_stream* tcp = nullptr;  // the connection's socket while it lives
  std::shared_ptr<Responder::Slot> waiting;
  bool aborted = false;
  // When the connection last became idle (a serial number of the server), 0 while it is not;
  // under the server's sessions_mutex.
  std::uint64_t idle_since = 0;

  void abort() {
    aborted = true;
    if (waiting) waiting->wake.cancel();
    if (tcp) reset_socket(*tcp);
  }
};

inline bool ascii_iequal(std::string_view a, std::string_view b) { return same_field_name(a, b); }

}  // namespace loopback

struct LoopbackServer::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::io_context& io, LoopbackServerOptions options, HttpHandler http, WsHandler ws)
      : io(io),
        options(std::move(options)),
        http_handler(std::move(http)),
        ws_handler(std::move(ws)),
        acceptor(asio::make_strand(io)),
        gate(ConnectionGate::make(acceptor.get_executor(), this->options.limits)) {}

  asio::io_context& io;
  const LoopbackServerOptions options;
  HttpHandler http_handler;
  WsHandler ws_handler;
  std::shared_ptr<ssl::context> tls;
  tcp::acceptor acceptor;
  std::shared_ptr<ConnectionGate> gate;
  std::atomic<std::uint16_t> port{0};
  std::atomic<std::uint64_t> next_connection{1};

  // Handlers run under the shared lock; stop() takes it exclusively, so once stop() returns no
  // handler runs any more and the owner may go away.
  std::shared_mutex guard;
  bool stopped = false;

  std::mutex sessions_mutex;
  std::vector<std::weak_ptr<loopback::SessionControl>> sessions;

  template <class F>
  void guarded(F&& f) {
    std::shared_lock lock(guard);
    if (!stopped) f();
  }

  std::uint64_t idle_serial = 0;  // under sessions_mutex

  // Connections waiting for a request may take three quarters of the cap at most: past that the
  // one idle longest is reset, so that silent peers cannot fill the cap and shut out requests.
  std::size_t max_idle() const {
    const auto cap = options.limits.max_connections;
    return std::max<std::size_t>(1, cap - cap / 4);
  }

  // Marks a connection idle or busy; past the share of idle connections the one idle longest is
  // reset.
  void mark_idle(const std::shared_ptr<loopback::SessionControl>& control, bool idle) {
    std::shared_ptr<loopback::SessionControl> longest;
    {
      std::lock_guard lock(sessions_mutex);
      control->idle_since = idle ? ++idle_serial : 0;
      if (!idle) return;
      std::size_t count = 0;
      for (const auto& weak : sessions) {
        const auto s = weak.lock();
        if (!s || s->idle_since == 0) continue;
        ++count;
        if (!longest || s->idle_since < longest->idle_since) longest = s;
      }
      if (count <= max_idle()) return;
      longest->idle_since = 0;
    }
    asio::post(longest->strand, [longest] { longest->abort(); });
  }

  void track(const std::shared_ptr<loopback::SessionControl>& control) {
    std::lock_guard lock(sessions_mutex);
    std::erase_if(sessions, [](const auto& s) { return s.expired(); });
    sessions.push_back(control);
  }

  std::string own_origin(std::string_view host) const {
    return fmt::format("{}://{}:{}", tls ? "https" : "http", host, port.load());
  }

  bool host_allowed(std::string_view host) const {
    const auto p = std::to_string(port.load());
    return host == "127.0.0.1:" + p || loopback::ascii_iequal(host, "localhost:" + p);
  }

  bool origin_allowed(std::string_view origin) const {
    if (origin == own_origin("127.0.0.1") ||
        loopback::ascii_iequal(origin, own_origin("localhost"))) {
      return true;
    }
    return std::find(options.allowed_origins.begin(), options.allowed_origins.end(), origin) !=
           options.allowed_origins.end();
  }
};

namespace loopback {

using Server = LoopbackServer::Impl;

// The request as the handlers see it, a response as Beast writes it, and a plain-text refusal.
ServerRequest to_server_request(const http::request<http::string_body>& req,
                                const SessionControl& control);
http::response<http::string_body> to_message(ServerResponse r, bool keep_alive);
ServerResponse refusal(int status, std::string_view message);

// The server end of a websocket, shared between its read loop, its write loop and its owner.
template <class Next>
class Peer final : public WsPeer, public std::enable_shared_from_this<Peer<Next>> {
 public:
  Peer(std::shared_ptr<Server> server, websocket::stream<Next> ws, WsSession session,
       std::shared_ptr<SessionControl> control)
      : server_(std::move(server)),
        ws_(std::move(ws)),
        session_(std::move(session)),
        control_(std::move(control)),
        strand_(control_->strand) {}

  void send(std::string text, std::function<void(bool)> written) override {
    asio::post(strand_, [self = this->shared_from_this(), text = std::move(text),
                         written = std::move(written)]() mutable {
      if (!self->open_) {
        if (written) self->server_->guarded([&] { written(false); });
        return;
      }
      // Four of the largest messages a peer may send: a reader that keeps up never has more
      // waiting.
      const auto bound = 4 * self->server_->options.max_ws_message_bytes;
      if (!self->queue_.empty() && self->queued_bytes_ + text.size() > bound) {
        // The peer stopped reading: its socket goes rather than the service's memory.
        reset_socket(beast::get_lowest_layer(self->ws_));
        if (written) self->server_->guarded([&] { written(false); });
        return;
      }
      self->queued_bytes_ += text.size();
      self->queue_.push_back({std::move(text), std::move(written)});
      self->pump();
    });
  }

  void close(std::uint16_t code, std::string reason) override {
    asio::post(strand_, [self = this->shared_from_this(), code, reason = std::move(reason)] {
      if (!self->open_ || self->close_code_) return;
      self->close_code_ = code;
      self->close_reason_ = reason;
      self->pump();
    });
  }

  void reset() override {
    asio::post(strand_, [self = this->shared_from_this()] {
      reset_socket(beast::get_lowest_layer(self->ws_));
    });
  }

  bool open() const override { return open_flag_.load(); }

  asio::awaitable<void> run() {
    auto self = this->shared_from_this();
    server_->guarded([&] {
      if (session_.opened) session_.opened(self);
    });
    for (;;) {
      beast::flat_buffer buffer;
      boost::system::error_code ec;
      co_await ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      if (!ws_.got_text()) continue;
      auto text = beast::buffers_to_string(buffer.data());
      server_->guarded([&] {
        if (session_.message) session_.message(self, std::move(text));
      });
    }
    open_ = false;
    open_flag_ = false;
    fail_queue();
    server_->guarded([&] {
      if (session_.closed) session_.closed(self);
    });
  }

  websocket::stream<Next>& ws() { return ws_; }

 private:
  struct Outgoing {
    std::string text;
    std::function<void(bool)> written;
  };

  void pump() {
    if (writing_) return;
    writing_ = true;
    asio::co_spawn(strand_, write_loop(this->shared_from_this()), asio::detached);
  }

  static asio::awaitable<void> write_loop(std::shared_ptr<Peer> self) {
    while (self->open_ && !self->queue_.empty()) {
      auto next = std::move(self->queue_.front());
      self->queue_.pop_front();
      boost::system::error_code ec;
      co_await self->ws_.async_write(asio::buffer(next.text),
                                     asio::redirect_error(asio::use_awaitable, ec));
      self->queued_bytes_ -= std::min(self->queued_bytes_, next.text.size());
      if (next.written) self->server_->guarded([&] { next.written(!ec); });
      if (ec) {
        self->fail_queue();
        break;
      }
    }
    if (self->open_ && self->close_code_ && self->queue_.empty()) {
      boost::system::error_code ec;
      co_await self->ws_.async_close(
          websocket::close_reason(static_cast<websocket::close_code>(*self->close_code_),
                                  self->close_reason_),
          asio::redirect_error(asio::use_awaitable, ec));
    }
    self->writing_ = false;
  }

  void fail_queue() {
    auto queue = std::move(queue_);
    queue_.clear();
    queued_bytes_ = 0;
    for (auto& item : queue) {
      if (item.written) server_->guarded([&] { item.written(false); });
    }
  }

  std::shared_ptr<Server> server_;
  websocket::stream<Next> ws_;
  WsSession session_;
  std::shared_ptr<SessionControl> control_;
  asio::any_io_executor strand_;
  std::deque<Outgoing> queue_;
  std::size_t queued_bytes_ = 0;  // of the texts queued and the one being written
  bool writing_ = false;
  bool open_ = true;
  std::atomic<bool> open_flag_{true};
  std::optional<std::uint16_t> close_code_;
  std::string close_reason_;
};

// A body made piece by piece: the head, then each piece as a chunk, then the last chunk; false
// when the body could not be written whole (the pieces failed, the server stopped, the peer went),
// and the connection must then end without the last chunk.
template <class Stream>
asio::awaitable<bool> write_pieces(std::shared_ptr<Server> server, Stream& stream, ServerResponse r,
                                   bool keep_alive) {
  http::response<http::empty_body> res;
  res.version(11);
  res.result(static_cast<unsigned>(r.status));
  if (!r.content_type.empty()) res.set(http::field::content_type, r.content_type);
  for (auto& [name, value] : r.headers) res.insert(name, value);
  res.keep_alive(keep_alive);
  res.chunked(true);
  http::response_serializer<http::empty_body> head(res);
  auto& tcp = beast::get_lowest_layer(stream);
  boost::system::error_code ec;
  tcp.expires_after(server->options.request_timeout);
  co_await http::async_write_header(stream, head, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return false;
  for (;;) {
    std::optional<Result<std::optional<std::string>>> piece;
    server->guarded([&] { piece = r.pieces(); });
    if (!piece || !*piece) co_return false;
    if (!**piece) break;
    const auto& text = ***piece;
    // An empty chunk would end the body.
    if (text.empty()) continue;
    tcp.expires_after(server->options.request_timeout);
    co_await asio::async_write(stream, http::make_chunk(asio::buffer(text)),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return false;
  }
  tcp.expires_after(server->options.request_timeout);
  co_await asio::async_write(stream, http::make_chunk_last(),
                             asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec;
}

template <class Stream>
asio::awaitable<void> write_response(Stream& stream, http::response<http::string_body> res) {
  boost::system::error_code ec;
  co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
}

template <class Stream>
asio::awaitable<void> upgrade(std::shared_ptr<Server> server, Stream stream,
                              http::request<http::string_body> req, WsSession session,
                              std::shared_ptr<SessionControl> control) {
  beast::get_lowest_layer(stream).expires_never();
  websocket::stream<Stream> ws(std::move(stream));
  control->tcp = &beast::get_lowest_layer(ws);
  ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws.read_message_max(server->options.max_ws_message_bytes);
  boost::system::error_code ec;
  co_await ws.async_accept(req, asio::redirect_error(asio::use_awaitable, ec));
  if (ec || control->aborted) {
    control->tcp = nullptr;
    co_return;
  }
  server->mark_idle(control, false);
  auto peer = std::make_shared<Peer<Stream>>(server, std::move(ws), std::move(session), control);
  control->tcp = &beast::get_lowest_layer(peer->ws());
  co_await peer->run();
  control->tcp = nullptr;
}

// A connection's WebSocket from its upgrade request on; one file for each stream.
asio::awaitable<void> upgrade_connection(std::shared_ptr<Server> server, beast::tcp_stream stream,
                                         http::request<http::string_body> req, WsSession session,
                                         std::shared_ptr<SessionControl> control);
asio::awaitable<void> upgrade_connection(std::shared_ptr<Server> server,
                                         beast::ssl_stream<beast::tcp_stream> stream,
                                         http::request<http::string_body> req, WsSession session,
                                         std::shared_ptr<SessionControl> control);

template <class Stream>
asio::awaitable<void> serve_http(std::shared_ptr<Server> server, Stream& stream,
                                 std::shared_ptr<SessionControl> control, bool& upgraded,
                                 http::request<http::string_body>& upgrade_request,
                                 WsSession& upgrade_session) {
  const auto& limits = server->options.limits;
  beast::flat_buffer buffer;
  for (auto wait = HeadWait::fresh;; wait = HeadWait::kept_alive) {
    // The head is read here, within its own time and size; the parser then finds it whole in
    // the buffer and reads only the body.
    beast::get_lowest_layer(stream).expires_never();
    server->mark_idle(control, true);
    const auto head = co_await read_to_header_end(stream, buffer, limits, wait);
    server->mark_idle(control, false);
    if (control->aborted) co_return;
    beast::get_lowest_layer(stream).expires_after(server->options.request_timeout);
    if (head.outcome == HeadOutcome::too_large) {
      co_await write_response(stream, to_message(refusal(431, "request head too large"), false));
      co_return;
    }
    if (head.outcome != HeadOutcome::complete) co_return;
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.max_header_bytes));
    parser.body_limit(server->options.max_body_bytes);
    boost::system::error_code ec;
    co_await http::async_read(stream, buffer, parser,
                              asio::redirect_error(asio::use_awaitable, ec));
    if (ec || control->aborted) co_return;
    auto req = parser.release();
    const bool keep_alive = req.keep_alive();

    const auto host = req[http::field::host];
    if (!server->host_allowed(host)) {
      co_await write_response(stream, to_message(refusal(400, "unknown Host"), false));
      co_return;
    }
    const auto origin = req[http::field::origin];
    if (!origin.empty() && !server->origin_allowed(origin)) {
      co_await write_response(stream, to_message(refusal(403, "cross-site request"), false));
      co_return;
    }
    const auto request = to_server_request(req, *control);

    if (websocket::is_upgrade(req)) {
      std::variant<ServerResponse, WsSession> decision = refusal(404, "no websocket here");
      server->guarded([&] {
        if (server->ws_handler) decision = server->ws_handler(request);
      });
      if (auto* answer = std::get_if<ServerResponse>(&decision)) {
        co_await write_response(stream, to_message(std::move(*answer), false));
        co_return;
      }
      upgraded = true;
      upgrade_request = std::move(req);
      upgrade_session = std::get<WsSession>(std::move(decision));
      co_return;
    }

    auto slot = std::make_shared<Responder::Slot>(control->strand);
    control->waiting = slot;
    server->guarded([&] { server->http_handler(request, Responder(slot)); });
    while (slot->kind == Responder::Slot::Kind::none && !control->aborted) {
      slot->wake.expires_at(asio::steady_timer::time_point::max());
      co_await slot->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    control->waiting.reset();
    if (control->aborted) co_return;
    switch (slot->kind) {
      case Responder::Slot::Kind::send: {
        if (slot->response.pieces) {
          const bool whole =
              co_await write_pieces(server, stream, std::move(slot->response), keep_alive);
          if (!whole) {
            reset_socket(beast::get_lowest_layer(stream));
            co_return;
          }
          if (!keep_alive) co_return;
          break;
        }
        beast::get_lowest_layer(stream).expires_after(server->options.request_timeout);
        auto res = to_message(std::move(slot->response), keep_alive);
        co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
        if (ec || !keep_alive) co_return;
        break;
      }
      case Responder::Slot::Kind::reset:
        reset_socket(beast::get_lowest_layer(stream));
        co_return;
      default:
        co_return;
    }
  }
}

template <class Stream>
asio::awaitable<void> serve_stream(std::shared_ptr<Server> server, Stream stream,
                                   std::shared_ptr<SessionControl> control) {
  control->tcp = &beast::get_lowest_layer(stream);
  bool upgraded = false;
  http::request<http::string_body> req;
  WsSession session;
  co_await serve_http(server, stream, control, upgraded, req, session);
  if (upgraded && !control->aborted) {
    co_await upgrade_connection(server, std::move(stream), std::move(req), std::move(session),
                                control);
    co_return;
  }
  control->tcp = nullptr;
  boost::system::error_code ec;
  beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_send, ec);
}

// A connection after its TLS handshake, if any: its HTTP exchanges, then its WebSocket if it
// upgrades. Each is compiled in a file of its own.
asio::awaitable<void> serve_plain(std::shared_ptr<Server> server, beast::tcp_stream stream,
                                  std::shared_ptr<SessionControl> control);
asio::awaitable<void> serve_tls(std::shared_ptr<Server> server,
                                beast::ssl_stream<beast::tcp_stream> stream,
                                std::shared_ptr<SessionControl> control);

}  // namespace loopback
}  // namespace ht::net
