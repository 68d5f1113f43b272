// halvern-core: the core without windows, driven by JSON lines on standard input. Integration
// tests and the pages' browser tests talk to it; replies and events go to standard output.
#include <cstdio>
#include <iostream>
#include <string>

#include "app/app_config.h"
#include "app/runtime.h"
#include "base/log.h"
#include "host/line_host.h"
#include "host/line_reader.h"
#include "ipc/dispatcher.h"
#include "ipc/startup.h"

namespace {

class HeadlessApp final : public ht::AppHandle {
 public:
  explicit HeadlessApp(std::string identifier) : identifier_(std::move(identifier)) {}
  std::optional<std::filesystem::path> app_data_dir() const override {
    return ht::resolve_app_data_dir(identifier_);
  }
  ht::ManagedStates& states() override { return states_; }

 private:
  std::string identifier_;
  ht::ManagedStates states_;
};

}  // namespace

int main() {
  ht::log::install_stderr_sink();
  auto config = ht::build_app_config();
  if (!config) {
    std::fprintf(stderr, "configuration failed during creation: %s\n", config.error().c_str());
    return 101;
  }
  HeadlessApp app(config->identifier);
  ht::Runtime runtime(ht::default_runtime_threads());
  app.set_runtime(&runtime);
  ht::register_startup_states(app.states());
  if (auto setup = ht::run_setup(app); !setup) {
    std::fprintf(stderr, "start-up failed: %s\n", setup.error().c_str());
    return 1;
  }

  std::ios::sync_with_stdio(false);
  ht::LineHost host(app, ht::ipc::application_commands(), [](const std::string& line) {
    std::cout << line << '\n' << std::flush;
  });
  // Standard input is read directly, not through std::cin: the reader bounds each line, and no
  // tied output stream gets flushed from this thread outside the host's lock.
  ht::LineReader input(0, ht::kMaxRequestLine);
  std::string line;
  for (;;) {
    const auto got = input.next(line);
    if (got == ht::LineReader::Got::end) break;
    if (got == ht::LineReader::Got::too_long) {
      host.refuse_too_long();
      continue;
    }
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    host.handle(line);
  }
  // The input has ended: answer what is still running, then stop the tasks before the states go.
  host.wait_until_answered();
  runtime.shutdown();
  app.events().set_window_sink(nullptr);
  return 0;
}
