#include "net/ws_client.h"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <deque>

#include "net/connect.h"
#include "net/coroutine_warnings.h"
#include "net/http_fields.h"

namespace ht::net {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;

struct WsClient::Impl {
  asio::io_context& io;
  WsClientOptions options;
  std::shared_ptr<ssl::context> tls;
};

struct WsConnection::Impl {
  virtual ~Impl() = default;
  virtual void read(std::function<void(NetResult<std::optional<WsMessage>>)> done) = 0;
  virtual void send(std::string text, std::function<void(NetStatus)> done) = 0;
  virtual void close(std::function<void()> done) = 0;
  virtual void abort() = 0;
};

// Closes the socket when the last handle goes, even while a read waits on it.
struct WsConnection::Owner {
  explicit Owner(std::shared_ptr<Impl> impl) : impl(std::move(impl)) {}
  ~Owner() { impl->abort(); }
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;
  const std::shared_ptr<Impl> impl;
};

void WsConnection::read(std::function<void(NetResult<std::optional<WsMessage>>)> done) const {
  owner_->impl->read(std::move(done));
}
void WsConnection::send(std::string text, std::function<void(NetStatus)> done) const {
  owner_->impl->send(std::move(text), std::move(done));
}
void WsConnection::close(std::function<void()> done) const { owner_->impl->close(std::move(done)); }

namespace {

template <class Next>
class Socket final : public WsConnection::Impl, public std::enable_shared_from_this<Socket<Next>> {
 public:
  Socket(websocket::stream<Next> ws, UrlParts url)
      : ws_(std::move(ws)), strand_(ws_.get_executor()), url_(std::move(url)) {}

  void read(std::function<void(NetResult<std::optional<WsMessage>>)> done) override {
    asio::dispatch(strand_, [self = this->shared_from_this(), done = std::move(done)]() mutable {
      self->start_read(std::move(done));
    });
  }

  void send(std::string text, std::function<void(NetStatus)> done) override {
    asio::post(strand_, [self = this->shared_from_this(), text = std::move(text),
                         done = std::move(done)]() mutable {
      if (self->ended_ || self->closing_) {
        if (done) done(self->gone());
        return;
      }
      self->queue_.push_back({std::move(text), std::move(done)});
      self->pump();
    });
  }

  void close(std::function<void()> done) override {
    asio::post(strand_, [self = this->shared_from_this(), done = std::move(done)]() mutable {
      if (done) self->close_waiters_.push_back(std::move(done));
      if (self->ended_) {
        self->closed();
        return;
      }
      self->closing_ = true;
      self->pump();
    });
  }

  void abort() override {
    asio::post(strand_, [self = this->shared_from_this()] {
      self->ended_ = true;
      boost::system::error_code ec;
      beast::get_lowest_layer(self->ws_).socket().close(ec);
    });
  }

 private:
  struct Outgoing {
    std::string text;
    std::function<void(NetStatus)> done;
  };

  NetError gone() const {
    return NetError{Failure::other,
                    fmt::format("network: the websocket to {} is closed", host_and_port(url_))};
  }

  NetError failure(const boost::system::error_code& ec) const {
    const auto where = host_and_port(url_);
    if (ec == beast::error::timeout) {
      return {Failure::timed_out, fmt::format("network: the websocket to {} timed out", where)};
    }
    if (ec == websocket::error::message_too_big) {
      return {Failure::other,
              fmt::format("network: a message from {} is larger than the limit", where)};
    }
    if (ec == asio::error::eof || ec == ssl::error::stream_truncated ||
        ec == asio::error::connection_reset) {
      return {Failure::other,
              fmt::format("network: {} dropped the websocket without closing it", where)};
    }
    return {Failure::other,
            fmt::format("network: the websocket to {} failed: {}", where, ec.message())};
  }

