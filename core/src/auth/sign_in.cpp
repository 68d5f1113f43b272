#include "auth/sign_in.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <array>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/json/parse.hpp>
#include <boost/url/parse.hpp>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "auth/callback.h"
#include "auth/lock.h"
#include "auth/secret_store.h"
#include "base/log.h"
#include "exchange/binance/rest.h"
#include "net/await.h"
#include "net/clock.h"
#include "net/coroutine_warnings.h"
#include "net/endpoints.h"
#include "net/peer_owner.h"
#include "net/url_parts.h"
#include "wire/json_write.h"

namespace ht::auth {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr std::string_view kStartedTwice =
    "the sign-in page was asked for twice, so another program may have seen it \u2014 try "
    "signing in again";
constexpr std::string_view kRejected =
    "the server rejected the token (GET /me -> 401) \u2014 try signing in again";

// 128 random bits as 32 hexadecimal digits.
Result<std::string> random_state() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return fail("could not draw a random sign-in state");
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

// The answer's member "user", or `otherwise` when it has none.
boost::json::value user_of(boost::json::value answer, boost::json::value otherwise) {
  if (auto* object = answer.if_object()) {
    if (auto* user = object->if_contains("user")) return *user;
  }
  return otherwise;
}

// Confirms a token: the session, none when the service rejects the token (401), or the failure.
asio::awaitable<Result<std::optional<Session>>> fetch_me(const net::HttpClient& http,
                                                         const std::string& api_origin,
                                                         const std::string& token) {
  net::HttpRequest request;
  request.url = api_origin + "/me";
  request.headers = {{"Authorization", "Bearer " + token}};
  auto response = co_await net::fetch(http, std::move(request));
  if (!response) co_return fail(response.error());
  if (response->status == 401) co_return std::optional<Session>{};
  if (response->status < 200 || response->status > 299) {
    co_return fail("GET /me -> " + http_status_text(response->status));
  }
  boost::system::error_code ec;
  auto answer = boost::json::parse(response->body, ec);
  if (ec) co_return fail(ec.message());
  auto user = user_of(answer, answer);
  co_return std::optional<Session>{Session{token, std::move(user)}};
}

// The development sign-in: the credential traded for a token by "/auth/google".
asio::awaitable<Result<Session>> dev_sign_in(const net::HttpClient& http,
                                             const std::string& api_origin,
                                             const std::string& credential) {
  json::Writer body;
  body.begin_object();
  json::field(body, "credential", credential);
  json::field(body, "nickname", "Halvern");
  body.end_object();
  net::HttpRequest request;
  request.method = "POST";
  request.url = api_origin + "/auth/google";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = body.take();
  auto response = co_await net::fetch(http, std::move(request));
  if (!response) co_return fail(response.error());
  if (response->status < 200 || response->status > 299) {
    co_return fail("dev autologin -> " + http_status_text(response->status));
  }
  boost::system::error_code ec;
  auto answer = boost::json::parse(response->body, ec);
  if (ec) co_return fail(ec.message());
  const auto* token = answer.is_object() ? answer.as_object().if_contains("token") : nullptr;
  if (token == nullptr || !token->is_string()) {
    co_return fail("dev autologin: response has no token");
  }
  std::string text(token->as_string());
  co_return Session{std::move(text), user_of(answer, nullptr)};
}

// Asks the service to revoke a token the terminal is forgetting, so that a copy of it cannot be
// used on. The sign-out goes on at once: the answer, or its absence, changes nothing here.
void revoke_token(const net::HttpClient& http, const std::string& api_origin,
                  const std::string& token) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = api_origin + "/logout";
  request.headers = {{"Authorization", "Bearer " + token}};
  http.request(std::move(request), [](net::NetResult<net::HttpResponse> answer) {
    if (!answer) {
      log::warn("sign-in", "the service was not told of the sign-out: " + answer.error());
    } else if (answer->status < 200 || answer->status > 299) {
      log::warn("sign-in", "the service refused the sign-out: " + http_status_text(answer->status));
    }
  });
}

}  // namespace

