#include "service/market/market_scanner.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/json.hpp>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "book/number_text.h"
#include "net/await.h"
#include "net/clock.h"
#include "net/coroutine_warnings.h"
#include "net/http_client.h"
#include "service/http/frame_outbox.h"
#include "service/market/binance_market_feed.h"
#include "service/market/market_scan.h"
#include "service/market/venue_market_feed.h"
#include "service/market/venue_tickers.h"

namespace ht::service {
namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;

namespace {

// The scanner's name among the feeds' watchers.
constexpr const char* kWatcher = "scanner";

// Frames on their way to a subscriber at once; a slower reader gets each kind's newest instead of
// a pile of old ones.
constexpr std::size_t kMaxUnwritten = 8;

// The walls are priced in the quote asset, taken as dollars: only dollar-quoted symbols.
bool dollar_quoted(std::string_view symbol) {
  return symbol.ends_with("USDT") || symbol.ends_with("USDC");
}

double number_field(const json::object& row, std::string_view key) {
  const auto* v = row.if_contains(key);
  if (v == nullptr) return 0;
  if (v->is_string()) return parse_number_text(v->as_string()).value_or(0);
  if (v->is_number()) {
    boost::system::error_code ec;
    const auto d = v->to_number<double>(ec);
    return ec ? 0 : d;
  }
  return 0;
}

// Each row of a venue's list of symbols (an array of objects with "symbol") whose symbol the
// scanner passes on; nothing for an answer that failed or has another shape.
void for_each_listing(const net::NetResult<net::HttpResponse>& answer,
                      const std::function<void(const json::object&, std::string)>& take) {
  if (!answer || answer->status != 200) return;
  boost::system::error_code ec;
  const auto rows = json::parse(answer->body, ec);
  if (ec || !rows.is_array()) return;
  for (const auto& row : rows.as_array()) {
    const auto* object = row.if_object();
    const auto* symbol = object ? object->if_contains("symbol") : nullptr;
    if (!symbol || !symbol->is_string() || !scanner_symbol(symbol->as_string())) continue;
    take(*object, std::string(symbol->as_string()));
  }
}

json::object wall_json(const Wall& w) {
  return {{"symbol", w.symbol},
          {"side", w.bid ? "bid" : "ask"},
          {"price", w.price},
          {"quantity", w.quantity},
          {"value_usd", w.value_usd},
          {"distance_pct", w.distance_pct},
          {"intensity", w.intensity},
          {"zscore", w.zscore},
          {"lifetime_sec", w.lifetime_sec},
          {"mid_price", w.mid_price}};
}

// One market the scanner reads, whatever feed carries it. Sizes in the books are base units (the
// OKX feed has already turned contracts into them), so a wall's dollar value is price × size on
// every venue alike.
struct Product {
  template <class Feed>
  Product(std::shared_ptr<Feed> f, std::string walls, std::string impulse)
      : read_book(
            [f](const std::string& symbol, const std::function<void(const LocalBook&)>& read) {
              return f->read_book(symbol, read);
            }),
        watch([f](const std::vector<std::string>& symbols) { f->watch(kWatcher, symbols); }),
        walls_type(std::move(walls)),
        impulse_type(std::move(impulse)) {}

  std::function<bool(const std::string&, const std::function<void(const LocalBook&)>&)> read_book;
  std::function<void(const std::vector<std::string>&)> watch;
  std::vector<std::string> symbols;
  WallLifetimes lifetimes;
  ImpulseDetector impulses;
  std::string walls_type;
  std::string impulse_type;
  // For a venue other than Binance: its name and the tickers its coins are ranked by.
  std::string venue;
  std::string tickers_url;
};

// The `n` names of the highest volume, ties by name.
std::vector<std::string> top_of(std::vector<std::pair<double, std::string>> ranked, std::size_t n) {
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  if (ranked.size() > n) ranked.resize(n);
  std::vector<std::string> top;
  for (auto& [volume, name] : ranked) top.push_back(std::move(name));
  return top;
}

}  // namespace

struct MarketScanner::State : std::enable_shared_from_this<MarketScanner::State> {
  State(asio::io_context& io, Clock& clock, ScannerOptions options, net::HttpClient http)
      : io(io), clock(clock), options(options), http(std::move(http)) {}

  asio::io_context& io;
  Clock& clock;
  const ScannerOptions options;
  net::HttpClient http;
  std::atomic<bool> stopped{false};

  std::mutex mutex;                                            // guards everything below
  std::shared_ptr<BinanceMarketFeed> futures_feed, spot_feed;  // they rank the symbols
  // Binance futures first, Binance spot second, then the other venues.
  std::vector<Product> products;
  BotDetector bots;
  std::map<net::WsPeer*, std::shared_ptr<FrameOutbox>> peers;
  std::size_t places = 0;  // subscribers' places: accepted upgrades whose session goes on
  std::map<std::string, std::string> last_frames;  // by type, for a subscriber that just came

  // `kind` names what a newer frame of it replaces: a product's walls, one symbol's impulse.
  void broadcast(const std::string& kind, const std::string& text) {
    for (auto it = peers.begin(); it != peers.end();) {
      if (!it->second->open()) {
        it = peers.erase(it);
        continue;
      }
      it->second->send(kind, text);
      ++it;
    }
  }

