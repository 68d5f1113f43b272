#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ht {

// Ok when every character of the name is a letter or a digit of any script, "-", "/", ":" or
// "_"; else the bus's message naming it.
Status check_event_name(std::string_view name);

// The event bus of the application: named events with one JSON payload, delivered to every
// window of the host and to the core's own listeners. Safe to use from any thread; nothing is
// stored for listeners that come later.
class EventBus {
 public:
  // How the host hands an event to its windows (a JSON-lines writer, the desktop's windows).
  using WindowSink = std::function<void(const std::string& name, const std::string& payload)>;
  using Handler = std::function<void(const std::string& payload)>;

  void set_window_sink(WindowSink sink);

  // Validates the name, then delivers the payload's JSON text to the windows and to the native
  // listeners of that name. Fails, delivering nothing, on a name that breaks the rule.
  Status emit(std::string_view name, const std::string& payload_json);

  // A native listener; the handler runs on the emitting thread.
  std::uint64_t listen(std::string name, Handler handler);
  void unlisten(std::uint64_t id);

 private:
  std::mutex mutex_;
  WindowSink sink_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::pair<std::string, Handler>> listeners_;
};

}  // namespace ht
