#include "ipc/auth.h"

#include <string_view>

#include "app/runtime.h"
#include "ipc/dispatcher.h"
#include "ipc/keys.h"
#include "ipc/utility.h"
#include "net/coroutine_warnings.h"
#include "trade/credential_store.h"
#include "wire/emit.h"

namespace ht::ipc {
namespace {

constexpr std::string_view kGuarded[] = {
    "place_order",
    "set_risk_config",
    "unlock_risk",
    "watch_position",
    "start_user_stream",
    "cancel_order",
    "cancel_all",
    "flatten",
    "close_partial",
    "modify_limit",
    "modify_tp",
    "modify_sl",
    "set_leverage",
    "get_leverage",
    "set_margin_type",
    "venue_position",
    "binance_user_trades",
    "binance_income",
    "spot_trading_allowed",
    "set_api_keys",
    "load_api_keys",
    "forget_api_keys",
    "set_venue_api_keys",
    "load_venue_api_keys",
    "forget_venue_api_keys",
    "local_key_hint",
    "test_api_keys",
    "test_venue_api_keys",
    "start_signal_server",
    "stop_signal_server",
};

}  // namespace

boost::asio::awaitable<Result<std::optional<auth::Session>>> get_session(AppHandle& app) {
  auto http = app.runtime().http();
  if (!http) co_return fail(http.error());
  co_return co_await auth::sign_in().session(std::move(*http));
}

void login(AppHandle& app) {
  const auto announce = [&app](const auth::AuthChangedEvent& event) {
    wire::emit_all(app, "authChanged", event);
  };
  auto http = app.runtime().http();
  if (!http) {
    announce(auth::AuthChangedEvent{false, std::nullopt, http.error()});
    return;
  }
  auth::sign_in().start(
      app.runtime().context(), std::move(*http),
      [](const std::string& url) { return open_external(url); }, announce);
}

Status sign_out(AppHandle& app, TradeState& trade, auth::SignIn& session, auth::TerminalLock& lock,
                const CredentialStore& keys) {
  auto http = app.runtime().http();
  session.sign_out(http ? std::optional<net::HttpClient>(std::move(*http)) : std::nullopt);
  // The keys go before the password: while it stands, the guard refuses to load them again.
  Status forgotten = ok_status();
  if (lock.locked()) forgotten = forget_every_api_key(app, trade, keys);
  if (forgotten) lock.remove_password();
  wire::emit_all(app, "authChanged", auth::AuthChangedEvent{});
  if (!forgotten) {
    return fail(
        "signed out, but the terminal password stays because the stored exchange keys "
        "could not be forgotten: " +
        forgotten.error());
  }
  return ok_status();
}

Status logout(AppHandle& app, TradeState& trade) {
  return sign_out(app, trade, auth::sign_in(), auth::terminal_lock(), credential_store());
}

Result<auth::LockStatus> lock_status() { return auth::terminal_lock().status(); }

Result<bool> lock_verify(const std::string& password) {
  return auth::terminal_lock().verify(password);
}

Status lock_set(const std::optional<std::string>& current, const std::string& next) {
  return auth::terminal_lock().set(current, next);
}

Status lock_clear(const std::string& current) { return auth::terminal_lock().clear(current); }

void guard_with_terminal_lock(Catalogue& catalogue, auth::TerminalLock& lock) {
  for (const auto name : kGuarded) {
    const Entry* entry = catalogue.find(name);
    if (entry == nullptr) continue;
    catalogue.attach_runner(name, [inner = entry->run, &lock](Call& call) {
      if (auto open = lock.gate(); !open) {
        call.reply.fail(open.error());
        return;
      }
      inner(call);
    });
  }
}

}  // namespace ht::ipc
