#pragma once

// What the service's market feeds (Binance's and the other venues') keep alike: the listeners of
// every print, and which symbols their watchers want, each followed once.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace ht::service {

template <class Listener>
class ListenerList {
 public:
  void add(Listener listener) {
    std::lock_guard lock(mutex_);
    auto next = std::make_shared<std::vector<Listener>>(*listeners_);
    next->push_back(std::move(listener));
    listeners_ = std::move(next);
  }

  // Copied out under the lock and called without it: a listener may watch other symbols.
  template <class... Args>
  void call(const Args&... args) const {
    std::shared_ptr<const std::vector<Listener>> listeners;
    {
      std::lock_guard lock(mutex_);
      listeners = listeners_;
    }
    for (const auto& listener : *listeners) listener(args...);
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const std::vector<Listener>> listeners_ =
      std::make_shared<std::vector<Listener>>();
};

// The symbols each watcher wants, and one follow per symbol of their union. The feed holds its
// own lock around every call.
template <class Follow>
class SymbolFollows {
 public:
  // Sets a watcher's symbols: `start(symbol)` gives the follow of a symbol newly wanted, `end`
  // ends the follow of one nobody wants any more.
  template <class Start, class End>
  void want(const std::string& watcher, const std::vector<std::string>& symbols, Start start,
            End end) {
    wanted_[watcher] = symbols;
    std::set<std::string> all;
    for (const auto& [who, list] : wanted_) all.insert(list.begin(), list.end());
    std::map<std::string, std::shared_ptr<Follow>> next;
    for (const auto& symbol : all) {
      auto it = follows_.find(symbol);
      next.emplace(symbol, it != follows_.end() ? it->second : start(symbol));
    }
    for (auto& [symbol, f] : follows_) {
      if (!next.contains(symbol)) end(*f);
    }
    follows_ = std::move(next);
  }

  template <class End>
  void clear(End end) {
    for (auto& [symbol, f] : follows_) end(*f);
    follows_.clear();
  }

  std::shared_ptr<Follow> find(const std::string& symbol) const {
    auto it = follows_.find(symbol);
    return it == follows_.end() ? nullptr : it->second;
  }

 private:
  std::map<std::string, std::vector<std::string>> wanted_;  // by watcher
  std::map<std::string, std::shared_ptr<Follow>> follows_;
};

}  // namespace ht::service