  void scan(Product& p, std::int64_t now) {
    std::vector<Wall> walls;
    std::vector<Impulse> moves;
    for (const auto& symbol : p.symbols) {
      p.read_book(symbol, [&](const LocalBook& book) {
        auto found = find_walls(symbol, book);
        walls.insert(walls.end(), std::make_move_iterator(found.begin()),
                     std::make_move_iterator(found.end()));
        const auto bid = book.bids.best(), ask = book.asks.best();
        if (bid && ask) {
          if (auto move = p.impulses.sample(symbol, (bid->price + ask->price) / 2, now)) {
            moves.push_back(std::move(*move));
          }
        }
      });
    }
    p.lifetimes.stamp(walls, now);
    json::array data;
    data.reserve(walls.size());
    for (const auto& w : walls) data.push_back(wall_json(w));
    const auto count = data.size();
    auto text = json::serialize(json::object{
        {"type", p.walls_type}, {"ts", now}, {"count", count}, {"data", std::move(data)}});
    broadcast(p.walls_type, text);
    last_frames[p.walls_type] = std::move(text);
    for (const auto& m : moves) {
      broadcast(p.impulse_type + " " + m.symbol,
                json::serialize(json::object{{"type", p.impulse_type},
                                             {"symbol", m.symbol},
                                             {"change_pct", m.change_pct},
                                             {"price", m.price},
                                             {"ts", m.time_ms}}));
    }
  }

  static asio::awaitable<void> scanning(std::shared_ptr<State> self) {
    auto next_ping = self->clock.steady() + self->options.ping_every;
    while (!self->stopped) {
      const bool slept = co_await net::sleep_for(self->clock, self->options.scan_every);
      if (!slept) break;
      if (self->stopped) break;
      std::lock_guard lock(self->mutex);
      const auto now = self->clock.wall_ms();
      for (auto& p : self->products) self->scan(p, now);
      if (self->clock.steady() >= next_ping) {
        next_ping = self->clock.steady() + self->options.ping_every;
        self->broadcast("ping", json::serialize(json::object{{"type", "ping"}, {"ts", now}}));
      }
    }
  }

