#include "feed/stop_signal.h"

namespace ht {

void StopSignal::send(bool value) {
  std::vector<std::shared_ptr<Watcher>> live;
  {
    std::lock_guard lock(mutex_);
    value_ = value;
    std::erase_if(watchers_, [&](const std::weak_ptr<Watcher>& w) {
      auto watcher = w.lock();
      if (!watcher) return true;
      live.push_back(std::move(watcher));
      return false;
    });
  }
  for (const auto& watcher : live) watcher->changed();
}

StopSignal::~StopSignal() {
  std::vector<std::shared_ptr<Watcher>> live;
  for (const auto& w : watchers_) {
    if (auto watcher = w.lock()) live.push_back(std::move(watcher));
  }
  for (const auto& watcher : live) watcher->changed();
}

bool StopSignal::value() const {
  std::lock_guard lock(mutex_);
  return value_;
}

std::shared_ptr<void> StopSignal::watch(std::function<void()> changed) {
  auto watcher = std::make_shared<Watcher>(Watcher{std::move(changed)});
  std::lock_guard lock(mutex_);
  watchers_.push_back(watcher);
  return watcher;
}

}  // namespace ht
