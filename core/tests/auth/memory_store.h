/*
 * Keeps secrets in a map keyed by service and user. Each SecretStore call takes the mutex and
 * checks its switch before it touches the map, so a failed write or remove leaves the entries as
 * they were.
 */
#pragma once

// A keyring in memory for the lock's logic, with switches that make each operation fail the way
// a broken Secret Service does. The real keyring is exercised in keyring_test.cpp.

#include <map>
#include <mutex>
#include <utility>

#include "auth/secret_store.h"

namespace ht::auth::test_support {

class MemoryStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> read(std::string_view service,
                                          std::string_view user) override {
    std::lock_guard lock(mutex_);
    // The lock's tests expect this text with "keyring: " replaced by "system keyring unavailable:
    // ".
    if (fail_reads) return fail("keyring: no answer");
    const auto it = entries_.find({std::string(service), std::string(user)});
    // A missing entry is a success holding no value, distinct from a failed read.
    if (it == entries_.end()) return std::optional<std::string>{};
    return std::optional<std::string>{it->second};
  }
  Status write(std::string_view service, std::string_view user, std::string_view secret) override {
    std::lock_guard lock(mutex_);
    if (fail_writes) return fail("keyring: collection is locked");
    entries_[{std::string(service), std::string(user)}] = std::string(secret);
    return ok_status();
  }
  Status remove(std::string_view service, std::string_view user) override {
    std::lock_guard lock(mutex_);
    if (fail_removes) return fail("keyring: collection is locked");
    // Erasing an absent key does nothing, so removing twice succeeds.
    entries_.erase({std::string(service), std::string(user)});
    return ok_status();
  }

  // Ignores fail_reads, so a test can inspect the entry during an outage; looks only under
  // kKeyringService.
  std::optional<std::string> get(std::string_view user) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find({std::string(kKeyringService), std::string(user)});
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }

  // Set these while no other thread is using the store: the assignment does not take the mutex.
  bool fail_reads = false;
  bool fail_writes = false;
  bool fail_removes = false;

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

}  // namespace ht::auth::test_support
