#pragma once

#include <cstddef>

namespace ht::service {

// What one account may keep in the service, so that no account can fill the disk or make its
// lists cost the service memory without bound. A request that would pass a cap is refused 413
// with a message naming the limit; what is stored stays as it was.
struct StorageCaps {
  // The synced terminal settings: keys and values in bytes, and keys (removals included).
  std::size_t user_state_bytes = 8 * 1024 * 1024;
  std::size_t user_state_keys = 10'000;
  // Bot scripts, and the bytes of all their sources and editor models together.
  std::size_t bot_scripts = 100;
  std::size_t bot_script_bytes = 8 * 1024 * 1024;
  // Shared trade ideas posted (those the author removed included: their rows stay), and comments
  // left on ideas.
  std::size_t situations = 1'000;
  std::size_t comments = 2'000;
};

}  // namespace ht::service
