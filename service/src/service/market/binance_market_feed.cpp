/*
 * Keeps a live order book for each watched symbol and passes on trades and forced closes, each
 * from a websocket followed by its own coroutine. `watch` starts a `follow` coroutine per new
 * symbol; it connects, asks `snapshot` for the REST depth and hands each text message to `frame`,
 * which updates the book or calls the print listeners. A lost connection empties the book and the
 * loop connects again. A connection serial ties each snapshot to the stream it was fetched for.
 * The feed's mutex guards what is followed, and each book has a lock of its own.
 */
#include "service/market/binance_market_feed.h"

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/json.hpp>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>

#include "book/number_text.h"
#include "feed/binance_frame.h"
#include "feed/depth_snapshot.h"
#include "feed/feed_network.h"
#include "net/await.h"
#include "net/clock.h"
#include "net/coroutine_warnings.h"
#include "net/http_client.h"
#include "net/ws_client.h"
#include "service/market/feed_follows.h"
#include "service/market/socket_watch.h"

namespace ht::service {
namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;

namespace {

constexpr auto kBinanceReconnect = 3s;
constexpr auto kSnapshotRetry = 1s;
// Diffs kept while a snapshot is awaited; a feed that falls this far behind starts over.
constexpr std::size_t kMaxBuffered = 2'000;
// Events that may pass a loaded snapshot without bridging it (about 2 s of 100 ms diffs).
constexpr std::size_t kSnapshotOverrun = 20;
// A symbol's combined stream (100 ms depth diffs, trades, best bid/offer) that brings no frame
// for 30 s is dead though the socket stays open: a new connection and a fresh snapshot. Binance
// keeps the connection with the websocket protocol's ping, which the client answers, so no
// application ping is sent.
const SocketWatchRule kStreamWatch{"", 0, 30};

// A followed stream's socket, closed from outside when the stream is no longer wanted.
struct Link {
  // Atomic because the coroutine reads it without a lock while `end_link` sets it from another
  // thread.
  std::atomic<bool> stopped{false};
  std::mutex socket_mutex;
  std::optional<net::WsConnection> socket;
};

// The flag is set before the close, so the coroutine whose read then fails sees it and does not
// connect again. If no socket is stored yet, the flag alone ends the follow: the read loop tests
// it right after storing one.
void end_link(Link& link) {
  link.stopped = true;
  std::lock_guard lock(link.socket_mutex);
  if (link.socket) link.socket->close();
}

// One watched symbol: its book and the connection that feeds it.
struct BinanceFollow : Link {
  std::shared_ptr<SharedBook> book;
  // The connection a snapshot is being fetched for (0: none), so that one connection asks once
  // at a time while a new connection never waits on an old one's fetch.
  std::atomic<std::uint64_t> fetching_for{0};
  // Goes up by one when a connection opens and again when it is lost: 1 while the first is up, 2
  // after it, 3 for the next. A live connection therefore has no serial 0, which leaves 0 free to
  // mean "none" in `fetching_for`.
  std::atomic<std::uint64_t> connection{0};  // serial of the current connection
};

// A forced close of the market-wide stream: {"e":"forceOrder","E",.."o":{"s","S","ap","z",
// "p","q","T",..}}, raw or in a combined frame. SELL is a long position closed by the venue.
std::optional<std::pair<std::string, MarketLiquidation>> liquidation_of(std::string_view text) {
  boost::system::error_code ec;
  const auto frame = json::parse(text, ec);
  if (ec || !frame.is_object()) return std::nullopt;
  const auto* data = frame.as_object().if_contains("data");
  // A combined frame wraps the event in "data"; a raw one is the event itself.
  const auto* event = (data ? *data : frame).if_object();
  if (!event) return std::nullopt;
  const auto* e = event->if_contains("e");
  const auto* o = event->if_contains("o");
  if (!e || *e != "forceOrder" || !o || !o->is_object()) return std::nullopt;
  const auto& order = o->as_object();
  const auto text_of = [&order](std::string_view key) -> std::optional<std::string_view> {
    const auto* v = order.if_contains(key);
    if (!v || !v->is_string()) return std::nullopt;
    return std::string_view(v->as_string());
  };
  // A missing or unreadable number becomes 0, which makes the average price "ap" give way to the
  // order price "p", and the filled quantity "z" to "q".
  const auto number = [&text_of](std::string_view key) {
    const auto t = text_of(key);
    return t ? parse_number_text(*t).value_or(0) : 0.0;
  };
  const auto symbol = text_of("s");
  const auto side = text_of("S");
  if (!symbol || !side || (*side != "SELL" && *side != "BUY")) return std::nullopt;
  MarketLiquidation l;
  l.price = number("ap") > 0 ? number("ap") : number("p");
  l.qty = number("z") > 0 ? number("z") : number("q");
  l.longs = *side == "SELL";
  const auto* t = order.if_contains("T");
  // 0 stands for an unknown time; `follow_liquidations` puts the clock's time in its place.
  l.time_ms = t && t->is_int64() ? t->as_int64() : 0;
  // Written as !(x > 0) so that NaN is refused along with zero and negatives. The product is
  // tested too, since two finite numbers can still multiply to infinity.
  if (!(l.price > 0) || !(l.qty > 0) || !std::isfinite(l.price * l.qty)) return std::nullopt;
  return std::pair{std::string(*symbol), l};
}

}  // namespace

struct BinanceMarketFeed::State : std::enable_shared_from_this<BinanceMarketFeed::State> {
  State(asio::io_context& io, Clock& clock, BinanceMarket market, net::HttpClient http,
        net::WsClient ws, std::string rest, std::string liquidations_url)
      : io(io),
        clock(clock),
        market(std::move(market)),
        http(std::move(http)),
        ws(std::move(ws)),
        rest(std::move(rest)),
        liquidations_url(std::move(liquidations_url)) {}

