#pragma once

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_handle.h"
#include "app/runtime.h"
#include "ipc/dispatcher.h"
#include "ipc/startup.h"

namespace ht::test_support {

// An application as the hosts build it: the start-up states, TradeState from a throw-away
// directory, a real runtime of two threads.
class TestApp final : public AppHandle {
 public:
  // `prepare` may lay out files in the data directory before the setup step reads them.
  explicit TestApp(const std::function<void(const std::filesystem::path&)>& prepare = {})
      // The process id as well as the address: under the address sanitizer two test processes
      // run side by side place this object at the same address.
      : dir_(std::filesystem::temp_directory_path() /
             ("ht_ipc_test_" + std::to_string(::getpid()) + "_" +
              std::to_string(reinterpret_cast<std::uintptr_t>(this)))),
        // Two market contexts on any machine, so that feed tests see feeds spread over them.
        runtime_(2, 2) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    if (prepare) prepare(dir_);
    set_runtime(&runtime_);
    register_startup_states(states_);
    if (!run_setup(*this).ok()) std::abort();
  }
  ~TestApp() override {
    runtime_.shutdown();
    std::filesystem::remove_all(dir_);
  }
  std::optional<std::filesystem::path> app_data_dir() const override { return dir_; }
  ManagedStates& states() override { return states_; }

 private:
  std::filesystem::path dir_;
  ManagedStates states_;
  Runtime runtime_;
};

// The answers a test's calls received, in the order they arrived.
class Answers {
 public:
  struct Answer {
    int id;
    bool ok;
    std::string json;
  };

  ipc::Reply reply_for(int id) {
    return ipc::Reply([this, id](bool ok, std::string json) {
      std::lock_guard lock(mutex_);
      answers_.push_back({id, ok, std::move(json)});
      changed_.notify_all();
    });
  }

  // Waits until `count` answers have arrived; false when they do not come in time.
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return answers_.size() >= count; });
  }

  std::vector<Answer> all() {
    std::lock_guard lock(mutex_);
    return answers_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Answer> answers_;
};

}  // namespace ht::test_support
