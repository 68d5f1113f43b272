#include "auth/lock.h"

#include <algorithm>
#include <charconv>

#include "auth/secret_store.h"
#include "crypto/password_hash.h"
#include "wire/json_write.h"

namespace ht::auth {
namespace {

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

StoredLock parse_stored_lock(std::string_view text) {
  StoredLock out;
  auto cut = text.find('\n');
  out.phc = std::string(text.substr(0, cut));
  while (cut != std::string_view::npos) {
    text.remove_prefix(cut + 1);
    cut = text.find('\n');
    const auto line = text.substr(0, cut);
    // A line that does not read leaves its number at zero: it can only count less.
    const auto number = [&line](std::string_view name, auto& into) {
      if (line.starts_with(name)) {
        std::from_chars(line.data() + name.size(), line.data() + line.size(), into);
      }
    };
    number("failures=", out.failures);
    number("locked_until_ms=", out.locked_until_ms);
  }
  return out;
}

std::string stored_lock_text(const StoredLock& stored) {
  std::string text = stored.phc;
  if (stored.failures > 0) text += "\nfailures=" + std::to_string(stored.failures);
  if (stored.locked_until_ms > 0) {
    text += "\nlocked_until_ms=" + std::to_string(stored.locked_until_ms);
  }
  return text;
}

Result<std::optional<std::string>> TerminalLock::read_hash() {
  auto stored = store_.read(kKeyringService, kLockUser);
  if (!stored) return fail(keyring_unavailable(stored.error()));
  known_ = stored->has_value() ? present : none;
  if (!stored->has_value()) return stored;
  return std::optional<std::string>{parse_stored_lock(**stored).phc};
}

Result<LockStatus> TerminalLock::status() {
  auto stored = read_hash();
  if (!stored) return fail(stored.error());
  if (!stored->has_value()) return LockStatus{false, true};
  return LockStatus{true, unlocked_.load()};
}

void TerminalLock::adopt_stored_count() {
  if (adopted_) return;
  adopted_ = true;
  auto text = store_.read(kKeyringService, kLockUser);
  if (!text || !text->has_value()) return;
  const auto stored = parse_stored_lock(**text);
  failures_ = std::max(failures_, std::min(stored.failures, kMaxFailures - 1));
  const std::int64_t now = clock_.wall_ms();
  if (stored.locked_until_ms > now && !locked_until_) {
    // At most a whole lock-out from now: a deadline far ahead (the wall clock was set back since)
    // must not shut the trader out for longer.
    const auto left = std::min<std::chrono::milliseconds>(
        std::chrono::milliseconds(stored.locked_until_ms - now), kLockOut);
    locked_until_ = clock_.steady() + left;
    locked_until_wall_ms_ = now + left.count();
  }
}

void TerminalLock::keep_count(const std::string& phc) {
  // The count still holds in this process when the keyring refuses it: failing the attempt for
  // that would lock the trader out over a keyring fault.
  (void)store_.write(kKeyringService, kLockUser,
                     stored_lock_text({phc, failures_, locked_until_ ? locked_until_wall_ms_ : 0}));
}

Result<bool> TerminalLock::attempt(const std::string& phc, std::string_view password) {
  adopt_stored_count();
  if (locked_until_ && clock_.steady() < *locked_until_) return fail(std::string(kTooManyAttempts));
  const bool right = crypto::check_password(phc, password) == crypto::PasswordCheck::match;
  if (right) {
    const bool counted = failures_ > 0 || locked_until_;
    failures_ = 0;
    locked_until_.reset();
    unlocked_ = true;
    if (counted) keep_count(phc);
    return true;
  }
  if (++failures_ >= kMaxFailures) {
    failures_ = 0;
    locked_until_ = clock_.steady() + kLockOut;
    locked_until_wall_ms_ = clock_.wall_ms() + kLockOut.count();
  }
  keep_count(phc);
  return false;
}

Result<bool> TerminalLock::verify(std::string_view password) {
  std::lock_guard lock(mutex_);
  auto stored = read_hash();
  if (!stored) return fail(stored.error());
  if (!stored->has_value()) return true;
  return attempt(**stored, password);
}

Status TerminalLock::set(const std::optional<std::string>& current, std::string_view next) {
  std::lock_guard lock(mutex_);
  auto stored = read_hash();
  if (!stored) return fail(stored.error());
  if (stored->has_value()) {
    auto right = attempt(**stored, current.value_or(""));
    if (!right) return fail(right.error());
    if (!*right) return fail(std::string(kCurrentWrong));
  }
  if (code_points(next) < kMinTerminalPassword) {
    return fail("Password must be at least " + std::to_string(kMinTerminalPassword) +
                " characters");
  }
  auto hash = crypto::hash_password(next);
  if (!hash) return fail(hash.error());
  if (auto written = store_.write(kKeyringService, kLockUser, *hash); !written) {
    return fail(written.error());
  }
  known_ = present;
  unlocked_ = true;
  return ok_status();
}

Status TerminalLock::clear(std::string_view current) {
  std::lock_guard lock(mutex_);
  auto stored = read_hash();
  if (!stored) return fail(stored.error());
  if (!stored->has_value()) return ok_status();
  auto right = attempt(**stored, current);
  if (!right) return fail(right.error());
  if (!*right) return fail(std::string(kCurrentWrong));
  remove_stored();
  return ok_status();
}

void TerminalLock::remove_password() {
  std::lock_guard lock(mutex_);
  remove_stored();
}

void TerminalLock::remove_stored() {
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
