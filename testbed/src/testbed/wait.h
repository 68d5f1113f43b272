#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>

// Bounded waits for tests: every wait names its time-out and returns whether the thing came,
// so a test fails with a message instead of hanging, and never sleeps for a fixed time.
namespace ht::testbed {

using namespace std::chrono_literals;

// The default bound of a wait for something that should come at once on loopback.
inline constexpr std::chrono::milliseconds kWait{10'000};

// Catches the one value a callback delivers.
template <class T>
class Catch {
 public:
  Catch() : promise_(std::make_shared<std::promise<T>>()), future_(promise_->get_future()) {}

  // The callback to hand out; copies share the promise, the first value counts.
  std::function<void(T)> callback() {
    return [p = promise_, once = std::make_shared<std::once_flag>()](T value) mutable {
      std::call_once(*once, [&] { p->set_value(std::move(value)); });
    };
  }

  // The value, or nothing when it did not come within `timeout`.
  std::optional<T> wait(std::chrono::milliseconds timeout = kWait) {
    if (future_.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    return future_.get();
  }

 private:
  std::shared_ptr<std::promise<T>> promise_;
  std::future<T> future_;
};

// Waits until `condition` holds, checking it every millisecond; false when `timeout` passed.
bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kWait);

}  // namespace ht::testbed