void write_json(json::Writer& w, const Session& s) {
  w.begin_object();
  json::field(w, "token", s.token);
  json::field(w, "user", s.user);
  w.end_object();
}

void write_json(json::Writer& w, const AuthChangedEvent& e) {
  w.begin_object();
  json::field(w, "ok", e.ok);
  json::field_if_present(w, "session", e.session);
  json::field_if_present(w, "error", e.error);
  json::field_if_present(w, "notice", e.notice);
  w.end_object();
}

std::string signed_in_notice(const boost::json::value& user) {
  std::string account;
  if (const auto* record = user.if_object()) {
    for (const char* name : {"id", "nickname", "login"}) {
      const auto* value = record->if_contains(name);
      if (value != nullptr && value->is_string() && !value->as_string().empty()) {
        account = std::string(value->as_string());
      }
    }
  }
  return account.empty() ? std::string("Signed in") : "Signed in as " + account;
}

Result<std::string> checked_api_origin(std::string_view text) {
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return fail(fmt::format("HALVERN_API_ORIGIN `{}` is not an absolute URL", text));
  const auto& url = *parsed;
  // Boost.URL 1.81 reads "http://127.0.0.1.example.com" as the address 127.0.0.1 followed by the
  // path ".example.com": a path must begin with "/" to be one.
  const auto path = url.encoded_path();
  if (url.has_userinfo() || url.has_query() || url.has_fragment() || url.encoded_host().empty() ||
      (!path.empty() && !path.starts_with('/'))) {
    return fail(fmt::format(
        "HALVERN_API_ORIGIN `{}` must be an origin, optionally with a path, and nothing else",
        text));
  }
  if (url.scheme() == "http") {
    if (!net::is_loopback_host(url.encoded_host())) {
      return fail(fmt::format(
          "HALVERN_API_ORIGIN `{}`: plain http is allowed only on a loopback host", text));
    }
  } else if (url.scheme() != "https") {
    return fail(fmt::format("HALVERN_API_ORIGIN `{}`: the scheme must be https", text));
  }
  std::string origin(text);
  while (origin.ends_with('/')) origin.pop_back();
  return origin;
}

SignInSettings sign_in_settings_from_environment() {
  SignInSettings settings;
  auto endpoints = load_endpoints();
  if (endpoints) {
    settings.site_origin = endpoints->origin(endpoint::service_site);
    settings.api_origin = endpoints->origin(endpoint::service_api);
  } else {
    settings.api_origin = fail(endpoints.error());
  }
  if (const char* given = std::getenv("HALVERN_API_ORIGIN"); given != nullptr && *given != '\0') {
    settings.api_origin = checked_api_origin(given);
  }
  if (const char* given = std::getenv("HALVERN_DEV_AUTOLOGIN"); given != nullptr) {
    const std::string_view text(given);
    if (json::valid_utf8(text) == text) settings.dev_credential = std::string(text);
  }
  return settings;
}

// One browser sign-in's listener and what it has seen. Everything here is touched on its strand
// only; cancel() may come from any thread.
struct Waiting : std::enable_shared_from_this<Waiting> {
  explicit Waiting(asio::io_context& io) : strand(asio::make_strand(io)), acceptor(strand) {}

  asio::strand<asio::io_context::executor_type> strand;
  tcp::acceptor acceptor;
  std::string state;
  // The sign-in page with the callback and the state, handed out once by the start page.
  std::string sign_in_page;
  bool started = false;
  std::vector<std::shared_ptr<tcp::socket>> connections;
  // The first word on how the wait ended: the token, or why there is none.
  std::optional<Result<std::string>> outcome;
  bool cancelled = false;
  asio::cancellation_signal stop_timer;

  void finish(Result<std::string> result) {
    if (outcome) return;
    outcome = std::move(result);
    boost::system::error_code ignored;
    acceptor.close(ignored);
  }

  void forget(const std::shared_ptr<tcp::socket>& socket) { std::erase(connections, socket); }

