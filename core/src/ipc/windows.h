#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/app_handle.h"
#include "base/result.h"
#include "cursor/global_cursor_state.h"

namespace ht::ipc {

// The label of the program window topmost at a physical screen point; null over the desktop,
// another program, without an X server, and on every failure.
std::optional<std::string> window_label_at(AppHandle& app, std::int32_t x, std::int32_t y);

// One watch for the whole process, broadcasting globalCursorMove and globalCursorClick to every
// window every 16 ms while it runs; a second start changes nothing, a stop when idle neither.
Status start_global_cursor_watch(AppHandle& app, GlobalCursorState& state);
void stop_global_cursor_watch(GlobalCursorState& state);

// The maker's site in the "radar" window, signed in with the session token: a window already
// open is focused instead. Fails with "not signed in" when no token is stored.
Status open_radar_window(AppHandle& app);
// The window open_radar_window asks the host for, from the token and the site origin.
Result<SiteWindow> radar_window(const std::string& token, const std::string& site_origin);

}  // namespace ht::ipc
