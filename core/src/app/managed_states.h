#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace ht {

// One instance per state type, registered once and kept until the process ends. Commands and
// tasks obtain a state by its type; each state guards its own contents.
class ManagedStates {
 public:
  // False when a state of this type is registered already; the first one stays.
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    std::lock_guard lock(mutex_);
    return states_.emplace(std::type_index(typeid(T)), std::move(state)).second;
  }

  // The registered state, or null before its registration.
  template <class T>
  std::shared_ptr<T> find() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace ht
