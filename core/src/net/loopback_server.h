#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "net/http_client.h"
#include "net/listener_limits.h"

namespace boost::asio {
class io_context;
}

namespace ht::net {

// One request as the loopback server received it. Path and query are kept exactly as sent, so
// that a signature over them can be checked byte for byte.
struct ServerRequest {
  std::string method;
  std::string target;
  std::string path;   // the target before "?"
  std::string query;  // the target after "?", without it
  HttpHeaders headers;
  std::string body;
  std::uint64_t connection = 0;  // serial number of the connection that carried it
  std::string peer;              // the client's address, such as "127.0.0.1"

  std::optional<std::string_view> header(std::string_view name) const {
    return find_header(headers, name);
  }
};

// The next piece of a body written as it is made, nothing once the body is whole, or the error
// that ends it.
using BodyPieces = std::function<Result<std::optional<std::string>>()>;

struct ServerResponse {
  int status = 200;
  std::string content_type = "application/json";
  HttpHeaders headers{};
  std::string body{};
  // When set, the body is written in chunked encoding piece by piece as `pieces` makes them
  // (`body` unused), so a long answer costs the server one piece of memory at a time. Pieces are
  // made on the connection's strand while the server runs; an error cuts the connection before
  // the body's end, so a reader never takes the part for the whole.
  BodyPieces pieces{};
};

// The answer to one request, given at once or later from any thread. Only the first call
// counts. Dropping every copy unanswered keeps the request waiting until the server stops, which
// is how a stand-in withholds an answer.
class Responder {
 public:
  struct Slot;
  explicit Responder(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}

  void send(ServerResponse response) const;
  // Ends the connection without an answer: an orderly close, or an abort with a TCP reset.
  void close() const;
  void reset() const;

 private:
  std::shared_ptr<Slot> slot_;
};

// The server end of one websocket. Sends are queued and written in order; every call is safe
// from any thread.
class WsPeer {
 public:
  virtual ~WsPeer() = default;
  // `written` (optional) learns whether the text reached the socket, which lets a sender go no
  // faster than its reader.
  virtual void send(std::string text, std::function<void(bool written)> written = {}) = 0;
  virtual void close(std::uint16_t code = 1000, std::string reason = {}) = 0;
  virtual void reset() = 0;
  virtual bool open() const = 0;
};

// What to do with a websocket upgrade that the handler accepts. Each callback runs on the
// connection's strand and must not block.
struct WsSession {
  std::function<void(const std::shared_ptr<WsPeer>&)> opened;
  std::function<void(const std::shared_ptr<WsPeer>&, std::string text)> message;
  std::function<void(const std::shared_ptr<WsPeer>&)> closed;
};

struct TlsIdentity {
  std::string chain_pem;
  std::string key_pem;
};

struct LoopbackServerOptions {
  std::uint16_t port = 0;  // 0: an ephemeral port
  std::optional<TlsIdentity> tls{};
  std::size_t max_body_bytes = 1u << 20;
  std::size_t max_ws_message_bytes = 1u << 20;
  // Connections at once, and the time and size allowed for a request's head and for silence.
  ListenerLimits limits{};
  // Time allowed for a request's body to arrive once its head has, and for an answer to go out.
  std::chrono::milliseconds request_timeout{60'000};
  // Page origins besides the server's own whose requests reach the handler (which then answers
  // their CORS); every other foreign origin is refused before it.
  std::vector<std::string> allowed_origins{};
};

// A small HTTP/1.1 and websocket server for this machine only: it binds 127.0.0.1, answers only
// requests whose Host names that address (or localhost) with its port, and refuses requests from
// a web page of another origin. Used by the stand-in exchanges and local tools.
class LoopbackServer {
 public:
  using HttpHandler = std::function<void(ServerRequest, Responder)>;
  // Accepts an upgrade with a session, or refuses it with a response.
  using WsHandler = std::function<std::variant<ServerResponse, WsSession>(const ServerRequest&)>;

  LoopbackServer(boost::asio::io_context& io, LoopbackServerOptions options, HttpHandler http,
                 WsHandler websocket = {});
  ~LoopbackServer();  // stops
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  Status start();
  // Closes the listener and every connection; waiting requests are dropped.
  void stop();

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>" (https with TLS), or with ws/wss for websockets.
  std::string origin(bool websocket = false) const;

  struct Impl;  // public only so that the implementation's free functions can name it

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace ht::net
