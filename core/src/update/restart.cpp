/*
 * Finds the running program's file, checks that it can be started and starts it again as a
 * separate process. A restart takes two steps: `request` checks the program and remembers the
 * argument vector, and `carry_out` later releases the guard and spawns it.
 */
#include "update/restart.h"

#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace ht::update {

// Linux adds " (deleted)" to this link's text once the file has been replaced, so the path has to
// be read before an update is installed.
Result<std::filesystem::path> running_program() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("the running program's file cannot be found: " + ec.message());
  return path;
}

std::vector<std::string> restart_argv(const std::filesystem::path& program,
                                      const std::vector<std::string>& args) {
  std::vector<std::string> argv{program.string()};
  // The old program name is dropped: {"old", "--x"} becomes {program, "--x"}. The size test also
  // covers an empty list, where begin() + 1 would be invalid.
  if (args.size() > 1) argv.insert(argv.end(), args.begin() + 1, args.end());
  return argv;
}

Status check_startable(const std::filesystem::path& program) {
  struct stat st {};
  if (::stat(program.c_str(), &st) != 0) {
    return fail(fmt::format("{}: {}", program.string(), std::strerror(errno)));
  }
  // A directory can pass the execute test below, so the file type is checked first.
  if (!S_ISREG(st.st_mode)) return fail(program.string() + " is not a program file");
  if (::access(program.c_str(), X_OK) != 0) {
    return fail(fmt::format("{}: {}", program.string(), std::strerror(errno)));
  }
  return ok_status();
}

Status spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("nothing to start");
  std::vector<char*> pointers;
  // The pointers borrow the strings of `argv`, which stay alive until posix_spawn has returned.
  for (const auto& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // The new instance opens its own guard, sockets and files; none of ours may leak into it.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // A child inherits the caller's signal mask; without the empty one, signals blocked in this
  // thread would stay blocked in the new program.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, pointers[0], &actions, &attributes, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns its error number and need not set errno.
  if (spawned != 0) return fail(fmt::format("{}: {}", argv[0], std::strerror(spawned)));
  return ok_status();
}

Status ProcessRestart::request(const std::filesystem::path& program,
                               const std::vector<std::string>& args) {
  if (auto startable = check_startable(program); !startable) return startable;
  // Reached only for a startable program; a refused request leaves an earlier one in place.
  argv_ = restart_argv(program, args);
  return ok_status();
}

Status ProcessRestart::carry_out(const std::function<void()>& release_guard) {
  if (!argv_) return ok_status();
  // A second instance can only start once this one no longer holds the guard; otherwise it
  // would hand its arguments to this ending process and stop.
  if (release_guard) release_guard();
  return spawn_(*argv_);
}

}  // namespace ht::update
