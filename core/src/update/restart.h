#pragma once

// Starting the program again after an update: the installed program file with this start's
// arguments, as an argument vector (never through a shell).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace ht::update {

// The program file this process runs (its link resolved); none when it cannot be read.
Result<std::filesystem::path> running_program();

// The argument vector of the restart: the program file, then this start's arguments after the
// program name.
std::vector<std::string> restart_argv(const std::filesystem::path& program,
                                      const std::vector<std::string>& args);

// Whether the program file can be started: a regular file this user may execute.
Status check_startable(const std::filesystem::path& program);

// Starts the argument vector's program without waiting for it: no descriptor of this process
// but the standard three is passed on, signals start unblocked.
Status spawn_detached(const std::vector<std::string>& argv);

// The restart a page asks for after an update has been installed. It is checked when asked
// (a program that cannot start is reported to the page while the page still exists) and carried
// out when the program ends, once its windows, web views and single-instance guard are gone, so
// that the new instance finds every lock and stored page state free.
class ProcessRestart {
 public:
  using Spawn = std::function<Status(const std::vector<std::string>& argv)>;
  explicit ProcessRestart(Spawn spawn = spawn_detached) : spawn_(std::move(spawn)) {}

  // Remembers the restart of `program` with this start's arguments, when it can start.
  Status request(const std::filesystem::path& program, const std::vector<std::string>& args);
  bool requested() const { return argv_.has_value(); }

  // Releases the single-instance guard, then starts the program. Nothing when none was asked.
  Status carry_out(const std::function<void()>& release_guard);

 private:
  Spawn spawn_;
  std::optional<std::vector<std::string>> argv_;
};

}  // namespace ht::update
