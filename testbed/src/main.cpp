// halvern-testbed: the stand-in exchanges on 127.0.0.1 for the offline demo and for scripts.
// Prints one JSON line, {"endpoints":{...},"control":"http://127.0.0.1:<port>"}, once every
// server listens; "endpoints" is the content of an HT_ENDPOINTS file. Runs until SIGINT or
// SIGTERM. "--synthetic BTCUSDT,ETHUSDT" gives those symbols a synthetic live market on the
// Binance futures and spot stand-ins and the public sockets of OKX, Bybit and Bitget, or of the
// one venue that lists a coin Binance does not (OKBUSDT, MNTUSDT, BGBUSDT) ("--seed", "--speed" as
// SyntheticOptions has them;
// "--wall-maker" lets each of those markets park and pull walls on its own);
// "--page-origin" (repeatable) replaces the page origins allowed to read the public routes.

#include <fmt/format.h>
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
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
               "[--endpoints-file PATH]\n"
               "                       [--synthetic SYMBOL,...] [--seed N] [--speed FACTOR]\n"
               "                       [--wall-maker] [--page-origin ORIGIN]...\n",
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
  bool page_origin_given = false;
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
    } else if (arg == "--synthetic" && has_value) {
      std::string_view list = argv[++i];
      while (!list.empty()) {
        const auto comma = list.find(',');
        if (comma != 0) options.synthetic.emplace_back(list.substr(0, comma));
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
      }
    } else if (arg == "--seed" && has_value) {
      const std::string_view text = argv[++i];
      auto& seed = options.synthetic_options.seed;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seed);
      if (ec != std::errc{} || end != text.data() + text.size()) {
        return usage("--seed is a whole number");
      }
    } else if (arg == "--speed" && has_value) {
      char* end = nullptr;
      const double speed = std::strtod(argv[++i], &end);
      if (end == argv[i] || *end != '\0' || !(speed >= 0.01 && speed <= 1000)) {
        return usage("--speed is a number from 0.01 to 1000");
      }
      options.synthetic_options.speed = speed;
    } else if (arg == "--wall-maker") {
      options.synthetic_options.wall_maker = true;
    } else if (arg == "--page-origin" && has_value) {
      if (!page_origin_given) options.page_origins.clear();
      page_origin_given = true;
      options.page_origins.emplace_back(argv[++i]);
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
