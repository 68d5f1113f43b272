#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "cursor/desktop.h"
#include "cursor/global_cursor_state.h"

namespace ht::cursor {

inline constexpr char kMoveEvent[] = "globalCursorMove";
inline constexpr char kClickEvent[] = "globalCursorClick";
// Name of the watch thread, as /proc/<pid>/task/<tid>/comm shows it.
inline constexpr char kThreadName[] = "ht-cursor";

// Sends an event to every window; a failed emission is ignored by the caller's side.
using EmitEvent = std::function<void(std::string_view name, const std::string& payload)>;

// {"over", "x", "y"}: the keys in ascending order, as every payload the core writes.
std::string sample_json(int x, int y, const std::optional<std::string>& over);

// One tick of the watch and the memory between ticks. A move goes out on the first tick and on
// every change of position; a click on a rising edge of the left button, so a button held down
// clicks once. A pointer that cannot be read skips the tick and keeps the memory.
class Poller {
 public:
  Poller(Desktop& desktop, LabelOf label_of, EmitEvent emit)
      : desktop_(desktop), label_of_(std::move(label_of)), emit_(std::move(emit)) {}

  void tick();

 private:
  Desktop& desktop_;
  LabelOf label_of_;
  EmitEvent emit_;
  std::optional<std::pair<int, int>> last_;
  bool was_down_ = false;
};

// Opens the desktop reader a new watch thread polls; fails with the reason.
using OpenDesktop = std::function<Result<std::unique_ptr<Desktop>>()>;

// Starts the watch thread unless one runs (then nothing happens). The desktop is opened only for
// a new thread; when it cannot be opened or the thread cannot start, the call fails and the watch
// stays idle.
Status start_watch(GlobalCursorState& state, const OpenDesktop& open, LabelOf label_of,
                   EmitEvent emit);

// Sets the running watch's stop flag and forgets it; the thread ends at its next tick. Stopping
// an idle watch does nothing.
void stop_watch(GlobalCursorState& state);

}  // namespace ht::cursor
