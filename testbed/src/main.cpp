// halvern-testbed: the stand-in exchanges on 127.0.0.1 for the offline demo and for scripts.
// Prints one JSON line, {"endpoints":{...},"control":"http://127.0.0.1:<port>"}, once every
// server listens; "endpoints" is the content of an HT_ENDPOINTS file. Runs until SIGINT or
// SIGTERM.

#include <fmt/format.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "app/runtime.h"
#include "testbed/control.h"
#include "testbed/testbed.h"

namespace {

int usage(const char* problem) {
  std::fprintf(stderr,
               "halvern-testbed: %s\n"
               "usage: halvern-testbed [--recorded DIR] [--pace recorded|fast] "
               "[--endpoints-file PATH]\n",
               problem);
  return 2;
}

// Written to a temporary sibling and renamed, so a reader never sees half a file.
bool write_file(const std::string& path, const std::string& text) {
  const auto temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!(out << text << '\n')) return false;
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  ht::testbed::TestbedOptions options;
  std::string endpoints_file;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--recorded" && has_value) {
      options.recorded_dir = argv[++i];
    } else if (arg == "--pace" && has_value) {
      const std::string_view pace = argv[++i];
      if (pace == "recorded") {
        options.pace = ht::testbed::binance::Pace::recorded;
      } else if (pace != "fast") {
        return usage("--pace is recorded or fast");
      }
    } else if (arg == "--endpoints-file" && has_value) {
      endpoints_file = argv[++i];
    } else {
      return usage("unknown argument");
    }
  }

  // The signals are waited for below, not delivered to a handler.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  ht::Runtime runtime(2);
  ht::testbed::Testbed testbed(runtime.context(), ht::system_clock(), options);
  if (auto started = testbed.start(); !started) {
    std::fprintf(stderr, "halvern-testbed: %s\n", started.error().c_str());
    return 1;
  }
  ht::testbed::ControlServer control(runtime.context(), testbed);
  if (auto started = control.start(); !started) {
    std::fprintf(stderr, "halvern-testbed: %s\n", started.error().c_str());
    return 1;
  }
  const auto endpoints = testbed.endpoints_json();
  if (!endpoints_file.empty() && !write_file(endpoints_file, endpoints)) {
    std::fprintf(stderr, "halvern-testbed: cannot write %s\n", endpoints_file.c_str());
    return 1;
  }
  const auto line =
      fmt::format(R"({{"endpoints":{},"control":"{}"}})", endpoints, control.origin()) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);

  int received = 0;
  sigwait(&signals, &received);
  control.stop();
  testbed.stop();
  return 0;
}
