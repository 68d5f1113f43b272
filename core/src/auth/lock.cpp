#include "auth/lock.h"

#include <argon2.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <vector>

#include "auth/secret_store.h"
#include "ipc/json_write.h"

namespace ht::auth {
namespace {

constexpr std::uint32_t kPasses = 2;
constexpr std::uint32_t kMemoryKiB = 19456;
constexpr std::uint32_t kLanes = 1;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

std::size_t code_points(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

constexpr std::string_view kStorePrefix = "keyring: ";

}  // namespace

std::string keyring_unavailable(std::string_view keyring_error) {
  // The store names itself in its texts; the answer names the keyring once.
  if (keyring_error.starts_with(kStorePrefix)) keyring_error.remove_prefix(kStorePrefix.size());
  return "system keyring unavailable: " + std::string(keyring_error);
}

void write_json(json::Writer& w, const LockStatus& s) {
  w.begin_object();
  json::field(w, "enabled", s.enabled);
  json::field(w, "unlocked", s.unlocked);
  w.end_object();
}

Result<std::string> hash_terminal_password(std::string_view password) {
  std::array<unsigned char, kSaltBytes> salt{};
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) {
    return fail("could not draw a random salt");
  }
  std::vector<char> encoded(
      argon2_encodedlen(kPasses, kMemoryKiB, kLanes, kSaltBytes, kHashBytes, Argon2_id));
  const int rc =
      argon2id_hash_encoded(kPasses, kMemoryKiB, kLanes, password.data(), password.size(),
                            salt.data(), salt.size(), kHashBytes, encoded.data(), encoded.size());
  if (rc != ARGON2_OK) return fail(argon2_error_message(rc));
  return std::string(encoded.data());
}

bool check_terminal_password(std::string_view phc, std::string_view password) {
  argon2_type type;
  if (phc.starts_with("$argon2id$")) {
    type = Argon2_id;
  } else if (phc.starts_with("$argon2i$")) {
    type = Argon2_i;
  } else if (phc.starts_with("$argon2d$")) {
    type = Argon2_d;
  } else {
    return false;
  }
  const std::string encoded(phc);
  if (encoded.find('\0') != std::string::npos) return false;
  return argon2_verify(encoded.c_str(), password.data(), password.size(), type) == ARGON2_OK;
}

Result<std::optional<std::string>> TerminalLock::read_hash() {
  auto stored = store_.read(kKeyringService, kLockUser);
  if (!stored) return fail(keyring_unavailable(stored.error()));
  known_ = stored->has_value() ? present : none;
  return stored;
}

Result<LockStatus> TerminalLock::status() {
  auto stored = read_hash();
  if (!stored) return fail(stored.error());
  if (!stored->has_value()) return LockStatus{false, true};
  return LockStatus{true, unlocked_.load()};
}

Result<bool> TerminalLock::attempt(const std::string& phc, std::string_view password) {
  if (locked_until_ && clock_.steady() < *locked_until_) return fail(std::string(kTooManyAttempts));
  const bool right = check_terminal_password(phc, password);
  if (right) {
    failures_ = 0;
    locked_until_.reset();
    unlocked_ = true;
    return true;
  }
  if (++failures_ >= kMaxFailures) {
    failures_ = 0;
    locked_until_ = clock_.steady() + kLockOut;
  }
  return false;
}

Result<bool> TerminalLock::verify_against(const std::string& phc, std::string_view password) {
  std::lock_guard lock(mutex_);
  return attempt(phc, password);
}

Result<bool> TerminalLock::verify(std::string_view password) {
  auto stored = read_hash();
  if (!stored) return fail(stored.error());
  if (!stored->has_value()) return true;
  return verify_against(**stored, password);
}

Status TerminalLock::set(const std::optional<std::string>& current, std::string_view next) {
  auto stored = read_hash();
  if (!stored) return fail(stored.error());
  if (stored->has_value()) {
    auto right = verify_against(**stored, current.value_or(""));
    if (!right) return fail(right.error());
    if (!*right) return fail(std::string(kCurrentWrong));
  }
  if (code_points(next) < kMinTerminalPassword) {
    return fail("Password must be at least " + std::to_string(kMinTerminalPassword) +
                " characters");
  }
  auto hash = hash_terminal_password(next);
  if (!hash) return fail(hash.error());
  if (auto written = store_.write(kKeyringService, kLockUser, *hash); !written) {
    return fail(written.error());
  }
  known_ = present;
  unlocked_ = true;
  return ok_status();
}

Status TerminalLock::clear(std::string_view current) {
  auto stored = read_hash();
  if (!stored) return fail(stored.error());
  if (!stored->has_value()) return ok_status();
  auto right = verify_against(**stored, current);
  if (!right) return fail(right.error());
  if (!*right) return fail(std::string(kCurrentWrong));
  remove_password();
  return ok_status();
}

void TerminalLock::remove_password() {
  const bool removed = store_.remove(kKeyringService, kLockUser).ok();
  // Unknown after a failed delete: the next gate asks the keyring again.
  known_ = removed ? none : unknown;
  unlocked_ = false;
}

bool TerminalLock::locked() {
  if (unlocked_) return false;
  auto stored = read_hash();
  return !stored || stored->has_value();
}

Status TerminalLock::gate() {
  if (unlocked_) return ok_status();
  if (known_ == none) return ok_status();
  if (known_ == unknown) {
    auto stored = read_hash();
    if (!stored) return fail(stored.error());
    if (!stored->has_value()) return ok_status();
  }
  return fail(std::string(kTerminalLocked));
}

TerminalLock& terminal_lock() {
  static TerminalLock lock(system_secret_store(), system_clock());
  return lock;
}

}  // namespace ht::auth