  void cancel() {
    asio::post(strand, [self = shared_from_this()] {
      self->cancelled = true;
      self->finish(fail("cancelled"));
    });
  }
};

struct SignIn::Core {
  Core(SecretStore& s, Clock& c, SignInSettings settings)
      : store(s), clock(c), settings(std::move(settings)) {}

  SecretStore& store;
  Clock& clock;
  const SignInSettings settings;

  // A sign-in may touch the token entry and announce only while its generation is current:
  // sign_out and a newer sign-in move it on, so a late callback cannot undo either.
  std::mutex mutex;
  std::uint64_t generation = 0;
  std::shared_ptr<Waiting> waiting;
  // The session token while the keyring cannot keep it: the session then lasts for this run, so
  // market data and charts stay usable without a keyring (trading stays behind the lock's gate).
  std::optional<std::string> held_token;

  // Keeps a new token in the keyring, or in held_token when the keyring refuses it: then the
  // keyring's reason. The caller holds the mutex.
  std::optional<std::string> keep_token(const std::string& token) {
    if (auto saved = store.write(kKeyringService, kSessionUser, token); !saved) {
      held_token = token;
      return saved.error();
    }
    held_token.reset();
    return std::nullopt;
  }
  // Forgets the token wherever it is kept; the caller holds the mutex.
  void drop_token() {
    held_token.reset();
    (void)store.remove(kKeyringService, kSessionUser);
  }
  // The token of this session: the one held for this run (newer than anything the keyring may
  // still hold, since the keyring refused it), else the keyring's.
  std::optional<std::string> current_token() {
    {
      std::lock_guard lock(mutex);
      if (held_token) return held_token;
    }
    auto stored = store.read(kKeyringService, kSessionUser);
    if (stored && stored->has_value()) return std::move(*stored);
    return std::nullopt;
  }

  // Runs `step` and returns true only while `mine` is the current sign-in; the step runs under
  // the mutex, so a sign-out waits for it and comes after it.
  template <class Step>
  bool while_current(std::uint64_t mine, Step step) {
    std::lock_guard lock(mutex);
    if (generation != mine) return false;
    step();
    return true;
  }
};

