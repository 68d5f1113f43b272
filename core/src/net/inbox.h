#pragma once

// The one wait of a long-running task that must end on its stop signal whatever it is waiting
// for: everything that happens to the task (the stop signal, websocket answers, its own short
// tasks) is pushed here, and the task waits for the next of them or for a deadline on the clock.
// Included only by the tasks that use it: it brings in Asio's timer headers.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "net/clock.h"

namespace ht::net {

// The task runs on one strand and so do the wake-ups, so an event pushed while the task is
// between its check and its wait still wakes it. Push from any thread.
template <class Event>
class Inbox {
 public:
  Inbox(boost::asio::any_io_executor strand, Clock& clock)
      : timer_(std::make_shared<boost::asio::steady_timer>(std::move(strand))), clock_(clock) {
    // A manual clock's move must end a wait as a real deadline would.
    clock_watch_ = clock_.watch([timer = timer_] {
      boost::asio::post(timer->get_executor(), [timer] { timer->cancel(); });
    });
  }

  void push(Event event) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(event));
      wake = std::exchange(waiting_, false);
    }
    // A push on the task's own strand (a websocket opened on it) wakes it without a hop.
    if (wake) boost::asio::dispatch(timer_->get_executor(), [timer = timer_] { timer->cancel(); });
  }

  // The strand the task and its wake-ups run on.
  boost::asio::any_io_executor strand() const { return timer_->get_executor(); }

  std::optional<Event> try_pop() {
    std::lock_guard lock(mutex_);
    if (events_.empty()) return std::nullopt;
    Event event = std::move(events_.front());
    events_.pop_front();
    return event;
  }

  // The next event, or nothing once the clock has reached `deadline`.
  boost::asio::awaitable<std::optional<Event>> next(Clock::SteadyTime deadline) {
    while (true) {
      {
        std::lock_guard lock(mutex_);
        if (!events_.empty()) {
          waiting_ = false;
          Event event = std::move(events_.front());
          events_.pop_front();
          co_return event;
        }
        if (clock_.steady() >= deadline) {
          waiting_ = false;
          co_return std::nullopt;
        }
        waiting_ = true;
      }
      timer_->expires_at(clock_.manual() ? Clock::SteadyTime::max() : deadline);
      boost::system::error_code ec;
      co_await timer_->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    }
  }

 private:
  std::shared_ptr<boost::asio::steady_timer> timer_;
  Clock& clock_;
  std::shared_ptr<void> clock_watch_;
  std::mutex mutex_;
  std::deque<Event> events_;
  bool waiting_ = false;
};

}  // namespace ht::net
