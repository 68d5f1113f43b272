#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/result.h"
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

// The Argon2id PHC string of a password: v=19, m=19456 KiB, t=2, p=1, a 16-byte salt from the
// system's random source and a 32-byte output.
Result<std::string> hash_terminal_password(std::string_view password);
// Checks a password against a PHC string with the algorithm and parameters the string names;
// a string that does not parse matches nothing.
bool check_terminal_password(std::string_view phc, std::string_view password);

// The terminal password: its hash in the keyring, the count of wrong attempts with the lock-out
// they start (on the steady clock, so moving the wall clock cannot shorten it) and the process's
// unlocked flag. A keyring that cannot be read is never taken for "no password", nor for a
// password nobody can give: every call that needs the stored hash fails with
// "system keyring unavailable: {reason}", so the pages can say what is wrong, and the guarded
// commands stay refused (in-memory keys must not open on a keyring that cannot be read).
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
  Result<std::optional<std::string>> read_hash();
  // One counted attempt against `phc`; the caller holds mutex_.
  Result<bool> attempt(const std::string& phc, std::string_view password);
  Result<bool> verify_against(const std::string& phc, std::string_view password);

  SecretStore& store_;
  Clock& clock_;
  std::atomic<bool> unlocked_{false};
  std::atomic<int> known_{unknown};
  std::mutex mutex_;
  std::uint32_t failures_ = 0;
  std::optional<Clock::SteadyTime> locked_until_;
};

// The process's terminal lock on the system keyring and clock.
TerminalLock& terminal_lock();

}  // namespace ht::auth
