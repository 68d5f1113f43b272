#include "base/log.h"

#include <atomic>
#include <cstdio>

namespace ht::log {
namespace {

// No sink means no output at all, as before installation; the maximum level starts at "off".
std::atomic<bool> installed{false};
std::atomic<int> max_level{0};

std::string_view level_name(Level level) {
  switch (level) {
    case Level::error:
      return "ERROR";
    case Level::warn:
      return "WARN";
    case Level::info:
      return "INFO";
    case Level::debug:
      return "DEBUG";
    case Level::trace:
      return "TRACE";
  }
  return "TRACE";
}

}  // namespace

bool install_stderr_sink() {
  bool expected = false;
  if (!installed.compare_exchange_strong(expected, true)) return false;
  max_level.store(static_cast<int>(Level::warn));
  return true;
}

bool enabled(Level level) { return static_cast<int>(level) <= max_level.load(); }

std::string format_line(Level level, std::string_view target, std::string_view message) {
  std::string line;
  line.reserve(target.size() + message.size() + 12);
  line += '[';
  line += level_name(level);
  line += "] ";
  line += target;
  line += ": ";
  line += message;
  line += '\n';
  return line;
}

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  // One fwrite per record keeps lines from different threads whole; stderr is unbuffered.
  const std::string line = format_line(level, target, message);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace ht::log
