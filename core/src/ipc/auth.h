#pragma once

#include <optional>
#include <string>

#include "app/result.h"
#include "auth/lock.h"

namespace ht::ipc {

class Catalogue;

auth::LockStatus lock_status();
Result<bool> lock_verify(const std::string& password);
Status lock_set(const std::optional<std::string>& current, const std::string& next);
Status lock_clear(const std::string& current);

// The commands that trade, touch exchange keys or run the signal server. While a terminal
// password is set and this process is not unlocked they answer "terminal is locked" and do
// nothing: the lock screen alone would leave them open to any caller of the core.
// Rows without a body are left alone: they do nothing anyway.
void guard_with_terminal_lock(Catalogue& catalogue,
                              auth::TerminalLock& lock = auth::terminal_lock());

}  // namespace ht::ipc
