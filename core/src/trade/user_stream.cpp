#include "trade/user_stream.h"

#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>
#include <boost/json/parse.hpp>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <variant>

#include "app/app_handle.h"
#include "app/diagnostic_line.h"
#include "app/runtime.h"
#include "exchange/venue_errors.h"
#include "net/await.h"
#include "net/coroutine_warnings.h"
#include "net/inbox.h"
#include "net/url_parts.h"
#include "trade/account_followups.h"
#include "trade/account_reconcile.h"
#include "trade/account_records.h"

namespace ht {
namespace {

struct Watched {
  std::mutex mutex;
  std::set<std::string> symbols;
};

Watched& watched() {
  static Watched w;
  return w;
}

}  // namespace

void watch_symbol(const std::string& symbol) {
  std::lock_guard lock(watched().mutex);
  watched().symbols.insert(symbol);
}

std::vector<std::string> watched_symbols_snapshot() {
  std::lock_guard lock(watched().mutex);
  return {watched().symbols.begin(), watched().symbols.end()};
}

void watch_position(AppHandle& app, const std::string& symbol) {
  watch_symbol(symbol);
  auto trade = app.states().find<TradeState>();
  if (!trade) return;
  auto credentials = binance_credentials(*trade);
  auto http = trade_venue_http(*trade);
  if (!credentials || !http) return;
  // The task keeps the trade state alive for as long as it runs.
  spawn_trade_task(
      app,
      [](AppHandle& app, std::shared_ptr<TradeState> trade, VenueHttp http,
         VenueCredentials credentials, std::string symbol) -> boost::asio::awaitable<void> {
        co_await reconcile_task(app, *trade, std::move(http), std::move(credentials),
                                std::move(symbol));
      }(app, trade, *http, *credentials, symbol));
}

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kKeepAliveEvery = 1800s;
constexpr std::chrono::milliseconds kReconcileEvery = 7s;
constexpr std::chrono::milliseconds kRetryAfter = 3s;
constexpr const char* kVenue = "binance";
constexpr const char* kListenKeyPath = "/fapi/v1/listenKey";
constexpr const char* kAccountEvents = "ORDER_TRADE_UPDATE/ACCOUNT_UPDATE/ALGO_UPDATE";
// What stands in an error text where the listen key was.
constexpr std::string_view kHiddenKey = "<listenKey>";

// What wakes the stream task: the stop signal and the websocket's answers, so that every wait of
// the task can end on the stop signal.
struct StopChanged {};
struct Connected {
  net::NetResult<net::WsConnection> result;
};
struct FrameArrived {
  net::NetResult<std::optional<net::WsMessage>> result;
};
struct StreamEvent {
  std::uint64_t connection = 0;  // the connection it belongs to; 0 for the stop signal
  std::variant<StopChanged, Connected, FrameArrived> what;
};
using Inbox = net::Inbox<StreamEvent>;

// How a connection ended: by the stop signal, or with the error text the task logs and records.
struct Ended {
  bool stopped = false;
  std::string error;
};

Ended stopped() { return Ended{true, {}}; }
Ended failed(std::string error) { return Ended{false, std::move(error)}; }

bool on_testnet(const VenueCredentials& credentials) {
  return credentials.rest_base.find("testnet") != std::string::npos;
}

// True once the signal reads true or its sending side has been released.
bool stop_requested(const std::weak_ptr<StopSignal>& stop) {
  auto signal = stop.lock();
  return !signal || signal->value();
}

void hide(std::string& text, std::string_view secret) {
  if (secret.empty()) return;
  for (auto at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + kHiddenKey.size())) {
    text.replace(at, secret.size(), kHiddenKey);
  }
}

// A websocket error text without the listen key. The client never quotes the address it
// connects to, but the key grants reading the account's stream, so no text may carry it,
// whatever a lower layer puts in.
std::string without_key(std::string text, const std::string& key) {
  hide(text, key);
  hide(text, net::percent_encode(key));
  return text;
}

