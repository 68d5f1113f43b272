#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/net_result.h"

namespace boost::asio {
class io_context;
}

namespace ht::net {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The first value of a header, its name compared without letter case.
std::optional<std::string_view> find_header(const HttpHeaders& headers, std::string_view name);

struct HttpRequest {
  std::string method = "GET";
  std::string url{};  // absolute; sent byte for byte as written (signatures cover the query)
  HttpHeaders headers{};
  std::string body{};
  // Bound of the whole exchange, connecting included; the client's default when unset.
  std::optional<std::chrono::milliseconds> timeout{};
};

struct HttpResponse {
  int status = 0;
  std::string reason{};
  HttpHeaders headers{};
  std::string body{};

  std::optional<std::string_view> header(std::string_view name) const {
    return find_header(headers, name);
  }
};

struct HttpClientOptions {
  std::chrono::milliseconds connect_timeout{10'000};  // resolve, TCP and TLS together
  std::chrono::milliseconds total_timeout{30'000};    // the whole exchange
  std::size_t max_body_bytes = 64u << 20;
  std::size_t max_idle_per_origin = 8;
  // Requests under way to one origin at once (at least one); later ones wait their turn in
  // order, each for at most `max_wait_for_turn` (see request).
  std::size_t max_sending_per_origin = 32;
  std::chrono::milliseconds max_wait_for_turn{30'000};
  std::chrono::milliseconds max_idle{30'000};  // an idle connection older than this is closed
  std::string user_agent = "halvern-terminal";
  // Certificate authorities (PEM) trusted besides the system's; for tests and the offline demo.
  // Verification itself can never be switched off.
  std::string extra_ca_pem{};
};

// The one HTTP/1.1 client: keep-alive connections pooled per origin, TLS with peer and host-name
// verification and SNI, plain http only to loopback addresses, every exchange bounded by its
// time-out. Copies share one pool; the client is safe to use from any thread.
class HttpClient {
 public:
  // Fails only when the TLS context cannot be made (an unusable extra authority).
  static Result<HttpClient> make(boost::asio::io_context& io, HttpClientOptions options = {});

  // Sends one request. `done` runs exactly once, on a runtime thread, with the response of any
  // status or with the transport failure. A request that may have reached the server is never
  // sent twice: only GET and HEAD are retried, once, when a reused connection turns out closed.
  //
  // A burst beyond `max_sending_per_origin` waits in order, so it slows down instead of opening
  // a connection per call, and one slow origin holds up no other. A request's time-out starts
  // when it goes out, so waiting behind others never turns into a false "timed out": a server
  // that answers slowly still answers every call of a burst, which is what a trader opening a
  // dozen charts expects. The wait has its own bound, `max_wait_for_turn`, so that a server that
  // stopped answering cannot hold a queue for many time-outs: a request still not sent by then
  // fails with its own text, saying it waited for its turn and was not sent (a certain outcome:
  // nothing reached the server).
  void request(HttpRequest request, std::function<void(NetResult<HttpResponse>)> done) const;

  struct Impl;  // public only so that the implementation's free functions can name it

 private:
  explicit HttpClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace ht::net