  // A plain handler rather than a coroutine per message, and one buffer for the connection's
  // life: a feed reads thousands of messages a second, and each coroutine frame, buffer and
  // executor copy was paid on every one of them. The callback stays with the pending read, never
  // in the socket: a callback that holds the connection would otherwise keep it alive for ever.
  void start_read(std::function<void(NetResult<std::optional<WsMessage>>)> done) {
    if (reading_) {
      done(NetError{Failure::other, "network: a websocket read is already waiting"});
      return;
    }
    if (ended_) {
      done(gone());
      return;
    }
    reading_ = true;
    ws_.async_read(read_buffer_, [self = this->shared_from_this(), done = std::move(done)](
                                     boost::system::error_code ec, std::size_t) mutable {
      self->read_ended(ec, std::move(done));
    });
  }

  void read_ended(boost::system::error_code ec,
                  std::function<void(NetResult<std::optional<WsMessage>>)> done) {
    reading_ = false;
    if (ec == websocket::error::closed) {
      ended_ = true;
      closed();
      done(std::optional<WsMessage>{});
      return;
    }
    if (ec) {
      ended_ = true;
      fail_queue();
      closed();
      done(failure(ec));
      return;
    }
    WsMessage message{beast::buffers_to_string(read_buffer_.data()), ws_.got_binary()};
    read_buffer_.consume(read_buffer_.size());
    done(std::optional<WsMessage>(std::move(message)));
  }

  void pump() {
    if (writing_) return;
    writing_ = true;
    asio::co_spawn(strand_, write_all(this->shared_from_this()), asio::detached);
  }

  static asio::awaitable<void> write_all(std::shared_ptr<Socket> self) {
    while (!self->ended_ && !self->queue_.empty()) {
      auto next = std::move(self->queue_.front());
      self->queue_.pop_front();
      self->ws_.text(true);
      boost::system::error_code ec;
      co_await self->ws_.async_write(asio::buffer(next.text),
                                     asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        self->ended_ = true;
        if (next.done) next.done(self->failure(ec));
        self->fail_queue();
        break;
      }
      if (next.done) next.done(std::monostate{});
    }
    if (self->closing_ && !self->ended_ && self->queue_.empty()) {
      boost::system::error_code ec;
      co_await self->ws_.async_close(websocket::close_code::normal,
                                     asio::redirect_error(asio::use_awaitable, ec));
      self->ended_ = true;
      self->closed();
    }
    self->writing_ = false;
  }

  void fail_queue() {
    auto queue = std::move(queue_);
    queue_.clear();
    for (auto& item : queue) {
      if (item.done) item.done(gone());
    }
  }

  void closed() {
    auto waiters = std::move(close_waiters_);
    close_waiters_.clear();
    for (auto& w : waiters) w();
  }

