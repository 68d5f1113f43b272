#include "testbed/faults.h"

#include <algorithm>

namespace ht::testbed {
namespace {

bool matches(std::string_view want, std::string_view have) { return want.empty() || want == have; }

}  // namespace

void Faults::add(Fault fault) {
  std::lock_guard lock(mutex_);
  faults_.push_back(std::move(fault));
}

void Faults::clear() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

std::optional<Fault> Faults::take(std::string_view scope, std::string_view method,
                                  std::string_view path) {
  std::lock_guard lock(mutex_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (!matches(it->scope, scope) || !matches(it->method, method) || !matches(it->path, path)) {
      continue;
    }
    if (it->after > 0) {
      --it->after;
      return std::nullopt;
    }
    Fault found = *it;
    if (it->times > 0 && --it->times == 0) faults_.erase(it);
    return found;
  }
  return std::nullopt;
}

void Faults::park(std::string scope, std::string path, std::function<void()> release) {
  std::lock_guard lock(mutex_);
  parked_.push_back({std::move(scope), std::move(path), std::move(release)});
}

int Faults::release(std::string_view scope, std::string_view path) {
  std::vector<Parked> go;
  {
    std::lock_guard lock(mutex_);
    auto keep = std::stable_partition(parked_.begin(), parked_.end(), [&](const Parked& p) {
      return !(matches(scope, p.scope) && matches(path, p.path));
    });
    go.assign(std::make_move_iterator(keep), std::make_move_iterator(parked_.end()));
    parked_.erase(keep, parked_.end());
  }
  for (auto& p : go) p.release();
  return static_cast<int>(go.size());
}

int Faults::held(std::string_view scope, std::string_view path) const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count_if(parked_.begin(), parked_.end(), [&](const Parked& p) {
    return matches(scope, p.scope) && matches(path, p.path);
  }));
}

}  // namespace ht::testbed