net::HttpRequest listen_key_request(const UserStreamInputs& in, const char* method) {
  net::HttpRequest request;
  request.method = method;
  request.url = in.credentials.rest_base + kListenKeyPath;
  request.headers.emplace_back("X-MBX-APIKEY", in.credentials.api_key);
  request.timeout = in.http.timeout;
  return request;
}

// A listen key for this connection: no parameters, no signature, the body read as JSON
// whatever the status, so a refused API key shows as "no listenKey in response".
asio::awaitable<Result<std::string>> new_listen_key(const UserStreamInputs& in) {
  auto request = listen_key_request(in, "POST");
  auto reply = co_await net::fetch(in.http.client, std::move(request));
  if (!reply) co_return fail(network_error_text(reply.failure()));
  boost::system::error_code ec;
  const boost::json::value body = boost::json::parse(reply->body, ec);
  if (ec) co_return fail(network_error_text({net::Failure::other, {}}));
  const auto* object = body.if_object();
  const auto* key = object != nullptr ? object->if_contains("listenKey") : nullptr;
  if (key == nullptr || !key->is_string()) co_return fail("no listenKey in response");
  co_return std::string(key->get_string());
}

// Extends the account's listen key; the text that ends the connection when that fails.
asio::awaitable<std::optional<std::string>> keep_alive(const UserStreamInputs& in) {
  auto request = listen_key_request(in, "PUT");
  auto reply = co_await net::fetch(in.http.client, std::move(request));
  if (!reply) co_return "listenKey keepalive failed: " + network_error_text(reply.failure());
  if (reply->status < 200 || reply->status > 299) {
    co_return "listenKey keepalive failed: " + http_status_text(reply->status);
  }
  co_return std::nullopt;
}

// The connect-time reconciles. Waiting brackets come first: an entry that filled while nobody
// watched gets its stop loss, and one written ahead of an entry whose send a crash cut short is
// resolved, before anything else is re-read; then every open position without protection is
// announced.
asio::awaitable<void> reconcile_at_connect(AppHandle& app, const UserStreamInputs& in) {
  if (in.trade) {
    co_await reconcile_plain_brackets(app, *in.trade, in.http, in.credentials);
    co_await reconcile_bare_positions(app, *in.trade, in.http, in.credentials);
  }
  if (in.trade) co_await reconcile_algo_orders(app, *in.trade, in.http, in.credentials, in.symbol);
  co_await reconcile_open_orders(app, in.http, in.credentials);
  if (in.trade) co_await reconcile_realized_loss(*in.trade, in.http, in.credentials);
  co_await reconcile_balance(app, in.http, in.credentials);
}

// One pass of the 7-second reconcile, each step awaited before the next.
asio::awaitable<void> reconcile_pass(AppHandle& app, const UserStreamInputs& in) {
  if (in.trade) {
    co_await reconcile_plain_brackets(app, *in.trade, in.http, in.credentials);
    co_await reconcile_bare_positions(app, *in.trade, in.http, in.credentials);
  }
  for (const auto& symbol : watched_symbols_snapshot()) {
    if (!in.trade) continue;
    co_await reconcile_positions(app, *in.trade, in.http, in.credentials, symbol);
    co_await reconcile_algo_orders(app, *in.trade, in.http, in.credentials, symbol);
  }
  co_await reconcile_open_orders(app, in.http, in.credentials);
  if (in.trade) co_await reconcile_realized_loss(*in.trade, in.http, in.credentials);
  co_await reconcile_balance(app, in.http, in.credentials);
}

// One connection, from its listen key to its end. The key, the socket and the timers are its
// own and go with it; the key is never deleted at the venue.
class Connection {
 public:
  Connection(AppHandle& app, const UserStreamInputs& in, std::shared_ptr<Inbox> inbox,
             std::uint64_t id, Clock& clock, bool testnet)
      : app_(app), in_(in), inbox_(std::move(inbox)), id_(id), clock_(clock), testnet_(testnet) {}

