#pragma once

#include <filesystem>
#include <optional>

#include "app/managed_states.h"

namespace ht {

// What the core asks of whichever host runs it: the desktop shell or the headless host.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // The per-user data directory; none when it cannot be resolved.
  virtual std::optional<std::filesystem::path> app_data_dir() const = 0;

  virtual ManagedStates& states() = 0;
};

}  // namespace ht
