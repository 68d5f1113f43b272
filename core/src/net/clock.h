#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace ht {

// The one clock every timer and timestamp of the program reads. Code asks it for the wall time
// and for the steady time; tests hand in a ManualClock and move it instead of waiting, so day
// roll-overs, keep-alive schedules and back-offs are tested without sleeping.
class Clock {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;

  // Milliseconds since the Unix epoch; 0 when the clock reads earlier than the epoch.
  virtual std::int64_t wall_ms() const = 0;
  virtual SteadyTime steady() const = 0;

  // True when the clock only moves when told to: waits must then be woken by watch() instead of
  // by a real timer.
  virtual bool manual() const = 0;

  // Calls `moved` after every move of a manual clock until the returned handle is released.
  // The call comes from the thread that moved the clock, after its lock is released, so a move
  // already under way may still call it once after the release: keep `moved` safe to call late.
  // A clock that follows real time never calls it.
  virtual std::shared_ptr<void> watch(std::function<void()> moved) = 0;
};

// The process clock: the system's wall clock and the steady clock.
Clock& system_clock();

// A clock that stands still until a test moves it; wall and steady time move together.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t wall_ms);

  std::int64_t wall_ms() const override;
  SteadyTime steady() const override;
  bool manual() const override { return true; }
  std::shared_ptr<void> watch(std::function<void()> moved) override;

  // Moves both times forward and wakes every waiter.
  void advance(std::chrono::milliseconds by);
  // Sets the wall time alone (the steady time never goes back), as a changed system clock would.
  void set_wall_ms(std::int64_t wall_ms);

 private:
  struct Watcher {
    std::function<void()> moved;
  };
  void notify();

  mutable std::mutex mutex_;
  std::int64_t wall_ms_;
  SteadyTime steady_;
  std::vector<std::weak_ptr<Watcher>> watchers_;
};

}  // namespace ht
