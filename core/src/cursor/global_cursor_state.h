#pragma once

#include <atomic>
#include <memory>
#include <mutex>

namespace ht {

// The process-wide cursor watch: the stop flag is present exactly while a watch thread is
// considered running; that thread holds a share of it and ends at its first tick after the flag
// is set.
struct GlobalCursorState {
  std::mutex mutex;
  std::shared_ptr<std::atomic<bool>> stop;
};

}  // namespace ht