namespace {

// Whether the connecting socket belongs to the user the terminal runs as. Where the system cannot
// tell, every local connection is taken as it was before; one refused is logged with its owner.
bool from_this_user(const tcp::socket& socket) {
  if constexpr (!net::kPeerOwnerKnown) return true;
  boost::system::error_code ec;
  const auto ours = socket.local_endpoint(ec);
  const auto peer = ec ? tcp::endpoint{} : socket.remote_endpoint(ec);
  const auto check = ec ? net::PeerCheck{}
                        : net::check_loopback_peer(net::socket_end(ours), net::socket_end(peer));
  if (check.owner == net::PeerOwner::same_user) return true;
  log::warn("sign-in",
            check.uid ? fmt::format("refused a connection of another user (uid {}) to the sign-in "
                                    "listener",
                                    *check.uid)
                      : std::string("refused a connection to the sign-in listener whose owner "
                                    "could not be found"));
  return false;
}

// Reads one request on a callback connection and answers it. Only the sign-in's own callback
// ends the wait; anything else is refused and the listener keeps waiting.
asio::awaitable<void> answer_connection(std::shared_ptr<Waiting> w,
                                        std::shared_ptr<tcp::socket> socket) {
  const auto line = co_await read_callback_request(*socket);
  boost::system::error_code ec;
  if (!line || w->outcome) {
    w->forget(socket);
    socket->close(ec);
    co_return;
  }
  auto judged = judge_callback(*line, w->state);
  std::string reply(refused_reply());
  if (!from_this_user(*socket)) {
    // Another local user may read the start address from the browser's command line and race
    // the browser to it: neither the start page nor the callback is theirs to use.
    reply = forbidden_reply();
  } else if (request_path(*line) == kStartPath) {
    w->forget(socket);
    if (!w->started) {
      w->started = true;
      reply = start_reply(w->sign_in_page);
    } else {
      // Someone else asked for the page too, and may have read the state from it: whoever
      // was first, this sign-in can no longer be trusted to be the trader's.
      w->finish(fail(std::string(kStartedTwice)));
    }
  } else if (judged.verdict != CallbackVerdict::foreign) {
    // Kept out of the closing sweep so that the browser still gets its page.
    w->forget(socket);
    if (judged.verdict == CallbackVerdict::signed_in) {
      reply = signed_in_reply();
      w->finish(std::move(judged.token));
    } else {
      w->finish(fail(std::string(kSignInNotCompleted)));
    }
  }
  co_await asio::async_write(*socket, asio::buffer(reply.data(), reply.size()),
                             asio::redirect_error(asio::use_awaitable, ec));
  socket->shutdown(tcp::socket::shutdown_both, ec);
  socket->close(ec);
  w->forget(socket);
}

asio::awaitable<void> time_limit(Clock& clock, Clock::SteadyTime deadline,
                                 std::shared_ptr<Waiting> w) {
  const bool reached = co_await net::sleep_until(clock, deadline);
  if (reached) w->finish(fail(std::string(kSignInTimedOut)));
}

// Opens the listener and the browser and waits for the callback: the token or why there is
// none; nothing when the sign-in was cancelled.
asio::awaitable<std::optional<Result<std::string>>> wait_for_browser(SignIn::Core& core,
                                                                     std::shared_ptr<Waiting> w,
                                                                     const BrowserOpener& open) {
  using Outcome = std::optional<Result<std::string>>;
  const auto deadline = core.clock.steady() + kSignInLimit;
  boost::system::error_code ec;
  w->acceptor.open(tcp::v4(), ec);
  if (!ec) w->acceptor.bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0), ec);
  if (!ec) w->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    co_return Outcome{
        fail(fmt::format("could not open a local port for sign-in: {}", ec.message()))};
  }
  const auto local = w->acceptor.local_endpoint(ec);
  if (ec) co_return Outcome{fail(ec.message())};
  auto state = random_state();
  if (!state) co_return Outcome{fail(state.error())};
  w->state = std::move(*state);

  // The callback address and the state travel only in the start page's redirect: neither is
  // logged, nor put on the browser's command line.
  w->sign_in_page =
      fmt::format("{}/login?desktop=1&callback={}&state={}", core.settings.site_origin,
                  escape_redirect_url(callback_address(local.port())), w->state);
  if (auto opened = open(start_address(local.port())); !opened) {
    w->acceptor.close(ec);
    co_return Outcome{fail(fmt::format("could not open the browser: {}", opened.error()))};
  }

  asio::co_spawn(w->strand, time_limit(core.clock, deadline, w),
                 asio::bind_cancellation_slot(w->stop_timer.slot(), asio::detached));
  while (!w->outcome) {
    auto socket = std::make_shared<tcp::socket>(w->strand);
    co_await w->acceptor.async_accept(*socket, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      w->finish(fail(ec.message()));  // no change when the wait ended already
      break;
    }
    w->connections.push_back(socket);
    asio::co_spawn(w->strand, answer_connection(w, socket), asio::detached);
  }
  w->stop_timer.emit(asio::cancellation_type::terminal);
  for (const auto& socket : w->connections) socket->close(ec);
  w->connections.clear();
  if (w->cancelled) co_return Outcome{};
  co_return std::move(w->outcome);
}

