#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace ht {

// The stop signal of one feed: a single boolean that the registry sets and the feed's task
// watches. It starts false; the registry sends true when the feed's last subscriber leaves.
class StopSignal {
 public:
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