  asio::awaitable<Ended> run() {
    watch_symbol(in_.symbol);
    auto key = co_await new_listen_key(in_);
    if (!key) co_return failed(key.error());
    key_ = std::move(*key);
    auto refused = co_await connect();
    if (refused) co_return *refused;
    set_exchange_link(app_, ExchangeLink{kVenue, "connected", testnet_, ""});
    // The keep-alive's first tick is taken at once; the reconcile's is due at once.
    const auto opened = clock_.steady();
    next_keep_alive_ = opened + kKeepAliveEvery;
    next_reconcile_ = opened;
    read_next();
    co_await reconcile_at_connect(app_, in_);
    co_return co_await serve();
  }

 private:
  // Opens the socket; the websocket client bounds the attempt with its own time-out.
  asio::awaitable<std::optional<Ended>> connect() {
    in_.ws.connect(user_stream_url(in_.origins, testnet_, key_), {},
                   [inbox = inbox_, id = id_](net::NetResult<net::WsConnection> r) {
                     inbox->push(StreamEvent{id, Connected{std::move(r)}});
                   });
    while (true) {
      auto event = co_await inbox_->next(Clock::SteadyTime::max());
      if (!event) continue;
      if (std::holds_alternative<StopChanged>(event->what)) {
        if (stop_requested(in_.stop)) co_return stopped();
        continue;
      }
      if (event->connection != id_) continue;
      if (auto* connected = std::get_if<Connected>(&event->what)) {
        if (!connected->result.ok()) {
          co_return failed("user-stream connect: " + without_key(connected->result.error(), key_));
        }
        socket_.emplace(std::move(*connected->result));
        co_return std::nullopt;
      }
    }
  }

  void read_next() {
    socket_->read([inbox = inbox_, id = id_](net::NetResult<std::optional<net::WsMessage>> r) {
      inbox->push(StreamEvent{id, FrameArrived{std::move(r)}});
    });
  }

  // Each pass runs one ready branch among the next event (a frame or the stop signal), the
  // keep-alive tick and the reconcile tick, starting the search at a different branch every pass
  // so that none starves the others. Late ticks are caught up one after another, not skipped.
  // While a branch runs nothing else is read: frames wait in the socket.
  asio::awaitable<Ended> serve() {
    std::optional<StreamEvent> held;
    unsigned turn = 0;
    while (true) {
      if (!held) held = inbox_->try_pop();
      const auto now = clock_.steady();
      // One bit per branch, in the order event, keep-alive, reconcile.
      const unsigned ready = (held ? 1u : 0u) | (now >= next_keep_alive_ ? 2u : 0u) |
                             (now >= next_reconcile_ ? 4u : 0u);
      if (ready == 0) {
        const auto deadline = std::min(next_keep_alive_, next_reconcile_);
        held = co_await inbox_->next(deadline);
        continue;
      }
      unsigned pick = turn % 3;
      while ((ready & (1u << pick)) == 0) pick = (pick + 1) % 3;
      ++turn;
      if (pick == 0) {
        StreamEvent event = std::move(*held);
        held.reset();
        auto ended = co_await on_event(event);
        if (ended) co_return *ended;
      } else if (pick == 1) {
        next_keep_alive_ += kKeepAliveEvery;
        auto failure = co_await keep_alive(in_);
        if (failure) co_return failed(std::move(*failure));
      } else {
        next_reconcile_ += kReconcileEvery;
        co_await reconcile_pass(app_, in_);
      }
    }
  }

