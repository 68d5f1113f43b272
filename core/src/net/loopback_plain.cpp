// The loopback server's plain connections (see loopback_session.h).

#include "net/loopback_session.h"

namespace ht::net::loopback {

// Not a coroutine itself: it returns serve_stream's awaitable, so the stream moves straight into
// the frame that owns it.
asio::awaitable<void> serve_plain(std::shared_ptr<Server> server, beast::tcp_stream stream,
                                  std::shared_ptr<SessionControl> control) {
  return serve_stream(std::move(server), std::move(stream), std::move(control));
}

// serve_stream lands here after serve_http accepts an upgrade; the stream's type alone picks this
// overload over the TLS one.
asio::awaitable<void> upgrade_connection(std::shared_ptr<Server> server, beast::tcp_stream stream,
                                         http::request<http::string_body> req, WsSession session,
                                         std::shared_ptr<SessionControl> control) {
  return upgrade(std::move(server), std::move(stream), std::move(req), std::move(session),
                 std::move(control));
}

}  // namespace ht::net::loopback
