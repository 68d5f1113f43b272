#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace ht {

// What a second start hands to the running instance: its argument list (program path first)
// and its working directory.
struct SecondStart {
  std::vector<std::string> args;
  std::string cwd;
};

// The single-instance guard, keyed by the application data directory: an exclusive lock on a
// file there, and a local socket, reachable by this user only, on which the running instance
// takes the arguments of later starts. The lock dies with its process, so a crashed instance
// never blocks the next start.
class SingleInstance {
 public:
  // Becomes the running instance for the directory (created when missing). The value is null
  // when another live process holds it; an error when the lock or the socket cannot be set up.
  static Result<std::unique_ptr<SingleInstance>> acquire(const std::filesystem::path& dir);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Starts answering second starts on a thread of the guard; each one is handed to the callback
  // there, one at a time. Called once.
  void serve(std::function<void(SecondStart)> on_second_start);

 private:
  struct Impl;
  explicit SingleInstance(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Hands a start to the running instance of the directory and waits for its receipt. Fails when
// no instance answers within the time-out.
Status hand_over(const std::filesystem::path& dir, const SecondStart& start,
                 std::chrono::milliseconds timeout);

}  // namespace ht
