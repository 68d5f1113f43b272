#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace ht {

// The stop signal of a long-running task: a single boolean that its owner sets and the task
// watches. It starts false; the feed registry sends true when a feed's last subscriber leaves,
// the trade state when the account stream is replaced or its keys are forgotten.
class StopSignal {
 public:
  StopSignal() = default;
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;
  // The watchers still alive are called once more: a task that watches a signal through a weak
  // reference learns that the sending side was released.
  ~StopSignal();

  void send(bool value);
  bool value() const;

  // Calls `changed` after every send until the returned handle is released. The call comes from
  // the sending thread after the lock is released, so a send under way may still call it once
  // after the release: keep `changed` safe to call late.
  std::shared_ptr<void> watch(std::function<void()> changed);

 private:
  struct Watcher {
    std::function<void()> changed;
  };

  mutable std::mutex mutex_;
  bool value_ = false;
  std::vector<std::weak_ptr<Watcher>> watchers_;
};

}  // namespace ht
