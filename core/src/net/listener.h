#pragma once

// What every listener of this machine needs to hold up under a hostile or careless local peer:
// a cap on open connections, a growing pause after a failed accept (running out of descriptors
// must not turn the accept loop into a spin), and a bounded wait for a request's head. The
// loopback HTTP server, the sign-in callback listener and the single-instance socket share it;
// the templates take any Asio acceptor and stream (TCP, local sockets, TLS over TCP).

#include <algorithm>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "net/listener_limits.h"

namespace ht::net {

// The pause before the next accept after `failures` accepts in a row failed: 10 ms, doubling,
// at most 1 s. Most failures (EMFILE, ENFILE, ENOBUFS) last until connections close, so a
// retry at once would only burn the CPU.
std::chrono::milliseconds accept_pause(unsigned failures);

// Admits connections up to the cap and paces the accept loop. admit() and pause_after_failure()
// are awaited by the one accept loop only, on the gate's executor (a strand); tickets may be
// dropped on any thread.
class ConnectionGate : public std::enable_shared_from_this<ConnectionGate> {
 public:
  // One open connection's place under the cap, given back when the ticket is dropped.
  class Ticket {
   public:
    explicit Ticket(std::shared_ptr<ConnectionGate> gate) : gate_(std::move(gate)) {}
    Ticket(Ticket&&) noexcept = default;
    Ticket& operator=(Ticket&&) noexcept = default;
    ~Ticket();

   private:
    std::shared_ptr<ConnectionGate> gate_;
  };

  static std::shared_ptr<ConnectionGate> make(boost::asio::any_io_executor executor,
                                              const ListenerLimits& limits);

  // Waits until a connection more fits under the cap; nothing once the gate is closed.
  boost::asio::awaitable<std::optional<Ticket>> admit();
  // Waits the pause of accept_pause() for the failures so far; false once the gate is closed.
  boost::asio::awaitable<bool> pause_after_failure();
  void accepted();  // an accept succeeded: the next failure starts the pauses afresh
  // Ends admit() and pause_after_failure() from any thread; the listener is going away.
  void close();

  std::size_t open_connections() const;

  ConnectionGate(boost::asio::any_io_executor executor, std::size_t max_connections);

 private:
  void release();

  boost::asio::any_io_executor executor_;
  const std::size_t max_connections_;
  boost::asio::steady_timer wake_;  // touched on executor_ only
  unsigned failures_ = 0;           // likewise
  mutable std::mutex mutex_;
  std::size_t open_ = 0;
  bool waiting_ = false;
  bool closed_ = false;
};

// Accepts until the acceptor closes or the gate does. Each accepted socket gets the executor
// from `next_executor()` and is handed to `serve(socket, ticket)`, which must not block (it
// spawns the connection's own coroutine, which keeps the ticket while the connection lives).
template <class Acceptor, class NextExecutor, class Serve>
boost::asio::awaitable<void> accept_connections(Acceptor& acceptor,
                                                std::shared_ptr<ConnectionGate> gate,
                                                NextExecutor next_executor, Serve serve) {
  namespace asio = boost::asio;
  for (;;) {
    auto ticket = co_await gate->admit();
    if (!ticket) co_return;
    for (;;) {
      boost::system::error_code ec;
      auto executor = next_executor();  // named: GCC 12 may destroy a co_await temporary twice
      auto socket =
          co_await acceptor.async_accept(executor, asio::redirect_error(asio::use_awaitable, ec));
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      if (!ec) {
        gate->accepted();
        serve(std::move(socket), std::move(*ticket));
        break;
      }
      const bool paused = co_await gate->pause_after_failure();
      if (!paused) co_return;
    }
  }
}

enum class HeadOutcome {
  complete,   // the buffer holds the head up to and including its end marker
  too_large,  // max_header_bytes arrived without the end marker
  timed_out,
  closed,  // the peer closed or the read failed
};

struct HeadRead {
  HeadOutcome outcome = HeadOutcome::closed;
  std::size_t bytes = 0;  // the head's length with its end marker, when complete
};

// Whether the connection is new (the head must arrive within header_timeout from now) or kept
// alive after an answer (it may first stay silent for idle_timeout).
enum class HeadWait { fresh, kept_alive };

// Reads into `buffer` (an Asio dynamic buffer of the first version, such as beast::flat_buffer or
// asio::streambuf) until it holds `end` (the blank line after an HTTP head, or "\n" for a line
// protocol), however many writes the peer splits it into, within the limits. Bytes already in the
// buffer count. The coroutine must run on the stream's executor (a strand): the time-out cancels
// the stream's pending read from there.
template <class Stream, class DynamicBuffer>
boost::asio::awaitable<HeadRead> read_to_header_end(Stream& stream, DynamicBuffer& buffer,
                                                    const ListenerLimits& limits,
                                                    HeadWait wait = HeadWait::fresh,
                                                    std::string_view end = "\r\n\r\n") {
  namespace asio = boost::asio;
  // A time-out handler that fires late, after a re-arm or after the read ended, finds a newer
  // mark and leaves the stream alone.
  struct Watch {
    std::uint64_t armed = 0;
    bool expired = false;
  };
  auto watch = std::make_shared<Watch>();
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto arm = [&](std::chrono::milliseconds within) {
    timer.expires_after(within);
    timer.async_wait([&stream, watch, mine = ++watch->armed](boost::system::error_code ec) {
      if (ec || watch->armed != mine) return;
      watch->expired = true;
      auto& lowest = boost::beast::get_lowest_layer(stream);
      boost::system::error_code ignored;
      if constexpr (requires { lowest.cancel(ignored); }) {
        lowest.cancel(ignored);  // an Asio socket
      } else {
        lowest.cancel();  // beast::tcp_stream, which does not throw
      }
    });
  };
  const auto finish = [&](HeadOutcome outcome, std::size_t bytes = 0) {
    ++watch->armed;
    timer.cancel();
    return HeadRead{outcome, bytes};
  };
  const auto read_more = [&]() -> asio::awaitable<bool> {
    constexpr std::size_t kChunk = 4096;
    const auto room = std::min(kChunk, limits.max_header_bytes - buffer.size());
    boost::system::error_code ec;
    const auto n = co_await stream.async_read_some(buffer.prepare(room),
                                                   asio::redirect_error(asio::use_awaitable, ec));
    buffer.commit(n);
    co_return !ec;
  };
  const auto failed = [&] {
    return finish(watch->expired ? HeadOutcome::timed_out : HeadOutcome::closed);
  };

  if (wait == HeadWait::kept_alive && buffer.size() == 0) {
    arm(limits.idle_timeout);
    const bool read = co_await read_more();
    if (!read) co_return failed();
  }
  arm(limits.header_timeout);
  std::size_t scanned = 0;
  for (;;) {
    const auto data = buffer.data();
    const std::string_view seen(static_cast<const char*>(data.data()), buffer.size());
    if (const auto at = seen.find(end, scanned); at != std::string_view::npos) {
      co_return finish(HeadOutcome::complete, at + end.size());
    }
    if (seen.size() >= limits.max_header_bytes) co_return finish(HeadOutcome::too_large);
    scanned = seen.size() < end.size() ? 0 : seen.size() - end.size() + 1;
    const bool read = co_await read_more();
    if (!read) co_return failed();
  }
}

}  // namespace ht::net
