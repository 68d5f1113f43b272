#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/event_bus.h"
#include "app/managed_states.h"

namespace ht {

class Runtime;

// What the core asks of whichever host runs it: the desktop shell or the headless host.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // The per-user data directory; none when it cannot be resolved.
  virtual std::optional<std::filesystem::path> app_data_dir() const = 0;

  virtual ManagedStates& states() = 0;

  // The labels of the open windows, in no particular order; a host without windows has none.
  virtual std::vector<std::string> window_labels() const { return {}; }

  // Events to every window and to the core's own listeners; emit from any thread. The host
  // connects its windows to it.
  EventBus& events() { return events_; }

  // The asynchronous runtime that tasks are spawned on. The host sets it before the first
  // command and keeps it until the last task has ended.
  Runtime& runtime() { return *runtime_; }
  void set_runtime(Runtime* runtime) { runtime_ = runtime; }

 private:
  EventBus events_;
  Runtime* runtime_ = nullptr;
};

}  // namespace ht
