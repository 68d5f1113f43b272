/*
 * Runs queued jobs on a fixed set of worker threads. submit() adds to a bounded queue and wakes
 * one worker; stop(), which the destructor also calls, sets the flag, wakes all and joins them.
 */
#include "service/accounts/password_work.h"

#include <algorithm>

namespace ht::service {

PasswordWork::PasswordWork(PasswordWorkOptions options) : options_(std::move(options)) {
  const unsigned count = std::max(options_.threads, 1u);
  threads_.reserve(count);
  // threads_ is the last member, so the lock, queue and flag that run() uses already exist.
  for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { run(); });
}

PasswordWork::~PasswordWork() { stop(); }

bool PasswordWork::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || jobs_.size() >= options_.queue) return false;
    jobs_.push_back(std::move(job));
  }
  ready_.notify_one();
  return true;
}

void PasswordWork::stop() {
  // Declared outside the locked block, so dropped jobs are destroyed without holding mutex_.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(jobs_);
  }
  ready_.notify_all();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void PasswordWork::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    if (options_.on_start) options_.on_start();
    job();
  }
}

}  // namespace ht::service
