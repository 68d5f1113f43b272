/*
 * Sends HTTP/1.1 requests over pooled connections, with a cap on how many run at once to one
 * origin. A request is checked and built by prepare, then admit either sends it or queues it. send
 * starts a coroutine on the connection's strand, where run uses the idle connection it was handed
 * or opens one, and exchange does one write and one read. When that ends, finished passes the slot
 * to the oldest waiter, and only then does the caller's callback run. One mutex guards the idle
 * pool and the queues, and it is released before a send or a callback.
 */
#include "net/http_client.h"

#include <fmt/format.h>
#include <poll.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <deque>
#include <map>
#include <mutex>
#include <tuple>

#include "net/connect.h"
#include "net/coroutine_warnings.h"
#include "net/http_fields.h"

namespace ht::net {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;

// The returned view points into `headers`, so it is valid only while they stay unchanged. A header
// that is present but empty gives an empty view, which differs from nothing.
std::optional<std::string_view> find_header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (same_field_name(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

namespace {

using Clock = std::chrono::steady_clock;

// The defaulted comparison supplies the ordering that std::map needs. Because `secure` is part of
// the key, http and https to the same host and port never share a connection or a queue.
struct PoolKey {
  bool secure;
  std::string host;
  std::string port;
  auto operator<=>(const PoolKey&) const = default;
};

// One kept-alive connection. Its stream is bound to the strand it was made on, and every
// exchange on it runs on that strand.
struct Connection {
  explicit Connection(asio::any_io_executor strand) : strand(std::move(strand)) {}

  asio::any_io_executor strand;
  // `open` fills exactly one of `plain` and `secure`. Until it has, tcp() has no stream to return,
  // and run tells the two kinds apart by testing `plain`.
  std::unique_ptr<beast::tcp_stream> plain;
  std::unique_ptr<beast::ssl_stream<beast::tcp_stream>> secure;
  beast::flat_buffer buffer;
  Clock::time_point idle_since{};

  beast::tcp_stream& tcp() { return plain ? *plain : secure->next_layer(); }

  // An idle connection the server has closed (or written to unasked) reads as ready: such a
  // connection must not carry the next request.
  bool quiet() {
    // Bytes left over from the last response would be parsed as the start of the next one.
    if (buffer.size() != 0) return false;
    // Bytes that OpenSSL has already taken off the socket do not show up in poll, so they are
    // asked for separately.
    if (secure && SSL_pending(secure->native_handle()) > 0) return false;
    auto& socket = tcp().socket();
    if (!socket.is_open()) return false;
    pollfd p{socket.native_handle(), POLLIN, 0};
    // The zero time-out makes this a check, not a wait. Only 0 counts as quiet: data, a close by
    // the peer and a failing poll all give another value.
    return ::poll(&p, 1, 0) == 0;
  }
};

bool retry_safe(http::verb verb) { return verb == http::verb::get || verb == http::verb::head; }

struct Prepared {
  UrlParts url;
  http::request<http::string_body> message;
  std::chrono::milliseconds timeout;
  Clock::time_point deadline{};  // set when the request goes out
  Clock::time_point connect_deadline{};

  PoolKey key() const { return {url.secure, url.host, url.port}; }
};

using Done = std::function<void(NetResult<HttpResponse>)>;

// A request waiting for its turn, bounded by its own timer.
struct Waiter {
  Waiter(asio::io_context& io, Prepared p, Done done)
      : prepared(std::move(p)), done(std::move(done)), timer(io) {}
  Prepared prepared;
  Done done;
  asio::steady_timer timer;  // touched only under the client's mutex
};

// The requests under way to one origin and those waiting, oldest first.
struct Origin {
  // Slots in use, at most the limit. It stays at the limit while anyone waits, because a finished
  // request hands its slot on instead of freeing it.
  std::size_t sending = 0;
  std::deque<std::shared_ptr<Waiter>> waiting;
};

}  // namespace

// Must be owned by a shared_ptr: each sending coroutine holds one, so the pool and the TLS context
// outlive the last HttpClient copy while requests are under way.
struct HttpClient::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::io_context& io, HttpClientOptions options, std::shared_ptr<ssl::context> tls)
      : io(io), options(std::move(options)), tls(std::move(tls)) {}

  asio::io_context& io;
  const HttpClientOptions options;
  const std::shared_ptr<ssl::context> tls;

  std::mutex mutex;
  // Each list is in order of return: give_back adds at the back and drops from the front,
  // take_idle takes from the back.
  std::map<PoolKey, std::vector<std::unique_ptr<Connection>>> idle;
  std::map<PoolKey, Origin> origins;

  // Sends at once while the origin has room, else queues the request behind the others.
  void admit(Prepared p, Done done);
  // A request to `key` has ended: the oldest waiting one takes its place.
  void finished(const PoolKey& key);
  // The waiter's time ran out before its turn came.
  void give_up(const PoolKey& key, const std::shared_ptr<Waiter>& waiter);
  void send(Prepared p, Done done);

  std::unique_ptr<Connection> take_idle(const PoolKey& key) {
    std::vector<std::unique_ptr<Connection>> stale;  // closed outside the lock
    std::unique_ptr<Connection> found;
    {
      std::lock_guard lock(mutex);
      auto it = idle.find(key);
      if (it == idle.end()) return nullptr;
      auto& list = it->second;
      const auto oldest = Clock::now() - options.max_idle;
      while (!list.empty() && !found) {
        // The most recently used connection is tried first, as the one least likely to have been
        // closed by the server. Those that fail the test are dropped on the way.
        auto conn = std::move(list.back());
        list.pop_back();
        if (conn->idle_since >= oldest && conn->quiet()) {
          found = std::move(conn);
        } else {
          stale.push_back(std::move(conn));
        }
      }
    }
    return found;
  }

  void give_back(const PoolKey& key, std::unique_ptr<Connection> conn) {
    conn->idle_since = Clock::now();
    // Declared before the lock, so it is destroyed after the lock is released and the connection
    // closes without holding up other threads.
    std::unique_ptr<Connection> dropped;
    std::lock_guard lock(mutex);
    auto& list = idle[key];
    list.push_back(std::move(conn));
    // With a limit of 8, the ninth connection pushes out the one at the front. With a limit of 0,
    // the connection just returned is itself dropped.
    if (list.size() > options.max_idle_per_origin) {
      dropped = std::move(list.front());
      list.erase(list.begin());
    }
  }
};

namespace {

// Nothing is sent and no slot is taken here, so a bad URL, method or header fails before the
// request can count against its origin.
NetResult<Prepared> prepare(const HttpClientOptions& options, HttpRequest& request) {
  auto url = split_url(request.url, UrlKind::http);
  if (!url) return url.failure();
  const auto verb = http::string_to_verb(request.method);
  if (verb == http::verb::unknown) {
    return NetError{Failure::other, "network: unknown request method"};
  }
  Prepared p{std::move(*url), {}, request.timeout.value_or(options.total_timeout)};
  p.message.method(verb);
  p.message.target(p.url.target);
  p.message.version(11);
  p.message.set(http::field::host, p.url.host_header);
  if (!options.user_agent.empty()) p.message.set(http::field::user_agent, options.user_agent);
  for (const auto& [name, value] : request.headers) {
    if (auto bad = check_request_field(name, value)) {
      return NetError{Failure::other, std::move(*bad)};
    }
    // insert keeps repeated names as separate fields, where set would replace the earlier one.
    p.message.insert(name, value);
  }
  p.message.body() = std::move(request.body);
  // Must follow the method and the body, since it derives the length fields from both: an empty
  // GET gets no Content-Length, an empty POST gets a length of 0.
  p.message.prepare_payload();
  return p;
}

// Starts the request's clocks: it goes out now.
void arm(const HttpClientOptions& options, Prepared& p) {
  const auto now = Clock::now();
  p.deadline = now + p.timeout;
  // Connecting may not outlast the whole request. With the defaults it gets 10 s of the 30 s; a
  // request with its own time-out of 5 s gets 5 s for both.
  p.connect_deadline = std::min(p.deadline, now + options.connect_timeout);
}

std::string seconds_text(std::chrono::milliseconds ms) {
  return fmt::format("{:.3g} s", static_cast<double>(ms.count()) / 1000.0);
}

// A template so that plain and TLS streams share one code path. `got_bytes` and `keep` report back
// to run, which decides from them on a retry and on pooling; both stay as run set them if the
// write fails.
template <class Stream>
asio::awaitable<NetResult<HttpResponse>> exchange(Stream& stream, Connection& conn, Prepared& p,
                                                  std::size_t max_body, bool& got_bytes,
                                                  bool& keep) {
  const auto where = host_and_port(p.url);
  boost::system::error_code ec;
  // One absolute deadline covers the write and the read, and replaces the connect deadline that
  // may still be set on the stream.
  conn.tcp().expires_at(p.deadline);
  co_await http::async_write(stream, p.message, asio::redirect_error(asio::use_awaitable, ec));
  if (ec == beast::error::timeout) {
    co_return NetError{Failure::timed_out, fmt::format("network: request to {} timed out", where)};
  }
  if (ec) {
    co_return NetError{Failure::other, fmt::format("network: sending the request to {} failed: {}",
                                                   where, ec.message())};
  }
  http::response_parser<http::string_body> parser;
  parser.body_limit(max_body);
  co_await http::async_read(stream, conn.buffer, parser,
                            asio::redirect_error(asio::use_awaitable, ec));
  // Recorded before any error is looked at, because run must know for a failed read whether an
  // answer had begun.
  got_bytes = parser.got_some();
  if (ec == beast::error::timeout) {
    co_return NetError{Failure::timed_out, fmt::format("network: request to {} timed out", where)};
  }
  if (ec == http::error::body_limit) {
    co_return NetError{Failure::other, fmt::format("network: the response from {} is larger than "
                                                   "{} bytes",
                                                   where, max_body)};
  }
  if (ec == http::error::end_of_stream || ec == asio::error::eof ||
      ec == ssl::error::stream_truncated) {
    co_return NetError{Failure::other, fmt::format("network: {} closed the connection before "
                                                   "answering",
                                                   where)};
  }
  if (ec) {
    co_return NetError{Failure::other, fmt::format("network: reading the response from {} "
                                                   "failed: {}",
                                                   where, ec.message())};
  }
  auto message = parser.release();
  // A body that ends only when the server closes leaves no connection to reuse, whatever the
  // keep-alive header says.
  keep = message.keep_alive() && !parser.need_eof();
  HttpResponse response;
  response.status = static_cast<int>(message.result_int());
  response.reason = std::string(message.reason());
  for (const auto& field : message) {
    response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  response.body = std::move(message.body());
  co_return response;
}

// The TCP connect and the TLS handshake share one deadline, so a slow connect leaves less time for
// the handshake. On failure the half-made stream stays in `conn`, which run then discards.
asio::awaitable<NetStatus> open(HttpClient::Impl& self, Connection& conn, const Prepared& p) {
  if (!p.url.secure) {
    conn.plain = std::make_unique<beast::tcp_stream>(conn.strand);
    auto connected = co_await connect_tcp(*conn.plain, p.url, p.connect_deadline);
    co_return connected;
  }
  conn.secure = std::make_unique<beast::ssl_stream<beast::tcp_stream>>(conn.strand, *self.tls);
  auto connected = co_await connect_tcp(conn.secure->next_layer(), p.url, p.connect_deadline);
  if (!connected) co_return connected;
  auto secured = co_await handshake_tls(*conn.secure, p.url, p.connect_deadline);
  co_return secured;
}

asio::awaitable<NetResult<HttpResponse>> run(std::shared_ptr<HttpClient::Impl> self, Prepared p,
                                             std::unique_ptr<Connection> conn) {
  const PoolKey key = p.key();
  for (;;) {
    const bool reused = conn != nullptr;
    if (!reused) {
      // The coroutine's executor is the strand chosen by send, so a replacement connection is
      // bound to the strand its exchange already runs on.
      conn = std::make_unique<Connection>(co_await asio::this_coro::executor);
      auto opened = co_await open(*self, *conn, p);
      if (!opened) co_return opened.failure();
    }
    bool got_bytes = false;
    bool keep = false;
    // (No co_await inside a conditional expression: GCC 12 miscompiles those.)
    std::optional<NetResult<HttpResponse>> outcome;
    if (conn->plain) {
      auto r =
          co_await exchange(*conn->plain, *conn, p, self->options.max_body_bytes, got_bytes, keep);
      outcome.emplace(std::move(r));
    } else {
      auto r =
          co_await exchange(*conn->secure, *conn, p, self->options.max_body_bytes, got_bytes, keep);
      outcome.emplace(std::move(r));
    }
    auto& result = *outcome;
    if (result) {
      // Done before send calls finished, so a waiter for the same origin can pick up this very
      // connection.
      if (keep) self->give_back(key, std::move(conn));
      co_return result;
    }
    // A kept-alive connection the server closed meanwhile fails before any byte comes back.
    // Only a request that cannot change anything is worth a second try on a new connection.
    const bool stale = reused && !got_bytes && result.kind() == Failure::other;
    // Clearing `conn` closes it and makes the next round open a new one. `reused` is then false,
    // so there is at most one retry, and it runs against the original deadlines.
    conn.reset();
    if (!(stale && retry_safe(p.message.method()))) co_return result;
  }
}

}  // namespace

void HttpClient::Impl::admit(Prepared p, Done done) {
  const auto key = p.key();
  {
    std::lock_guard lock(mutex);
    auto& origin = origins[key];
    // A limit of 0 is taken as 1: otherwise the first request would queue with none under way to
    // hand it a slot.
    if (origin.sending >= std::max<std::size_t>(options.max_sending_per_origin, 1)) {
      auto waiter = std::make_shared<Waiter>(io, std::move(p), std::move(done));
      origin.waiting.push_back(waiter);
      waiter->timer.expires_after(options.max_wait_for_turn);
      // The handler keeps the waiter, and so its timer, alive, but holds the client only weakly. A
      // cancelled wait arrives with an error and does nothing.
      waiter->timer.async_wait(
          [weak = weak_from_this(), key, waiter](boost::system::error_code ec) {
            if (ec) return;
            if (auto self = weak.lock()) self->give_up(key, waiter);
          });
      return;
    }
    // Counted under the same lock as the check, so two threads cannot both take the last slot.
    ++origin.sending;
  }
  send(std::move(p), std::move(done));
}

// With 32 sending and 3 waiting, one end leaves 32 sending and 2 waiting. Only with an empty queue
// does the count fall, and at 0 the entry is removed.
void HttpClient::Impl::finished(const PoolKey& key) {
  std::shared_ptr<Waiter> next;
  {
    std::lock_guard lock(mutex);
    auto it = origins.find(key);
    if (it == origins.end()) return;
    auto& origin = it->second;
    if (origin.waiting.empty()) {
      if (--origin.sending == 0) origins.erase(it);
      return;
    }
    next = std::move(origin.waiting.front());
    origin.waiting.pop_front();
    // The timer may already have expired with its handler pending. That handler then finds the
    // waiter gone from the queue and returns.
    next->timer.cancel();
  }
  send(std::move(next->prepared), std::move(next->done));
}

// Whichever of this and finished removes the waiter from the queue under the mutex decides its
// fate, so `done` runs once. `sending` is untouched, since a waiter holds no slot.
void HttpClient::Impl::give_up(const PoolKey& key, const std::shared_ptr<Waiter>& waiter) {
  {
    std::lock_guard lock(mutex);
    auto it = origins.find(key);
    if (it == origins.end()) return;
    auto& waiting = it->second.waiting;
    auto found = std::find(waiting.begin(), waiting.end(), waiter);
    if (found == waiting.end()) return;  // its turn came first
    waiting.erase(found);
  }
  // Like a connection that could not be set up, this request certainly never reached the server.
  waiter->done(NetError{
      Failure::connect,
      fmt::format("network: too many requests to {} at once: this one waited {} for its turn "
                  "and was not sent",
                  host_and_port(waiter->prepared.url), seconds_text(options.max_wait_for_turn))});
}

void HttpClient::Impl::send(Prepared p, Done done) {
  arm(options, p);
  const auto key = p.key();
  auto conn = take_idle(key);
  // A reused connection must run on the strand it was made on; a new one gets a fresh strand.
  auto strand = conn ? conn->strand : asio::any_io_executor(asio::make_strand(io));
  asio::co_spawn(
      strand,
      [self = shared_from_this(), key, p = std::move(p), conn = std::move(conn),
       done = std::move(done)]() mutable -> asio::awaitable<void> {
        std::optional<NetResult<HttpResponse>> result;
        // An exception becomes an ordinary failure, so the slot is still released and the caller
        // still gets an answer.
        try {
          auto r = co_await run(self, std::move(p), std::move(conn));
          result.emplace(std::move(r));
        } catch (const std::exception& e) {
          result.emplace(NetError{Failure::other, fmt::format("network: {}", e.what())});
        }
        self->finished(key);
        done(std::move(*result));
      },
      asio::detached);
}

Result<HttpClient> HttpClient::make(asio::io_context& io, HttpClientOptions options) {
  auto tls = client_tls(options.extra_ca_pem);
  if (!tls) return fail(tls.error());
  return HttpClient(std::make_shared<Impl>(io, std::move(options), std::move(*tls)));
}

void HttpClient::request(HttpRequest request, Done done) const {
  auto prepared = prepare(impl_->options, request);
  if (!prepared) {
    // Posted rather than called, so `done` never runs inside the caller's own call to request.
    asio::post(impl_->io, [done = std::move(done), failure = prepared.failure()]() mutable {
      done(std::move(failure));
    });
    return;
  }
  impl_->admit(std::move(*prepared), std::move(done));
}

}  // namespace ht::net
