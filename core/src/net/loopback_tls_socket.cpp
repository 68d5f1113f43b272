// The loopback server's WebSockets over TLS (see loopback_session.h).

#include "net/loopback_session.h"

namespace ht::net::loopback {

asio::awaitable<void> upgrade_connection(std::shared_ptr<Server> server,
                                         beast::ssl_stream<beast::tcp_stream> stream,
                                         http::request<http::string_body> req, WsSession session,
                                         std::shared_ptr<SessionControl> control) {
  return upgrade(std::move(server), std::move(stream), std::move(req), std::move(session),
                 std::move(control));
}

}  // namespace ht::net::loopback
