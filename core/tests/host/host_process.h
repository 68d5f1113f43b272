#pragma once

// One halvern-core process driven line by line while it runs: requests go to its standard input,
// its output lines are kept and waited on.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace ht::test_support {

class HostProcess {
 public:
  // Starts the host with the test process's environment, each entry of `env_extra` (NAME=value)
  // in place of the inherited one of that name: a program reads the first of two, so appending
  // alone would leave the inherited value in force. `argv` names another program to run the same
  // way; `quiet` sends its standard error to /dev/null (runs that restart it hundreds of times).
  explicit HostProcess(const std::vector<std::string>& env_extra,
                       std::vector<std::string> argv = {HT_CORE_HOST}, bool quiet = false) {
    int to_host[2];
    int from_host[2];
    EXPECT_EQ(pipe2(to_host, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(from_host, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_host[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_host[1], 1);
    if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto overridden = [&](std::string_view entry) {
      for (const auto& extra : env_extra) {
        const auto name = extra.substr(0, extra.find('=') + 1);
        if (entry.starts_with(name)) return true;
      }
      return false;
    };
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (!overridden(*e)) env.emplace_back(*e);
    }
    env.insert(env.end(), env_extra.begin(), env_extra.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(to_host[0]);
    close(from_host[1]);
    input_ = to_host[1];
    output_ = from_host[0];
    reader_ = std::thread([this] {
      std::string pending;
      char buffer[4096];
      for (ssize_t n; (n = read(output_, buffer, sizeof buffer)) > 0;) {
        pending.append(buffer, static_cast<std::size_t>(n));
        std::lock_guard lock(mutex_);
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
          lines_.push_back(pending.substr(0, end));
          pending.erase(0, end + 1);
        }
        changed_.notify_all();
      }
    });
  }

  // Ends the input; the host answers what is left and exits. Its exit status.
  int finish() {
    if (input_ >= 0) close(input_);
    input_ = -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    if (reader_.joinable()) reader_.join();
    close(output_);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Ends the process at once with SIGKILL, as a crash or a power cut would: nothing of its own
  // runs after this. Its exit status (128 + 9).
  int kill() {
    ::kill(pid_, SIGKILL);
    return finish();
  }

  ~HostProcess() {
    if (input_ >= 0) finish();
  }

  pid_t pid() const { return pid_; }

  void send(const std::string& line) {
    const std::string text = line + "\n";
    EXPECT_EQ(write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // The index of the first line at or after `from` that `match` accepts.
  std::optional<std::size_t> wait(const std::function<bool(const boost::json::value&)>& match,
                                  std::size_t from = 0,
                                  std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    std::optional<std::size_t> found;
    changed_.wait_for(lock, bound, [&] {
      for (std::size_t i = from; i < lines_.size(); ++i) {
        if (match(boost::json::parse(lines_[i]))) {
          found = i;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // The reply to a call.
  std::string call(int id, const std::string& cmd, const std::string& args) {
    send(fmt::format(R"({{"id":{},"cmd":"{}","args":{}}})", id, cmd, args));
    const auto at = wait([&](const boost::json::value& v) {
      return v.as_object().contains("id") && v.at("id") == id;
    });
    if (!at) return "no answer";
    return line(*at);
  }

  std::string line(std::size_t index) {
    std::lock_guard lock(mutex_);
    return lines_.at(index);
  }

  std::size_t size() {
    std::lock_guard lock(mutex_);
    return lines_.size();
  }

 private:
  pid_t pid_ = 0;
  int input_ = -1;
  int output_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

}  // namespace ht::test_support