  asio::awaitable<std::optional<Ended>> on_event(StreamEvent& event) {
    if (std::holds_alternative<StopChanged>(event.what)) {
      if (stop_requested(in_.stop)) co_return stopped();
      co_return std::nullopt;
    }
    // Answers that belong to an earlier connection are left behind.
    auto* frame = std::get_if<FrameArrived>(&event.what);
    if (event.connection != id_ || frame == nullptr) co_return std::nullopt;
    auto& result = frame->result;
    if (!result.ok())
      co_return failed("user-stream ws error: " + without_key(result.error(), key_));
    if (!result->has_value()) co_return failed("user-stream ws closed");
    net::WsMessage message = std::move(**result);
    if (!message.binary && in_.trade) {
      co_await user_stream_handle_frame(std::move(message.data), app_, *in_.trade, in_.http,
                                        in_.credentials);
    }
    read_next();
    co_return std::nullopt;
  }

  AppHandle& app_;
  const UserStreamInputs& in_;
  std::shared_ptr<Inbox> inbox_;
  const std::uint64_t id_;
  Clock& clock_;
  const bool testnet_;
  std::string key_;
  std::optional<net::WsConnection> socket_;
  Clock::SteadyTime next_keep_alive_{};
  Clock::SteadyTime next_reconcile_{};
};

}  // namespace

std::string user_stream_url(const UserStreamOrigins& origins, bool testnet,
                            std::string_view listen_key) {
  const std::string key = net::percent_encode(listen_key);
  if (testnet) return origins.testnet + "/ws/" + key;
  return origins.live + "/private/ws?listenKey=" + key + "&events=" + kAccountEvents;
}

asio::awaitable<void> user_stream_task(AppHandle& app, UserStreamInputs in) {
  // The trade clock is only watched here, never set.
  Clock& clock = const_cast<Clock&>(*in.http.clock);
  const auto executor = co_await asio::this_coro::executor;
  auto inbox = std::make_shared<Inbox>(executor, clock);
  std::shared_ptr<void> stop_watch;
  if (auto signal = in.stop.lock()) {
    stop_watch = signal->watch([inbox] { inbox->push(StreamEvent{0, StopChanged{}}); });
  }
  const bool testnet = on_testnet(in.credentials);
  std::uint64_t connection = 0;
  while (true) {
    if (stop_requested(in.stop)) co_return;
    Ended ended;
    {
      Connection run(app, in, inbox, ++connection, clock, testnet);
      ended = co_await run.run();
    }
    if (ended.stopped) co_return;
    // The wait is measured from before it is announced, so whoever sees the line or the link
    // and then moves the clock moves it past the wait's start.
    const auto until = clock.steady() + kRetryAfter;
    diagnostic_line(fmt::format("[user_stream] {}, retrying in 3s", ended.error));
    const bool was_connected = exchange_link_map().state_of(kVenue) == "connected";
    set_exchange_link(
        app, ExchangeLink{kVenue, was_connected ? "disconnected" : "failed", testnet, ended.error});
    while (true) {
      auto event = co_await inbox->next(until);
      if (!event) break;
      if (std::holds_alternative<StopChanged>(event->what)) {
        if (stop_requested(in.stop)) co_return;
        break;  // changed but not to a stop: the next attempt starts at once
      }
      // Anything else belongs to the connection that ended.
    }
  }
}

Status start_user_stream(AppHandle& app, TradeState& state, const std::string& symbol) {
  auto credentials = binance_credentials(state);
  if (!credentials) return fail(credentials.error());
  auto http = trade_venue_http(state);
  if (!http) return fail(http.error());
  auto ws = net::WsClient::make(app.runtime().context());
  if (!ws) return fail(ws.error());
  auto signal = std::make_shared<StopSignal>();
  // The old task ends at its next stop check; it is not aborted mid-step.
  auto previous = state.user_stream_stop.with([&](std::shared_ptr<StopSignal>& slot) {
    auto old = std::exchange(slot, signal);
    if (old) old->send(true);
    return old;
  });
  previous.reset();
  UserStreamInputs in{app.states().find<TradeState>(),
                      std::move(*http),
                      std::move(*credentials),
                      symbol,
                      state.stream_origins,
                      std::move(*ws),
                      signal};
  spawn_trade_task(app, user_stream_task(app, std::move(in)));
  return ok_status();
}

}  // namespace ht
