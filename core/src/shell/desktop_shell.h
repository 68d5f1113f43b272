#pragma once

#include "app/app_config.h"
#include "app/managed_states.h"
#include "base/result.h"

namespace ht::shell {

// Runs the desktop application: its windows from the configuration, the setup step, then the
// event loop until the last window closes. Returns the loop's exit status.
Result<int> run_desktop(int argc, char** argv, const AppConfig& config, ManagedStates& states);

}  // namespace ht::shell
