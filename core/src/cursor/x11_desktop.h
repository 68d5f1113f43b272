#pragma once

#include <memory>
#include <string_view>

#include "base/result.h"
#include "cursor/desktop.h"

namespace ht::cursor {

inline constexpr std::string_view kNeedsX11 =
    "the global cursor watch needs an X11 session (Wayland is not supported)";

// A reader of the X server named by DISPLAY on a connection of its own (never the window
// shell's, which lives on the GUI thread). Fails with kNeedsX11 when no X server answers.
Result<std::unique_ptr<Desktop>> open_x11_desktop();

}  // namespace ht::cursor
