#pragma once

// A child process fed all of its input at once and read to the end of its output.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace ht::test_support {

struct ChildRun {
  std::string output;      // everything it wrote to its standard output
  bool exited_ok = false;  // spawned, and exited with status 0
};

// Runs argv[0] (a path) with the test process's environment, writes `input` to its standard input
// and closes it, and reads its standard output until every writer has closed it.
inline ChildRun run_to_end(const std::vector<std::string>& args, const std::string& input) {
  int to_child[2];
  int from_child[2];
  if (pipe(to_child) != 0) return {};
  if (pipe(from_child) != 0) {
    close(to_child[0]);
    close(to_child[1]);
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  posix_spawn_file_actions_addclose(&actions, to_child[1]);
  posix_spawn_file_actions_addclose(&actions, from_child[0]);
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const bool spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  close(to_child[0]);
  close(from_child[1]);
  ChildRun run;
  if (spawned) {
    for (std::size_t at = 0; at < input.size();) {
      const ssize_t n = write(to_child[1], input.data() + at, input.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
  }
  close(to_child[1]);
  char buffer[512];
  for (ssize_t n; (n = read(from_child[0], buffer, sizeof buffer)) > 0;) {
    run.output.append(buffer, static_cast<std::size_t>(n));
  }
  close(from_child[0]);
  if (!spawned) return run;
  int status = 0;
  waitpid(pid, &status, 0);
  run.exited_ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

}  // namespace ht::test_support
