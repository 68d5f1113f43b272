#pragma once

#include <memory>
#include <mutex>

namespace ht {

// The polling thread that reports the pointer across windows.
class CursorWatch;

// Holds the cursor watch while it runs; empty otherwise.
struct GlobalCursorState {
  std::mutex mutex;
  std::shared_ptr<CursorWatch> running;
};

}  // namespace ht
