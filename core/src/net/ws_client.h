#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/http_client.h"
#include "net/net_result.h"

namespace boost::asio {
class io_context;
}

namespace ht::net {

struct WsMessage {
  std::string data;
  bool binary = false;
};

struct WsClientOptions {
  // Resolving, TCP, TLS and the upgrade together; also the bound of the closing handshake.
  std::chrono::milliseconds connect_timeout{10'000};
  // After half of this without a frame from the server a ping goes out; after all of it with
  // still nothing the connection ends as timed out. Pings from the server are answered.
  std::chrono::milliseconds idle_timeout{60'000};
  std::size_t max_message_bytes = 16u << 20;
  std::string user_agent = "halvern-terminal";
  // Certificate authorities (PEM) trusted besides the system's; verification stays on.
  std::string extra_ca_pem{};
};

// One open websocket. Copies share it; when the last copy goes, the socket is closed. Safe to
// use from any thread; callbacks run on a runtime thread.
class WsConnection {
 public:
  // The next message; nothing once the server has closed the socket with a close frame. One
  // read at a time: a second read while one waits fails at once.
  void read(std::function<void(NetResult<std::optional<WsMessage>>)> done) const;
  // Queued behind earlier sends, so texts go out in the order given.
  void send(std::string text, std::function<void(NetStatus)> done = {}) const;
  // The closing handshake (normal closure), after the queued sends.
  void close(std::function<void()> done = {}) const;

  struct Impl;
  struct Owner;
  explicit WsConnection(std::shared_ptr<Owner> owner) : owner_(std::move(owner)) {}

 private:
  std::shared_ptr<Owner> owner_;
};

// The one websocket client: TLS as the HTTP client does it (peer and host-name verification,
// SNI, plain ws only to loopback addresses), keep-alive pings, a cap on message size and a
// time-out on every wait. Failures begin "network: " and never quote the path or query (a
// listen key travels in them).
class WsClient {
 public:
  static Result<WsClient> make(boost::asio::io_context& io, WsClientOptions options = {});

  // The connection's work and its callbacks run on `strand`, or on a strand of its own when none
  // is given. A task that reads on its own strand passes it, so that a read it asks for starts
  // at once and its message reaches the task without a hop between strands.
  void connect(std::string url, HttpHeaders headers,
               std::function<void(NetResult<WsConnection>)> done,
               std::optional<boost::asio::any_io_executor> strand = std::nullopt) const;

  struct Impl;

 private:
  explicit WsClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace ht::net
