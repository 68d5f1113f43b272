#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/event_bus.h"
#include "app/managed_states.h"
#include "base/result.h"

namespace ht {

class Runtime;

// A window showing an outside web site instead of the program's pages: a web profile of its own
// with no bridge to the core, navigation held to the site's scheme, host and port, and a script
// that runs in the site's top frame before the site's own scripts.
struct SiteWindow {
  std::string label;
  std::string url;
  std::string title;
  int width = 0;
  int height = 0;
  std::string init_script;
};

// What the core asks of whichever host runs it: the desktop shell or the headless host.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // The per-user data directory; none when it cannot be resolved.
  virtual std::optional<std::filesystem::path> app_data_dir() const = 0;

  virtual ManagedStates& states() = 0;

  // The labels of the open windows, in no particular order; a host without windows has none.
  virtual std::vector<std::string> window_labels() const { return {}; }

  // The label of the window of this process whose native id (an X11 window) is given; none for
  // any other window. Asked from any thread, the cursor watch's included.
  virtual std::optional<std::string> native_window_label(std::uint64_t) const {
    return std::nullopt;
  }

  // Focuses the outside site's window of `site.label`, or opens it when there is none.
  virtual Status open_site_window(const SiteWindow&) { return fail("this process has no windows"); }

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
