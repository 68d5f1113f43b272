#pragma once

#include <chrono>
#include <functional>

#include "net/clock.h"
#include "testbed/wait.h"

namespace ht::service {

// Moves the clock on by `step` every 20 ms of real time until `done`, so that each timer of the
// code under test gets its turn at each step (a clock moved on many steps at once would fire a
// periodic timer once).
inline bool steps_until(ManualClock& clock, std::chrono::milliseconds step,
                        const std::function<bool()>& done,
                        std::chrono::seconds bound = std::chrono::seconds(60)) {
  auto stepped = std::chrono::steady_clock::now();
  return testbed::wait_for(
      [&] {
        if (done()) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now - stepped >= std::chrono::milliseconds(20)) {
          clock.advance(step);
          stepped = now;
        }
        return false;
      },
      bound);
}

}  // namespace ht::service
