#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "app/app_handle.h"
#include "app/managed_states.h"
#include "base/result.h"

namespace ht {

// Registers the states that exist before any window: FeedState, SignalServerState and
// GlobalCursorState, in that order, each empty.
void register_startup_states(ManagedStates& states);

// $XDG_DATA_HOME/<identifier>, else $HOME/.local/share/<identifier>; none when neither gives an
// absolute directory. The directory is not created here.
std::optional<std::filesystem::path> app_data_dir_from(const char* xdg_data_home, const char* home,
                                                       std::string_view identifier);
std::optional<std::filesystem::path> resolve_app_data_dir(std::string_view identifier);

// The one step run before the first command: builds TradeState from the trading files in the data
// directory ("." when there is none) with its HTTP client on the app's runtime, which releases the
// client when it stops, registers it, then starts forwarding deep links. Fails only when the HTTP
// client cannot be made, which ends start-up.
Status run_setup(AppHandle& app);

// Runs work on a new thread with the given stack size and waits for it. False when the thread
// cannot be created.
bool run_with_stack(std::size_t stack_bytes, const std::function<void()>& work);

}  // namespace ht
