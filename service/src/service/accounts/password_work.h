#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ht::service {

struct PasswordWorkOptions {
  // Threads that hash at once: each Argon2id computation holds a core and 19 MiB.
  unsigned threads = 2;
  // Jobs that may wait for a thread; more are refused, so a burst of sign-ups cannot pile up
  // memory and answers that come far too late.
  std::size_t queue = 16;
  // Called on a worker as each job starts (tests hold the workers there).
  std::function<void()> on_start{};
};

// Password hashing and checking on threads of their own, so that the seconds a burst of sign-ins
// costs never hold up the requests the I/O threads serve meanwhile.
class PasswordWork {
 public:
  explicit PasswordWork(PasswordWorkOptions options);
  ~PasswordWork();
  PasswordWork(const PasswordWork&) = delete;
  PasswordWork& operator=(const PasswordWork&) = delete;

  // Queues a job for the next free thread; false when the queue is full or the work stopped.
  bool submit(std::function<void()> job);
  // Lets the running jobs end and drops the waiting ones; later submits are refused.
  void stop();

 private:
  void run();

  PasswordWorkOptions options_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace ht::service