  asio::io_context& io;
  Clock& clock;
  const BinanceMarket market;
  net::HttpClient http;
  net::WsClient ws;
  const std::string rest;
  const std::string liquidations_url;

  ListenerList<OnPrint> print_listeners;

  // Guards `follows`, `liquidations` and `stopped`. Prints go out without it, so a listener may
  // call `watch`, which takes it.
  mutable std::mutex mutex;
  SymbolFollows<BinanceFollow> follows;
  std::shared_ptr<Link> liquidations;
  bool stopped = false;

  void print(const std::string& symbol, const MarketPrint& p) { print_listeners.call(symbol, p); }
  static asio::awaitable<void> follow_liquidations(std::shared_ptr<State> self,
                                                   std::shared_ptr<Link> link,
                                                   OnLiquidation listener);

  // Coroutines own their state: a feed dropped while they wait leaves them something to end on.
  static asio::awaitable<void> follow(std::shared_ptr<State> self, std::string symbol,
                                      std::shared_ptr<BinanceFollow> f);
  static asio::awaitable<void> snapshot(std::shared_ptr<State> self, std::string symbol,
                                        std::shared_ptr<BinanceFollow> f, std::uint64_t connection);
  void fetch_snapshot(const std::string& symbol, const std::shared_ptr<BinanceFollow>& f,
                      std::uint64_t connection) {
    // The exchange claims the fetch and tests the old claim in one step. A second call for the
    // same connection finds its own serial and returns; a call for a newer connection takes the
    // claim over, and the older fetch ends by itself once it sees that the serial has moved on.
    if (f->fetching_for.exchange(connection) == connection) return;
    asio::co_spawn(asio::make_strand(io), snapshot(shared_from_this(), symbol, f, connection),
                   asio::detached);
  }
  void frame(const std::string& symbol, const std::shared_ptr<BinanceFollow>& f,
             std::uint64_t connection, std::string_view text);
};

// Fetches the REST depth until the book accepts one or the connection it was asked for is gone. A
// failed request, an unreadable body and a snapshot the book refuses all lead to another try after
// `kSnapshotRetry`. The book's lock is taken after the answer is in and released before the sleep,
// so no wait holds up the stream's diffs.
asio::awaitable<void> BinanceMarketFeed::State::snapshot(std::shared_ptr<State> self,
                                                         std::string symbol,
                                                         std::shared_ptr<BinanceFollow> f,
                                                         std::uint64_t connection) {
  while (!f->stopped && f->connection == connection) {
    net::HttpRequest request;
    request.url = self->market.depth_url + "?symbol=" + symbol + "&limit=1000";
    request.timeout = 10s;
    const auto answer = co_await net::fetch(self->http, std::move(request));
    if (answer && answer->status == 200) {
      if (auto loaded = depth_snapshot_from_body(answer->body, self->market.futures)) {
        std::lock_guard lock(f->book->mutex);
        // A snapshot of an older connection belongs to a stream that is gone.
        if (f->connection != connection) break;
        if (f->book->book.apply_snapshot(std::move(*loaded))) break;
      }
    }
    co_await net::sleep_for(self->clock, kSnapshotRetry);
  }
  // compare_exchange writes to its first argument when it fails, hence the copy. The claim is
  // dropped only if it is still this connection's; a newer connection's claim stays.
  auto mine = connection;
  f->fetching_for.compare_exchange_strong(mine, 0);
  // A gap that came while this fetch was ending found it still running: ask again for it.
  bool again = false;
  {
    // The book is looked at after the claim is dropped. A gap from before that point may have been
    // turned away by `fetch_snapshot` and is caught here; a later one can start its own fetch. If
    // both ask, the claim lets one through.
    std::lock_guard lock(f->book->mutex);
    const auto& book = f->book->book;
    again = !f->stopped && f->connection == connection && !book.synced && !book.pending_snapshot_id;
  }
  if (again) self->fetch_snapshot(symbol, f, connection);
}

// Handles one text message of a symbol's stream: depth diffs go into the book, trades to the print
// listeners. Messages that do not decode, carry no event type or have another type are dropped.
void BinanceMarketFeed::State::frame(const std::string& symbol,
                                     const std::shared_ptr<BinanceFollow>& f,
                                     std::uint64_t connection, std::string_view text) {
  auto event = decode_frame(text);
  if (!event || !event->e) return;
  if (*event->e == "depthUpdate") {
    DepthDiff diff{depth_event_levels(event->b), depth_event_levels(event->a), event->u.value_or(0),
                   event->pu.value_or(0), event->U.value_or(0)};
    bool gap = false;
    {
      std::lock_guard lock(f->book->mutex);
      auto& book = f->book->book;
      gap = book.apply_diff(std::move(diff)) == DiffOutcome::Gap;
      // A loaded snapshot that events keep passing by is older than the stream: start over.
      if (book.pending_snapshot_id && book.buffer.size() > kSnapshotOverrun) {
        book.pending_snapshot_id.reset();
        book.buffer.clear();
        gap = true;
      }
      if (book.buffer.size() > kMaxBuffered) book.buffer.clear();
    }
    // Asked for after the book's lock is released, since `snapshot` takes that lock itself.
    if (gap) fetch_snapshot(symbol, f, connection);
  } else if (*event->e == "trade") {
    const double price = event->p ? parse_number_text(*event->p).value_or(0) : 0;
    const double qty = event->q ? parse_number_text(*event->q).value_or(0) : 0;
    // A missing or unreadable price or quantity was read as 0 above, so such a trade stops here.
    if (!(price > 0) || !(qty > 0)) return;
    // Binance's `m` says that the buyer was the maker, so its opposite means that the taker
    // bought. The time is the trade's own, else the event's, else the local clock's.
    print(symbol, MarketPrint{price, qty, !event->m.value_or(false),
                              event->T.value_or(event->E.value_or(clock.wall_ms()))});
  }
}

// Keeps the market-wide stream connected until the link is stopped, waiting `kBinanceReconnect`
// after a lost connection and after a failed attempt alike. The listener is called from this
// coroutine with no lock held, and a slow one delays the next read.
asio::awaitable<void> BinanceMarketFeed::State::follow_liquidations(std::shared_ptr<State> self,
                                                                    std::shared_ptr<Link> link,
                                                                    OnLiquidation listener) {
  while (!link->stopped) {
    auto socket = co_await net::ws_connect(self->ws, self->liquidations_url);
    // Tested again because a stop may have come while the connection was being made, when there
    // was no stored socket to close.
    if (socket && !link->stopped) {
      {
        std::lock_guard lock(link->socket_mutex);
        link->socket = *socket;
      }
      while (!link->stopped) {
        auto message = co_await net::ws_read(*socket);
        if (!message || !*message) break;
        if ((*message)->binary) continue;
        if (auto forced = liquidation_of((*message)->data)) {
          if (forced->second.time_ms <= 0) forced->second.time_ms = self->clock.wall_ms();
          listener(forced->first, forced->second);
        }
      }
      // The lock ends with this block, before the sleep below; a lock held across a co_await would
      // block other threads for the whole wait and could be released on a different thread.
      std::lock_guard lock(link->socket_mutex);
      link->socket.reset();
    }
    if (link->stopped) break;
    co_await net::sleep_for(self->clock, kBinanceReconnect);
  }
}

// Follows one symbol until it is stopped. Each round opens a connection under a new serial, starts
// from a new book, asks for a snapshot and reads messages until the socket fails, then undoes all
// that before the next round.
asio::awaitable<void> BinanceMarketFeed::State::follow(std::shared_ptr<State> self,
                                                       std::string symbol,
                                                       std::shared_ptr<BinanceFollow> f) {
  while (!f->stopped) {
    auto socket = co_await net::ws_connect(self->ws, binance_stream_url(self->market, symbol));
    if (socket && !f->stopped) {
      const auto connection = ++f->connection;
      {
        std::lock_guard lock(f->socket_mutex);
        f->socket = *socket;
      }
      {
        // The book is replaced before the snapshot is asked for and before the first read, so
        // neither meets state from an earlier connection. The argument is true for spot.
        std::lock_guard lock(f->book->mutex);
        f->book->book = LocalBook(!self->market.futures);
      }
      // Shared with the watch coroutine, which may outlast this round. Both run on the same
      // strand, so they do not touch it at the same time.
      auto live = std::make_shared<SocketLiveness>();
      const auto executor = co_await asio::this_coro::executor;
      asio::co_spawn(executor, watch_socket(self->clock, *socket, live, kStreamWatch),
                     asio::detached);
      self->fetch_snapshot(symbol, f, connection);
      while (!f->stopped) {
        auto message = co_await net::ws_read(*socket);
        if (!message || !*message) break;
        // Counted before the type is looked at, so binary messages also count as a sign of life.
        ++live->frames;
        if (!(*message)->binary) self->frame(symbol, f, connection, (*message)->data);
      }
      live->open = false;
      // Moves the serial on before the book is replaced below. A snapshot still under way then
      // either finds the new serial under the book's lock and gives up, or was applied just before
      // and is wiped by the replacement.
      ++f->connection;
      {
        std::lock_guard lock(f->socket_mutex);
        f->socket.reset();
      }
      // Replaces the book so that readers do not get prices of a lost connection during the wait
      // and the next attempt.
      std::lock_guard lock(f->book->mutex);
      f->book->book = LocalBook(!self->market.futures);
    }
    if (f->stopped) break;
    co_await net::sleep_for(self->clock, kBinanceReconnect);
  }
}

Result<std::shared_ptr<BinanceMarketFeed>> BinanceMarketFeed::make(asio::io_context& io,
                                                                   Clock& clock,
                                                                   const EndpointTable& endpoints,
                                                                   bool futures) {
  net::HttpClientOptions http_options;
  http_options.connect_timeout = 5s;
  auto http = net::HttpClient::make(io, http_options);
  if (!http) return fail(http.error());
  auto ws = net::WsClient::make(io);
  if (!ws) return fail(ws.error());
  auto market = futures ? binance_futures_market(endpoints) : binance_spot_market(endpoints);
  auto rest =
      endpoints.origin(futures ? endpoint::binance_futures_rest : endpoint::binance_spot_rest);
  // The venue serves its regular (not high-frequency) market streams, forced closes among them,
  // under "/market".
  auto liquidations_url =
      futures ? endpoints.origin(endpoint::binance_futures_ws) + "/market/ws/!forceOrder@arr" : "";
  return std::shared_ptr<BinanceMarketFeed>(new BinanceMarketFeed(
      std::make_shared<State>(io, clock, std::move(market), std::move(*http), std::move(*ws),
                              std::move(rest), std::move(liquidations_url))));
}

// The coroutines share ownership of the state, so dropping the feed would not end them; `stop`
// does.
BinanceMarketFeed::~BinanceMarketFeed() { stop(); }

void BinanceMarketFeed::add_print_listener(OnPrint listener) {
  state_->print_listeners.add(std::move(listener));
}

// Takes one listener for the feed's life: a second call returns without adding its listener, as
// does a call after `stop` or on a spot feed.
void BinanceMarketFeed::follow_liquidations(OnLiquidation listener) {
  std::lock_guard lock(state_->mutex);
  if (state_->stopped || state_->liquidations_url.empty() || state_->liquidations) return;
  state_->liquidations = std::make_shared<Link>();
  asio::co_spawn(asio::make_strand(state_->io),
                 State::follow_liquidations(state_, state_->liquidations, std::move(listener)),
                 asio::detached);
}

void BinanceMarketFeed::watch(const std::string& watcher, const std::vector<std::string>& symbols) {
  std::lock_guard lock(state_->mutex);
  if (state_->stopped) return;
  // The two callbacks start and end a follow. They run while the feed's mutex is held, so they
  // must not call back into methods that take it.
  state_->follows.want(
      watcher, symbols,
      [&](const std::string& symbol) {
        auto f = std::make_shared<BinanceFollow>();
        f->book = std::make_shared<SharedBook>();
        // The book is in place before the coroutine starts and before `read_book` can find the
        // follow, so neither meets a null book.
        f->book->book = LocalBook(!state_->market.futures);
        asio::co_spawn(asio::make_strand(state_->io), State::follow(state_, symbol, f),
                       asio::detached);
        return f;
      },
      [](BinanceFollow& f) { end_link(f); });
}

// Can be called more than once. It marks the feed as stopped for good, so later calls of `watch`
// do nothing, and it tells the coroutines to end without waiting for them: a listener may still be
// called shortly after it returns.
void BinanceMarketFeed::stop() {
  std::lock_guard lock(state_->mutex);
  state_->stopped = true;
  state_->follows.clear([](BinanceFollow& f) { end_link(f); });
  if (state_->liquidations) end_link(*state_->liquidations);
}

bool BinanceMarketFeed::read_book(const std::string& symbol,
                                  const std::function<void(const LocalBook&)>& read) const {
  // The shared pointer keeps the follow alive after the feed's mutex is released, so a slow `read`
  // holds up one book and not the whole feed. That symbol's diffs wait meanwhile, so `read` should
  // be short and must not ask for the same book again.
  std::shared_ptr<BinanceFollow> f;
  {
    std::lock_guard lock(state_->mutex);
    f = state_->follows.find(symbol);
  }
  if (!f) return false;
  std::lock_guard lock(f->book->mutex);
  if (!f->book->book.synced) return false;
  read(f->book->book);
  return true;
}

bool BinanceMarketFeed::futures() const { return state_->market.futures; }

const std::string& BinanceMarketFeed::rest_origin() const { return state_->rest; }

}  // namespace ht::service