  websocket::stream<Next> ws_;
  asio::any_io_executor strand_;
  UrlParts url_;
  std::deque<Outgoing> queue_;
  std::vector<std::function<void()>> close_waiters_;
  beast::flat_buffer read_buffer_;
  bool writing_ = false;
  bool reading_ = false;
  bool closing_ = false;
  bool ended_ = false;
};

template <class Next>
asio::awaitable<NetResult<WsConnection>> upgrade(websocket::stream<Next> ws, const UrlParts& url,
                                                 const WsClientOptions& options,
                                                 const HttpHeaders& headers, Deadline deadline) {
  beast::get_lowest_layer(ws).expires_never();
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = std::max<std::chrono::steady_clock::duration>(
      deadline - std::chrono::steady_clock::now(), std::chrono::milliseconds(1));
  timeouts.idle_timeout = options.idle_timeout;
  timeouts.keep_alive_pings = true;
  ws.set_option(timeouts);
  ws.read_message_max(options.max_message_bytes);
  ws.set_option(websocket::stream_base::decorator(
      [headers, agent = options.user_agent](websocket::request_type& req) {
        if (!agent.empty()) req.set(http::field::user_agent, agent);
        for (const auto& [name, value] : headers) req.insert(name, value);
      }));
  websocket::response_type response;
  boost::system::error_code ec;
  co_await ws.async_handshake(response, url.host_header, url.target,
                              asio::redirect_error(asio::use_awaitable, ec));
  const auto where = host_and_port(url);
  if (ec == beast::error::timeout) {
    co_return NetError{Failure::timed_out,
                       fmt::format("network: the websocket upgrade with {} timed out", where)};
  }
  if (ec == websocket::error::upgrade_declined) {
    co_return NetError{Failure::connect,
                       fmt::format("network: {} refused the websocket upgrade with {} {}", where,
                                   response.result_int(), response.reason())};
  }
  if (ec) {
    co_return NetError{
        Failure::connect,
        fmt::format("network: the websocket upgrade with {} failed: {}", where, ec.message())};
  }
  // The closing handshake gets the whole connect time-out, not what the upgrade left of it.
  timeouts.handshake_timeout = options.connect_timeout;
  ws.set_option(timeouts);
  auto socket = std::make_shared<Socket<Next>>(std::move(ws), url);
  co_return WsConnection(std::make_shared<WsConnection::Owner>(socket));
}

asio::awaitable<NetResult<WsConnection>> open(std::shared_ptr<WsClient::Impl> client, UrlParts url,
                                              HttpHeaders headers) {
  const auto deadline = std::chrono::steady_clock::now() + client->options.connect_timeout;
  auto ex = co_await asio::this_coro::executor;
  if (!url.secure) {
    beast::tcp_stream tcp(ex);
    auto connected = co_await connect_tcp(tcp, url, deadline);
    if (!connected) co_return connected.failure();
    auto opened = co_await upgrade(websocket::stream<beast::tcp_stream>(std::move(tcp)), url,
                                   client->options, headers, deadline);
    co_return opened;
  }
  beast::ssl_stream<beast::tcp_stream> stream(ex, *client->tls);
  auto connected = co_await connect_tcp(stream.next_layer(), url, deadline);
  if (!connected) co_return connected.failure();
  auto secured = co_await handshake_tls(stream, url, deadline);
  if (!secured) co_return secured.failure();
  auto opened =
      co_await upgrade(websocket::stream<beast::ssl_stream<beast::tcp_stream>>(std::move(stream)),
                       url, client->options, headers, deadline);
  co_return opened;
}

}  // namespace

Result<WsClient> WsClient::make(asio::io_context& io, WsClientOptions options) {
  auto tls = client_tls(options.extra_ca_pem);
  if (!tls) return fail(tls.error());
  return WsClient(std::make_shared<Impl>(Impl{io, std::move(options), std::move(*tls)}));
}

void WsClient::connect(std::string url, HttpHeaders headers,
                       std::function<void(NetResult<WsConnection>)> done,
                       std::optional<asio::any_io_executor> strand) const {
  auto parts = split_url(url, UrlKind::websocket);
  std::optional<NetError> refused;
  if (!parts) refused = parts.failure();
  for (const auto& [name, value] : headers) {
    if (refused) break;
    if (auto bad = check_request_field(name, value)) refused = NetError{Failure::other, *bad};
  }
  if (refused) {
    asio::post(impl_->io, [done = std::move(done), failure = std::move(*refused)]() mutable {
      done(std::move(failure));
    });
    return;
  }
  asio::co_spawn(
      strand ? std::move(*strand) : asio::make_strand(impl_->io),
      [client = impl_, url = std::move(*parts), headers = std::move(headers),
       done = std::move(done)]() mutable -> asio::awaitable<void> {
        std::optional<NetResult<WsConnection>> result;
        try {
          auto r = co_await open(client, std::move(url), std::move(headers));
          result.emplace(std::move(r));
        } catch (const std::exception& e) {
          result.emplace(NetError{Failure::other, fmt::format("network: {}", e.what())});
        }
        done(std::move(*result));
      },
      asio::detached);
}

}  // namespace ht::net
