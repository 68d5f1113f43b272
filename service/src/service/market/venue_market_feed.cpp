#include "service/market/venue_market_feed.h"

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>

#include "exchange/specs.h"
#include "exchange/venue_http.h"
#include "feed/venue_feed.h"
#include "net/await.h"
#include "net/clock.h"
#include "net/coroutine_warnings.h"
#include "net/http_client.h"
#include "net/ws_client.h"
#include "service/market/feed_follows.h"
#include "service/market/socket_watch.h"

namespace ht::service {
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr auto kVenueReconnect = 3s;
// Each venue closes a public socket that stays quiet: OKX after 30 s, Bitget after 2 min, Bybit
// asks for a ping every 20 s. One every 20 s keeps all three open.
constexpr int kPingTicks = 20;
// A socket that brings nothing (not even the answer to a ping) for 30 s is dead: a new one is
// opened.
constexpr int kSilentTicks = 30;
// OKX's REST order book is asked for at most once a second.
constexpr auto kRestRetry = 1s;

// One watched symbol: its book and the socket that feeds it, closed from outside when the
// symbol is no longer wanted.
struct VenueFollow {
  std::atomic<bool> stopped{false};
  std::mutex socket_mutex;
  std::optional<net::WsConnection> socket;
  std::shared_ptr<SharedBook> book = std::make_shared<SharedBook>();
  // Whether the book is live on the current connection: from its snapshot (or, on OKX, its
  // REST book bridged to the stream) until a continuity fault drops it.
  bool has_snapshot = false;  // under book->mutex
  // The venue's continuity checks of the book, afresh on each connection.
  std::optional<VenueBookSync> sync;  // under book->mutex
};

void end_follow(VenueFollow& f) {
  f.stopped = true;
  std::lock_guard lock(f.socket_mutex);
  if (f.socket) f.socket->close();
}

}  // namespace

struct VenueMarketFeed::State : std::enable_shared_from_this<VenueMarketFeed::State> {
  State(asio::io_context& io, Clock& clock, EndpointTable endpoints, std::string venue,
        std::unique_ptr<VenueFeed> adapter, net::HttpClient http, net::WsClient ws)
      : io(io),
        clock(clock),
        endpoints(std::move(endpoints)),
        venue(std::move(venue)),
        adapter(std::move(adapter)),
        http(std::move(http)),
        ws(std::move(ws)) {}

  asio::io_context& io;
  Clock& clock;
  const EndpointTable endpoints;
  const std::string venue;
  const std::unique_ptr<VenueFeed> adapter;
  net::HttpClient http;
  net::WsClient ws;

  ListenerList<OnPrint> print_listeners;

  mutable std::mutex mutex;
  SymbolFollows<VenueFollow> follows;
  bool stopped = false;

  void print(const std::string& symbol, const MarketPrint& p) { print_listeners.call(symbol, p); }

  // One text frame; the step its book message made, when it was one.
  std::optional<BookStep> frame(const std::string& symbol, VenueFollow& f, double contract_value,
                                std::string_view text) {
    if (auto update = adapter->parse_book(text)) {
      std::lock_guard lock(f.book->mutex);
      const BookStep step = f.sync->on_message(*update, f.book->book);
      f.has_snapshot = f.sync->live();
      return step;
    }
    for (const VenueTrade& trade : adapter->parse_trade(text)) {
      const double qty = trade.qty * contract_value;
      if (!(trade.price > 0) || !(qty > 0) || !std::isfinite(trade.price * qty)) continue;
      print(symbol, MarketPrint{trade.price, qty, !trade.buyer_maker,
                                trade.ts > 0 ? trade.ts : clock.wall_ms()});
    }
    return std::nullopt;
  }

  // OKX: the REST book the buffered updates are bridged to, asked again at once while the bridge
  // wants another. A book that cannot be read is left to a later try; the trades go on.
  asio::awaitable<void> rest_book(const std::string& symbol, VenueFollow& f) {
    const auto* okx = dynamic_cast<const OkxFeed*>(adapter.get());
    if (okx == nullptr) co_return;
    for (int attempt = 0; attempt < 5; ++attempt) {
      net::HttpRequest request;
      request.url = okx->rest_book_url(endpoints, symbol);
      const auto reply = co_await net::fetch(http, std::move(request));
      auto book = reply.ok() ? okx->parse_rest_book(reply->body) : std::nullopt;
      std::lock_guard lock(f.book->mutex);
      if (!book) {
        f.sync->rest_failed();
        co_return;
      }
      f.sync->on_rest_snapshot(*book, f.book->book);
      f.has_snapshot = f.sync->live();
      if (!f.sync->take_rest_request()) co_return;
    }
  }

  // The base units of one contract where the venue counts contracts; 1 elsewhere. Nothing when
  // the instrument could not be read: sizes in contracts would be recorded as base units.
  asio::awaitable<std::optional<double>> contract_value(const std::string& symbol) {
    if (!adapter->sizes_in_contracts()) co_return 1.0;
    // Arguments built apart from the suspension: GCC 12 mishandles temporaries that share a
    // full expression with one.
    VenueHttp venue_http{http, &clock};
    auto origins = spec_origins(endpoints);
    auto spec = co_await fetch_instrument_spec(std::move(venue_http), std::move(origins), venue,
                                               symbol, false);
    if (!spec) co_return std::nullopt;
    const double value = spec->contract_value.value_or(1);
    co_return value > 0 && std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
  }

