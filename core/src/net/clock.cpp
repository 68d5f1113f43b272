/*
 * Supplies the real clock and one that is moved by hand. ManualClock guards its times and watcher
 * list with one mutex; a move changes the times, then notify runs the callbacks. Watchers are held
 * weakly, so the caller's handle decides how long one stays registered.
 */
#include "net/clock.h"

namespace ht {
namespace {

class SystemClock final : public Clock {
 public:
  std::int64_t wall_ms() const override {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : ms;
  }
  SteadyTime steady() const override { return std::chrono::steady_clock::now(); }
  bool manual() const override { return false; }
  std::shared_ptr<void> watch(std::function<void()>) override { return nullptr; }
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

ManualClock::ManualClock(std::int64_t wall_ms)
    : wall_ms_(wall_ms), steady_(std::chrono::steady_clock::now()) {}

std::int64_t ManualClock::wall_ms() const {
  std::lock_guard lock(mutex_);
  // Only the reading is clamped: from -500, advancing by 700 gives 200.
  return wall_ms_ < 0 ? 0 : wall_ms_;
}

Clock::SteadyTime ManualClock::steady() const {
  std::lock_guard lock(mutex_);
  return steady_;
}

std::shared_ptr<void> ManualClock::watch(std::function<void()> moved) {
  auto watcher = std::make_shared<Watcher>(Watcher{std::move(moved)});
  std::lock_guard lock(mutex_);
  // Released watchers are swept here, so the list does not grow with every finished wait.
  std::erase_if(watchers_, [](const auto& w) { return w.expired(); });
  watchers_.push_back(watcher);
  return watcher;
}

void ManualClock::advance(std::chrono::milliseconds by) {
  {
    std::lock_guard lock(mutex_);
    wall_ms_ += by.count();
    steady_ += by;
  }
  notify();
}

void ManualClock::set_wall_ms(std::int64_t wall_ms) {
  {
    std::lock_guard lock(mutex_);
    wall_ms_ = wall_ms;
  }
  notify();
}

void ManualClock::notify() {
  // Strong references keep the callbacks alive while they run without the lock, so a callback may
  // itself read the clock or register a watch.
  std::vector<std::shared_ptr<Watcher>> live;
  {
    std::lock_guard lock(mutex_);
    for (const auto& w : watchers_) {
      if (auto strong = w.lock()) live.push_back(std::move(strong));
    }
  }
  for (const auto& w : live) w->moved();
}

}  // namespace ht
