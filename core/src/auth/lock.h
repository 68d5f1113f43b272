#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "net/clock.h"

namespace ht::json {
class Writer;
}

namespace ht::auth {

class SecretStore;

inline constexpr std::string_view kLockUser = "terminal-lock";
inline constexpr std::size_t kMinTerminalPassword = 6;
inline constexpr std::uint32_t kMaxFailures = 5;
inline constexpr std::chrono::milliseconds kLockOut{30'000};

inline constexpr std::string_view kTooManyAttempts = "Too many attempts - wait 30 s";
inline constexpr std::string_view kCurrentWrong = "Current password is wrong";
inline constexpr std::string_view kTerminalLocked = "terminal is locked";

// The answer of the lock and of every guarded command while the keyring cannot be read:
// "system keyring unavailable: " and the keyring's own reason.
std::string keyring_unavailable(std::string_view keyring_error);

struct LockStatus {
  bool enabled = false;
  bool unlocked = true;
};
void write_json(json::Writer& w, const LockStatus& s);

// What the terminal password's keyring entry holds: the hash, then, only while there is something
// to keep, the count of wrong attempts and the wall-clock end of a lock-out on lines of their own
// ("failures=N", "locked_until_ms=T"), so that a restart does not grant five more tries. A clean
// record is the hash alone, as earlier builds stored it and can still read it; a hash without the
// lines counts nothing.
struct StoredLock {
  std::string phc;
  std::uint32_t failures = 0;
  std::int64_t locked_until_ms = 0;
};
StoredLock parse_stored_lock(std::string_view text);
std::string stored_lock_text(const StoredLock& stored);

// The terminal password: its hash in the keyring, the count of wrong attempts with the lock-out
// they start (kept with the hash across restarts; within a run on the steady clock, so moving the
// wall clock cannot shorten it) and the process's unlocked flag. A keyring that cannot be read is
// never taken for "no password", nor for a password nobody can give: every call that needs the
// stored hash fails with "system keyring unavailable: {reason}", so the pages can say what is
// wrong, and the guarded commands stay refused (in-memory keys must not open on a keyring that
// cannot be read).
class TerminalLock {
 public:
  TerminalLock(SecretStore& store, Clock& clock) : store_(store), clock_(clock) {}

  Result<LockStatus> status();
  Result<bool> verify(std::string_view password);
  Status set(const std::optional<std::string>& current, std::string_view next);
  Status clear(std::string_view current);
  // Deletes the stored hash (failures ignored) and marks the process not unlocked.
  void remove_password();
  // Whether a password keeps this process shut: it has not been given and one is stored, or the
  // keyring cannot say whether one is.
  bool locked();
  // Ok while no password is set or this process is unlocked; otherwise "terminal is locked", or
  // the keyring's unavailability while it cannot be read.
  Status gate();

 private:
  enum Known : int { unknown, none, present };
  // The stored hash, without the count kept with it.
  Result<std::optional<std::string>> read_hash();
  // The callers of these hold mutex_, so that no attempt writes its count over a newer hash or
  // back into a removed entry.
  // One counted attempt against `phc`.
  Result<bool> attempt(const std::string& phc, std::string_view password);
  // Takes up the count and lock-out an earlier run left, once per process.
  void adopt_stored_count();
  // Stores the count and lock-out with `phc`.
  void keep_count(const std::string& phc);
  void remove_stored();

  SecretStore& store_;
  Clock& clock_;
  std::atomic<bool> unlocked_{false};
  std::atomic<int> known_{unknown};
  std::mutex mutex_;
  bool adopted_ = false;
  std::uint32_t failures_ = 0;
  std::optional<Clock::SteadyTime> locked_until_;
  std::int64_t locked_until_wall_ms_ = 0;  // the same end on the wall clock, for the next run
};

// The process's terminal lock on the system keyring and clock.
TerminalLock& terminal_lock();

}  // namespace ht::auth
