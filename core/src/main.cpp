// halvern-terminal: the desktop program. Start-up builds the configuration, then hands the main
// thread to the window shell until the last window closes.
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/app_config.h"
#include "base/log.h"
#include "ipc/startup.h"
#include "shell/desktop_shell.h"

namespace {

[[noreturn]] void stop(const std::string& message) {
  std::fprintf(stderr, "halvern-terminal: %s\n", message.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  ht::log::install_stderr_sink();

  ht::ManagedStates states;
  ht::register_startup_states(states);

  std::optional<ht::Result<ht::AppConfig>> config;
  if (!ht::run_with_stack(8u << 20, [&] { config.emplace(ht::build_app_config()); })) {
    stop("unable to create thread with 8MiB stack");
  }
  if (!config->ok()) {
    std::fprintf(stderr, "configuration failed during creation: %s\n", config->error().c_str());
    return 101;
  }

  auto status = ht::shell::run_desktop(argc, argv, config->value(), states);
  if (!status) stop("error while running halvern-terminal: " + status.error());
  return *status;
}
