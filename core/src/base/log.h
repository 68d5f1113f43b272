#pragma once

#include <string>
#include <string_view>

// The process-wide log sink for records of the libraries and the shell. It keeps errors and
// warnings only; the core's own diagnostic lines go straight to standard error with their tags.
namespace ht::log {

enum class Level { error = 1, warn, info, debug, trace };

// Installs the standard-error sink and lowers the process-wide maximum level to warn. Returns
// false, changing nothing, when a sink is installed already.
bool install_stderr_sink();

// True when a record of this level would be written; records above the maximum level are not
// even formatted by callers that check first.
bool enabled(Level level);

// One record: "[LEVEL] target: message". Dropped when its level is not enabled.
void write(Level level, std::string_view target, std::string_view message);

inline void error(std::string_view target, std::string_view message) {
  write(Level::error, target, message);
}
inline void warn(std::string_view target, std::string_view message) {
  write(Level::warn, target, message);
}

// The exact text of a record's line, line end included.
std::string format_line(Level level, std::string_view target, std::string_view message);

}  // namespace ht::log