asio::awaitable<void> run_sign_in(std::shared_ptr<SignIn::Core> core, std::shared_ptr<Waiting> w,
                                  std::uint64_t mine, net::HttpClient http, BrowserOpener open,
                                  AuthAnnouncer announce) {
  const auto finish = [&](AuthChangedEvent event) {
    core->while_current(mine, [&] {
      core->waiting.reset();
      announce(event);
    });
  };
  const auto failed = [](std::string error) {
    return AuthChangedEvent{false, std::nullopt, std::move(error)};
  };
  if (!core->settings.api_origin) {
    finish(failed(core->settings.api_origin.error()));
    co_return;
  }
  const std::string& api_origin = *core->settings.api_origin;

  auto waited = co_await wait_for_browser(*core, w, open);
  if (!waited) co_return;  // a sign-out or a newer sign-in took over
  if (!*waited) {
    finish(failed(waited->error()));
    co_return;
  }
  const std::string token = std::move(**waited);

  std::optional<std::string> save_error;
  const bool current = core->while_current(mine, [&] { save_error = core->keep_token(token); });
  if (!current) co_return;

  auto me = co_await fetch_me(http, api_origin, token);
  core->while_current(mine, [&] {
    core->waiting.reset();
    if (me && me->has_value()) {
      auto notice = signed_in_notice((*me)->user);
      if (save_error) notice += " for this run only: " + keyring_unavailable(*save_error);
      announce(AuthChangedEvent{true, std::move(**me), std::nullopt, std::move(notice)});
      return;
    }
    core->drop_token();
    announce(failed(me ? std::string(kRejected)
                       : fmt::format("could not confirm the session: {}", me.error())));
  });
}

}  // namespace

SignIn::SignIn(SecretStore& store, Clock& clock, SignInSettings settings)
    : core_(std::make_shared<Core>(store, clock, std::move(settings))) {}

SignIn::~SignIn() {
  std::lock_guard lock(core_->mutex);
  ++core_->generation;
  if (core_->waiting) core_->waiting->cancel();
  core_->waiting.reset();
}

asio::awaitable<Result<std::optional<Session>>> SignIn::session(net::HttpClient http) {
  const auto core = core_;
  if (const auto token = core->current_token()) {
    if (!core->settings.api_origin) co_return fail(core->settings.api_origin.error());
    auto me = co_await fetch_me(http, *core->settings.api_origin, *token);
    if (!me) co_return fail(me.error());
    if (me->has_value()) co_return std::move(*me);
    std::lock_guard lock(core->mutex);
    core->drop_token();
  }
  if (!core->settings.dev_credential) co_return std::optional<Session>{};
  if (!core->settings.api_origin) co_return fail(core->settings.api_origin.error());
  auto session =
      co_await dev_sign_in(http, *core->settings.api_origin, *core->settings.dev_credential);
  if (!session) co_return fail(session.error());
  {
    std::lock_guard lock(core->mutex);
    (void)core->keep_token(session->token);
  }
  co_return std::optional<Session>{std::move(*session)};
}

void SignIn::start(asio::io_context& io, net::HttpClient http, BrowserOpener open,
                   AuthAnnouncer announce) {
  auto w = std::make_shared<Waiting>(io);
  std::uint64_t mine = 0;
  {
    std::lock_guard lock(core_->mutex);
    mine = ++core_->generation;
    if (core_->waiting) core_->waiting->cancel();
    core_->waiting = w;
  }
  asio::co_spawn(w->strand,
                 run_sign_in(core_, w, mine, std::move(http), std::move(open), std::move(announce)),
                 asio::detached);
}

void SignIn::sign_out(std::optional<net::HttpClient> http) {
  {
    std::lock_guard lock(core_->mutex);
    ++core_->generation;
    if (core_->waiting) core_->waiting->cancel();
    core_->waiting.reset();
  }
  const auto token = core_->current_token();
  if (http && core_->settings.api_origin && token) {
    revoke_token(*http, *core_->settings.api_origin, *token);
  }
  std::lock_guard lock(core_->mutex);
  core_->drop_token();
}

std::optional<std::string> SignIn::stored_token() const { return core_->current_token(); }

const std::string& SignIn::site_origin() const { return core_->settings.site_origin; }

SignIn& sign_in() {
  // Never destroyed: a sign-in still waiting at exit holds a socket of the runtime, which is
  // gone by then.
  static SignIn& instance =
      *new SignIn(system_secret_store(), system_clock(), sign_in_settings_from_environment());
  return instance;
}

}  // namespace ht::auth
