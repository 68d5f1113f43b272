#pragma once

// The session with the maker's web service: the browser sign-in through a one-shot loopback
// listener, the session token in the keyring, its confirmation by "/me", the development sign-in
// and the sign-out.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/result.h"
#include "net/http_client.h"

namespace boost::asio {
class io_context;
}

namespace ht {
class Clock;
}

namespace ht::json {
class Writer;
}

namespace ht::auth {

class SecretStore;

// The keyring entry of the session token (service kKeyringService).
inline constexpr std::string_view kSessionUser = "jwt";
// How long a sign-in waits for the browser's callback.
inline constexpr std::chrono::seconds kSignInLimit{300};

inline constexpr std::string_view kSignInTimedOut = "sign-in timed out";
inline constexpr std::string_view kSignInNotCompleted = "sign-in was not completed";

struct Session {
  std::string token;
  boost::json::value user;  // the service's account record
};
void write_json(json::Writer& w, const Session& s);

// ok with a session for a sign-in, ok false with an error for a failed one, ok false alone for a
// sign-out.
struct AuthChangedEvent {
  bool ok = false;
  std::optional<Session> session{};
  std::optional<std::string> error{};
};
void write_json(json::Writer& w, const AuthChangedEvent& e);

struct SignInSettings {
  // Where "/me" and "/auth/google" go; an error when HALVERN_API_ORIGIN is unusable, which only
  // the calls that need the service report.
  Result<std::string> api_origin{std::string()};
  // Where the browser opens the sign-in page.
  std::string site_origin;
  // The development credential (HALVERN_DEV_AUTOLOGIN): get_session signs in with it when no
  // token is stored.
  std::optional<std::string> dev_credential{};
};

// HALVERN_API_ORIGIN as given, less a trailing "/": https on any host, plain http only on a
// loopback host, where nothing on the network can read the token.
Result<std::string> checked_api_origin(std::string_view text);

// HALVERN_API_ORIGIN (else the endpoint table's service API origin), the endpoint table's site
// origin and HALVERN_DEV_AUTOLOGIN.
SignInSettings sign_in_settings_from_environment();

// Opens a URL in the system's default browser.
using BrowserOpener = std::function<Status(const std::string& url)>;
// Announces a sign-in's outcome to every window.
using AuthAnnouncer = std::function<void(const AuthChangedEvent&)>;

class SignIn {
 public:
  SignIn(SecretStore& store, Clock& clock, SignInSettings settings);
  ~SignIn();  // cancels a pending sign-in
  SignIn(const SignIn&) = delete;
  SignIn& operator=(const SignIn&) = delete;

  // The service calls go through `http`, the client shared with the candle calls, whose bounds
  // are the session calls' own: 6 s to connect, 10 s for the exchange.

  // get_session: the stored token confirmed by "/me" (a rejected one is deleted), else the
  // development sign-in when its credential is set, else none.
  boost::asio::awaitable<Result<std::optional<Session>>> session(net::HttpClient http);

  // login: starts one browser sign-in on the runtime and returns at once. A sign-in still
  // waiting is cancelled first, silently; the new one ends in exactly one `announce`.
  void start(boost::asio::io_context& io, net::HttpClient http, BrowserOpener open,
             AuthAnnouncer announce);

  // The session half of logout: cancels a waiting sign-in, so that a late callback cannot sign
  // the terminal in again, and deletes the stored token (failures ignored).
  void sign_out();

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

// The process's sign-in on the system keyring and clock, with the environment's settings.
SignIn& sign_in();

}  // namespace ht::auth
