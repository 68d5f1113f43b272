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

#include "base/result.h"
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
// sign-out. A browser sign-in's notice names the account it signed into, so that the trader sees
// at once when it is not theirs.
struct AuthChangedEvent {
  bool ok = false;
  std::optional<Session> session{};
  std::optional<std::string> error{};
  std::optional<std::string> notice{};
};
void write_json(json::Writer& w, const AuthChangedEvent& e);

// "Signed in as <account>": the account's login (unique at the service), else its nickname, else
// its id.
std::string signed_in_notice(const boost::json::value& user);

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

  // get_session: the session's token confirmed by "/me" (a rejected one is forgotten), else the
  // development sign-in when its credential is set, else none. The token is the keyring's, or,
  // while the keyring cannot keep one, the token of this run's sign-in, held in memory only.
  boost::asio::awaitable<Result<std::optional<Session>>> session(net::HttpClient http);

  // login: starts one browser sign-in on the runtime and returns at once. A sign-in still
  // waiting is cancelled first, silently; the new one ends in exactly one `announce`, whose
  // notice names the account. The browser is opened at the listener's one-shot start page; a
  // second request for it ends the sign-in. A token the keyring cannot keep is held for this run,
  // and the notice says so.
  void start(boost::asio::io_context& io, net::HttpClient http, BrowserOpener open,
             AuthAnnouncer announce);

  // The session half of logout: cancels a waiting sign-in, so that a late callback cannot sign
  // the terminal in again, asks the service through `http` to revoke the stored token, and
  // deletes it (failures ignored). The revoke runs on by itself: one that fails or never answers
  // holds up nothing, and without a client the token is only forgotten here.
  void sign_out(std::optional<net::HttpClient> http);

  // The stored session token as it stands, unconfirmed: this run's held token, else the
  // keyring's; none when signed out or the keyring cannot be read.
  std::optional<std::string> stored_token() const;
  // Where the browser signs in: the maker's site.
  const std::string& site_origin() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

// The process's sign-in on the system keyring and clock, with the environment's settings.
SignIn& sign_in();

}  // namespace ht::auth