  // Coroutines own their state: a feed dropped while they wait leaves them something to end on.
  static asio::awaitable<void> follow(std::shared_ptr<State> self, std::string symbol,
                                      std::shared_ptr<VenueFollow> f) {
    while (!f->stopped) {
      const auto value = co_await self->contract_value(symbol);
      if (value && !f->stopped) co_await self->serve(symbol, f, *value);
      if (f->stopped) break;
      co_await net::sleep_for(self->clock, kVenueReconnect);
    }
  }

  asio::awaitable<void> serve(const std::string& symbol, std::shared_ptr<VenueFollow> f,
                              double contract_value) {
    auto socket = co_await net::ws_connect(ws, adapter->ws_url(endpoints, symbol));
    if (!socket || f->stopped) co_return;
    {
      std::lock_guard lock(f->socket_mutex);
      f->socket = *socket;
    }
    {
      std::lock_guard lock(f->book->mutex);
      f->book->book = LocalBook();
      f->has_snapshot = false;
      f->sync.emplace(adapter->book_rule(), contract_value, adapter->book_depth());
    }
    auto live = std::make_shared<SocketLiveness>();
    const auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(executor,
                   watch_socket(clock, *socket, live,
                                SocketWatchRule{adapter->ping_text(), kPingTicks, kSilentTicks}),
                   asio::detached);
    Clock::SteadyTime rest_retry_at{};
    bool subscribed = true;
    for (auto& text : adapter->subscribe_messages(symbol)) {
      const auto sent = co_await net::ws_send(*socket, std::move(text));
      if (!sent.ok()) {
        subscribed = false;
        break;
      }
    }
    while (subscribed && !f->stopped) {
      auto message = co_await net::ws_read(*socket);
      if (!message || !*message) break;
      ++live->frames;
      if ((*message)->binary) continue;
      const auto step = frame(symbol, *f, contract_value, (*message)->data);
      if (step == BookStep::fault) {
        // The book was dropped: Bybit and Bitget push a fresh one to a new subscription.
        for (auto& text : adapter->resubscribe_messages(symbol)) {
          (void)co_await net::ws_send(*socket, std::move(text));
        }
      }
      bool wants_rest = false;
      if (clock.steady() >= rest_retry_at) {
        std::lock_guard lock(f->book->mutex);
        wants_rest = f->sync->take_rest_request();
      }
      if (wants_rest) {
        co_await rest_book(symbol, *f);
        rest_retry_at = clock.steady() + kRestRetry;
      }
    }
    live->open = false;
    {
      std::lock_guard lock(f->socket_mutex);
      f->socket.reset();
    }
    std::lock_guard lock(f->book->mutex);
    f->book->book = LocalBook();
    f->has_snapshot = false;
  }
};

Result<std::shared_ptr<VenueMarketFeed>> VenueMarketFeed::make(asio::io_context& io, Clock& clock,
                                                               const EndpointTable& endpoints,
                                                               std::string_view venue) {
  auto adapter = is_supported_venue(venue);
  if (!adapter) return fail("venue must be okx, bybit or bitget");
  net::HttpClientOptions http_options;
  http_options.connect_timeout = 5s;
  auto http = net::HttpClient::make(io, http_options);
  if (!http) return fail(http.error());
  auto ws = net::WsClient::make(io);
  if (!ws) return fail(ws.error());
  return std::shared_ptr<VenueMarketFeed>(new VenueMarketFeed(
      std::make_shared<State>(io, clock, endpoints, std::string(venue), std::move(adapter),
                              std::move(*http), std::move(*ws))));
}

VenueMarketFeed::~VenueMarketFeed() { stop(); }

void VenueMarketFeed::add_print_listener(OnPrint listener) {
  state_->print_listeners.add(std::move(listener));
}

void VenueMarketFeed::watch(const std::string& watcher, const std::vector<std::string>& symbols) {
  std::lock_guard lock(state_->mutex);
  if (state_->stopped) return;
  state_->follows.want(
      watcher, symbols,
      [&](const std::string& symbol) {
        auto f = std::make_shared<VenueFollow>();
        asio::co_spawn(asio::make_strand(state_->io), State::follow(state_, symbol, f),
                       asio::detached);
        return f;
      },
      [](VenueFollow& f) { end_follow(f); });
}

void VenueMarketFeed::stop() {
  std::lock_guard lock(state_->mutex);
  state_->stopped = true;
  state_->follows.clear([](VenueFollow& f) { end_follow(f); });
}

bool VenueMarketFeed::read_book(const std::string& symbol,
                                const std::function<void(const LocalBook&)>& read) const {
  std::shared_ptr<VenueFollow> f;
  {
    std::lock_guard lock(state_->mutex);
    f = state_->follows.find(symbol);
  }
  if (!f) return false;
  std::lock_guard lock(f->book->mutex);
  if (!f->has_snapshot) return false;
  read(f->book->book);
  return true;
}

const std::string& VenueMarketFeed::venue() const { return state_->venue; }

std::string VenueMarketFeed::rest_origin() const {
  const auto origins = spec_origins(state_->endpoints);
  if (state_->venue == "okx") return origins.okx;
  if (state_->venue == "bybit") return origins.bybit;
  return origins.bitget;
}

}  // namespace ht::service