  // The top dollar-quoted futures symbols by 24 h quote volume and those of them on spot, and
  // on every other venue its own top USDT contracts by its own 24 h volume, so that a coin
  // listed there alone is scanned too. A venue whose answer failed keeps its symbols and is
  // asked again sooner.
  static asio::awaitable<void> universe(std::shared_ptr<State> self) {
    std::vector<std::pair<std::string, std::string>> venues;  // by product, after Binance's
    {
      std::lock_guard lock(self->mutex);
      for (std::size_t i = 2; i < self->products.size(); ++i) {
        venues.emplace_back(self->products[i].venue, self->products[i].tickers_url);
      }
    }
    while (!self->stopped) {
      net::HttpRequest tickers;
      tickers.url = self->futures_feed->rest_origin() + "/fapi/v1/ticker/24hr";
      tickers.timeout = 10s;
      const auto answer = co_await net::fetch(self->http, std::move(tickers));
      std::vector<std::pair<double, std::string>> ranked;
      for_each_listing(answer, [&](const json::object& row, std::string symbol) {
        if (dollar_quoted(symbol)) {
          ranked.emplace_back(number_field(row, "quoteVolume"), std::move(symbol));
        }
      });
      // By product; none where the venue's answer failed.
      std::vector<std::optional<std::vector<std::string>>> tops(2 + venues.size());
      if (!ranked.empty()) {
        tops[0] = top_of(std::move(ranked), self->options.top_symbols);
        net::HttpRequest prices;
        prices.url = self->spot_feed->rest_origin() + "/api/v3/ticker/price";
        prices.timeout = 10s;
        const auto listed = co_await net::fetch(self->http, std::move(prices));
        std::set<std::string> on_spot;
        for_each_listing(listed, [&](const json::object&, std::string symbol) {
          on_spot.insert(std::move(symbol));
        });
        tops[1].emplace();
        for (const auto& s : *tops[0]) {
          if (on_spot.contains(s)) tops[1]->push_back(s);
        }
      }
      for (std::size_t v = 0; v < venues.size(); ++v) {
        net::HttpRequest request;
        request.url = venues[v].second;
        request.timeout = 10s;
        const auto reply = co_await net::fetch(self->http, std::move(request));
        if (!reply || reply->status != 200) continue;
        auto volumes = venue_ticker_volumes(venues[v].first, reply->body);
        if (!volumes.empty()) tops[2 + v] = top_of(std::move(volumes), self->options.top_symbols);
      }
      bool all = true;
      {
        std::lock_guard lock(self->mutex);
        if (self->stopped) break;
        for (std::size_t i = 0; i < self->products.size(); ++i) {
          if (!tops[i]) {
            all = false;
            continue;
          }
          auto& p = self->products[i];
          p.symbols = std::move(*tops[i]);
          p.watch(p.symbols);
        }
      }
      const auto wait = all ? self->options.universe_every : std::chrono::milliseconds(30'000);
      const bool slept = co_await net::sleep_for(self->clock, wait);
      if (!slept) break;
    }
  }
};

Result<std::unique_ptr<MarketScanner>> MarketScanner::make(
    asio::io_context& io, Clock& clock, std::shared_ptr<BinanceMarketFeed> futures,
    std::shared_ptr<BinanceMarketFeed> spot, std::vector<std::shared_ptr<VenueMarketFeed>> venues,
    ScannerOptions options) {
  auto http = net::HttpClient::make(io);
  if (!http) return fail(http.error());
  auto state = std::make_shared<State>(io, clock, options, std::move(*http));
  state->products.emplace_back(futures, "global_update", "impulse");
  state->products.emplace_back(spot, "global_update_spot", "impulse_spot");
  for (const auto& venue : venues) {
    auto& p = state->products.emplace_back(venue, "global_update_" + venue->venue(),
                                           "impulse_" + venue->venue());
    p.venue = venue->venue();
    p.tickers_url = venue_tickers_url(p.venue, venue->rest_origin());
  }
  const auto window = options.impulse_window.count();
  for (auto& p : state->products) p.impulses = ImpulseDetector(options.impulse_pct, window);
  std::weak_ptr<State> weak = state;
  futures->add_print_listener([weak](const std::string& symbol, const MarketPrint& print) {
    auto self = weak.lock();
    if (!self || self->stopped) return;
    std::lock_guard lock(self->mutex);
    // Only the scanner's own symbols: the feed also carries what others of the service watch.
    const auto& symbols = self->products.front().symbols;
    if (std::find(symbols.begin(), symbols.end(), symbol) == symbols.end()) {
      return;
    }
    self->bots.print(symbol, print.price * print.qty, print.taker_buys, print.time_ms);
  });
  state->futures_feed = std::move(futures);
  state->spot_feed = std::move(spot);
  return std::unique_ptr<MarketScanner>(new MarketScanner(std::move(state)));
}

MarketScanner::~MarketScanner() { stop(); }

void MarketScanner::start() {
  asio::co_spawn(asio::make_strand(state_->io), State::universe(state_), asio::detached);
  asio::co_spawn(asio::make_strand(state_->io), State::scanning(state_), asio::detached);
}

void MarketScanner::stop() {
  state_->stopped = true;
  std::lock_guard lock(state_->mutex);
  // The feeds are the service's: only what the scanner wanted is let go (under the lock, so a
  // universe answer that was in hand cannot watch it again).
  for (auto& p : state_->products) p.watch({});
  for (auto& [raw, peer] : state_->peers) peer->close(1001, "going away");
  state_->peers.clear();
}

namespace {

// A subscriber's place, from the upgrade's acceptance to the end of its session.
class StreamPlace {
 public:
  explicit StreamPlace(std::weak_ptr<MarketScanner::State> state) : state_(std::move(state)) {}
  ~StreamPlace();
  StreamPlace(const StreamPlace&) = delete;
  StreamPlace& operator=(const StreamPlace&) = delete;

 private:
  std::weak_ptr<MarketScanner::State> state_;
};

}  // namespace

StreamPlace::~StreamPlace() {
  if (auto state = state_.lock()) {
    std::lock_guard lock(state->mutex);
    --state->places;
  }
}

std::optional<net::WsSession> MarketScanner::session() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->places >= state_->options.max_streams) return std::nullopt;
    ++state_->places;
  }
  auto place = std::make_shared<StreamPlace>(state_);
  std::weak_ptr<State> weak = state_;
  net::WsSession s;
  s.opened = [weak](const std::shared_ptr<net::WsPeer>& socket) {
    auto self = weak.lock();
    if (!self) return socket->close(1001, "going away");
    std::lock_guard lock(self->mutex);
    if (self->stopped) return socket->close(1001, "going away");
    auto outbox = std::make_shared<FrameOutbox>(socket, kMaxUnwritten);
    // The latest walls at once, so that a new subscriber need not wait for the next scan.
    for (const auto& [type, text] : self->last_frames) outbox->send(type, text);
    self->peers.emplace(socket.get(), std::move(outbox));
  };
  // A subscriber only listens; the place goes with the session.
  s.message = [place](const std::shared_ptr<net::WsPeer>&, std::string) {};
  s.closed = [weak](const std::shared_ptr<net::WsPeer>& socket) {
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->mutex);
      self->peers.erase(socket.get());
    }
  };
  return s;
}

std::string MarketScanner::bots_json() {
  std::lock_guard lock(state_->mutex);
  json::array rows;
  for (const auto& run : state_->bots.runs(state_->clock.wall_ms())) {
    rows.push_back(json::object{{"symbol", run.symbol},
                                {"side", run.buys ? "buy" : "sell"},
                                {"usd", run.usd},
                                {"gapMs", run.gap_ms},
                                {"count", run.count},
                                {"totalUsd", run.usd * run.count},
                                {"firstSeen", run.first_seen},
                                {"lastSeen", run.last_seen}});
  }
  return json::serialize(json::object{{"bots", std::move(rows)}});
}

}  // namespace ht::service
