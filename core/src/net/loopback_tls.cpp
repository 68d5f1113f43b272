// The loopback server's TLS connections up to a WebSocket upgrade (see loopback_session.h).

#include "net/loopback_session.h"

namespace ht::net::loopback {

asio::awaitable<void> serve_tls(std::shared_ptr<Server> server,
                                beast::ssl_stream<beast::tcp_stream> stream,
                                std::shared_ptr<SessionControl> control) {
  return serve_stream(std::move(server), std::move(stream), std::move(control));
}

}  // namespace ht::net::loopback
