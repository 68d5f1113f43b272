// halvern-core: the core without windows, driven by JSON lines on standard input. Integration
// tests and the pages' browser tests talk to it; replies and events go to standard output.
#include <cstdio>
#include <iostream>
#include <string>

#include "app/app_config.h"
#include "app/log.h"
#include "app/startup.h"
#include "host/line_host.h"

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
  ht::register_startup_states(app.states());
  ht::run_setup(app);

  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::cout << ht::answer_request_line(line) << '\n' << std::flush;
  }
  return 0;
}
