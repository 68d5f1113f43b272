/*
 * Limits how many accepted connections are open at once and spaces out accepts after failures.
 * admit hands out a Ticket for a free place or waits on a timer that never expires by itself;
 * destroying a Ticket frees the place and cancels that wait. Counts and flags are under the mutex,
 * while the timer is cancelled through the executor.
 */
#include "net/listener.h"

#include <boost/asio/post.hpp>
#include <utility>

#include "net/coroutine_warnings.h"

namespace ht::net {
namespace asio = boost::asio;

// The pause doubles with each failure in a row: 10 ms, 20 ms, up to 640 ms for the seventh, then 1
// s from the eighth on.
std::chrono::milliseconds accept_pause(unsigned failures) {
  constexpr std::chrono::milliseconds kFirst{10};
  constexpr std::chrono::milliseconds kLongest{1'000};
  if (failures <= 1) return kFirst;
  const unsigned doublings = std::min(failures - 1, 7u);  // 10 ms << 7 passes the longest
  return std::min(kFirst * (1u << doublings), kLongest);
}

ConnectionGate::Ticket::~Ticket() {
  if (gate_) gate_->release();
}

std::shared_ptr<ConnectionGate> ConnectionGate::make(asio::any_io_executor executor,
                                                     const ListenerLimits& limits) {
  return std::make_shared<ConnectionGate>(std::move(executor),
                                          std::max<std::size_t>(limits.max_connections, 1));
}

ConnectionGate::ConnectionGate(asio::any_io_executor executor, std::size_t max_connections)
    : executor_(executor), max_connections_(max_connections), wake_(executor) {}

asio::awaitable<std::optional<ConnectionGate::Ticket>> ConnectionGate::admit() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      // Tested on every round, so a waiter woken by close ends with nothing even if a place is
      // free.
      if (closed_) co_return std::nullopt;
      if (open_ < max_connections_) {
        ++open_;
        co_return Ticket(shared_from_this());
      }
      waiting_ = true;
    }
    // release() posts the wake-up to this strand, so it runs after the wait below has begun.
    wake_.expires_at(asio::steady_timer::time_point::max());
    boost::system::error_code ec;
    co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

asio::awaitable<bool> ConnectionGate::pause_after_failure() {
  wake_.expires_after(accept_pause(++failures_));
  boost::system::error_code ec;
  co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  // The pause ends early on close, so the flag is read afterwards: false tells the caller to stop
  // accepting.
  std::lock_guard lock(mutex_);
  co_return !closed_;
}

void ConnectionGate::accepted() { failures_ = 0; }

void ConnectionGate::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  asio::post(executor_, [self = shared_from_this()] { self->wake_.cancel(); });
}

std::size_t ConnectionGate::open_connections() const {
  std::lock_guard lock(mutex_);
  return open_;
}

void ConnectionGate::release() {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    // Only admit sets `waiting_`, so a release during a failure pause does not cut it short.
    --open_;
    // A closed gate has nobody left to wake, and its executor may be shutting down.
    wake = std::exchange(waiting_, false) && !closed_;
  }
  if (wake) asio::post(executor_, [self = shared_from_this()] { self->wake_.cancel(); });
}

}  // namespace ht::net
