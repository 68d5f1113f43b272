#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "app/app_handle.h"
#include "auth/lock.h"
#include "auth/sign_in.h"
#include "base/result.h"

namespace ht {
class CredentialStore;
struct TradeState;
}  // namespace ht

namespace ht::ipc {

class Catalogue;

boost::asio::awaitable<Result<std::optional<auth::Session>>> get_session(AppHandle& app);
// Starts the browser sign-in; its outcome reaches every window as "authChanged".
void login(AppHandle& app);
// Deletes the session token and the terminal password and announces the sign-out. Signing out
// of a locked terminal ("Forgot password? Sign out") also forgets every stored exchange key, so
// that removing the password opens no account to whoever sits at the terminal; when a key cannot
// be deleted the password stays and the reply says why. Signing out of an unlocked terminal
// keeps the keys.
Status logout(AppHandle& app, TradeState& trade);
// logout on the given session, lock and key store.
Status sign_out(AppHandle& app, TradeState& trade, auth::SignIn& session, auth::TerminalLock& lock,
                const CredentialStore& keys);

Result<auth::LockStatus> lock_status();
Result<bool> lock_verify(const std::string& password);
Status lock_set(const std::optional<std::string>& current, const std::string& next);
Status lock_clear(const std::string& current);

// The commands that trade, touch exchange keys or run the signal server. While a terminal
// password is set and this process is not unlocked they answer "terminal is locked", and while
// the keyring cannot be read "system keyring unavailable: {reason}"; either way they do nothing:
// the lock screen alone would leave them open to any caller of the core.
// Rows without a body are left alone: nothing can call them.
void guard_with_terminal_lock(Catalogue& catalogue,
                              auth::TerminalLock& lock = auth::terminal_lock());

}  // namespace ht::ipc
