#include "testbed/binance/stand_in.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <cctype>
#include <cstring>
#include <filesystem>

#include "testbed/binance/signature.h"
#include "testbed/binance/state.h"

namespace ht::testbed::binance {
namespace json = boost::json;

namespace {

int index(Product p) { return p == Product::futures ? 0 : 1; }

Market::Config futures_config() {
  // Binance's regular USD-M fees: 0.02 % maker, 0.05 % taker.
  return {MarketKind::derivatives, "USDT", 20'000, 50'000, 3'000'000'001};
}

Market::Config spot_config() {
  // Binance's regular spot fee: 0.1 % either side.
  return {MarketKind::spot, "", 100'000, 100'000, 5'000'001};
}

// The public market-data routes answer pages of any origin, as the venue's do, so that a page
// can read exchange info and depth straight from the stand-in.
std::vector<Route> open_to_pages(std::vector<Route> routes) {
  for (auto& route : routes) {
    if (route.access != Access::open) continue;
    route.handle = [handle = std::move(route.handle)](const Call& call) {
      auto answer = handle(call);
      answer.headers.emplace_back("Access-Control-Allow-Origin", "*");
      return answer;
    };
  }
  return routes;
}

}  // namespace

StandIn::State::State(boost::asio::io_context& io, Clock& clock, Faults& faults,
                      std::optional<net::TlsIdentity> tls)
    : io(io),
      clock(clock),
      faults(faults),
      tls(std::move(tls)),
      futures(futures_config(), clock),
      spot(spot_config(), clock),
      futures_streams(io, clock),
      spot_streams(io, clock),
      futures_synthetic(io, clock, true, futures_streams, futures),
      spot_synthetic(io, clock, false, spot_streams, spot) {}

std::optional<Instrument> StandIn::State::instrument(Product p, const std::string& symbol) const {
  std::lock_guard lock(mutex);
  auto& map = instruments[index(p)];
  auto it = map.find(symbol);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

Gate StandIn::State::gate() {
  Gate g;
  g.parse = [](const net::ServerRequest& r) -> std::variant<Answer, Params> {
    auto params = parse_params(r.query, r.body);
    if (!params) return error(-1100, "Illegal characters found in a parameter.");
    if (params->duplicate) return error(-1101, "Duplicate values for a parameter detected.");
    return std::move(*params);
  };
  g.admit = [this](Access access, const net::ServerRequest& r, const Params& params,
                   std::string& account) -> std::optional<Answer> {
    if (access == Access::open) return std::nullopt;
    const auto key = r.header("X-MBX-APIKEY");
    if (!key || key->empty()) return error(-2014, "API-key format invalid.", 401);
    std::string secret;
    {
      std::lock_guard lock(mutex);
      auto it = secrets.find(std::string(*key));
      if (it == secrets.end()) {
        return error(-2015, "Invalid API-key, IP, or permissions for action.", 401);
      }
      secret = it->second;
    }
    account = std::string(*key);
    if (access == Access::api_key) return std::nullopt;
    Args args(params);
    const auto timestamp = args.integer("timestamp", true);
    const auto window = args.integer("recvWindow").value_or(5000);
    if (args.failed()) return args.failure();
    if (window == 0 || window > 60'000) return error(-1131, "recvWindow must be less than 60000.");
    const auto text = signed_text(r.query, r.body);
    if (!text.signature || text.signature->empty()) return mandatory("signature");
    if (!signature_valid(secret, text))
      return error(-1022, "Signature for this request is not valid.");
    // "if (timestamp < (serverTime + 1000) && (serverTime - timestamp) <= recvWindow)"
    const auto server = now();
    if (*timestamp >= server + 1000) {
      return error(-1021, "Timestamp for this request was 1000ms ahead of the server's time.");
    }
    if (server - *timestamp > window) {
      return error(-1021, "Timestamp for this request is outside of the recvWindow.");
    }
    return std::nullopt;
  };
  g.not_found = [](const net::ServerRequest&) { return Answer{404, "", {}, ""}; };
  return g;
}

Answer StandIn::State::depth_answer(Product p, const std::string& symbol, std::size_t limit) {
  std::string body;
  std::int64_t id = 0;
  auto live = synthetic(p).snapshot(symbol);
  if (!live) {
    std::lock_guard lock(mutex);
    auto it = depth[index(p)].find(symbol);
    if (it != depth[index(p)].end()) body = it->second;
    id = next_update_id++;
  }
  json::object book = live ? std::move(*live) : json::object{};
  if (!body.empty()) {
    boost::system::error_code ec;
    auto doc = json::parse(body, ec);
    if (!ec && doc.is_object()) book = std::move(doc.as_object());
  }
  if (book.empty()) {
    book["lastUpdateId"] = id;
    if (p == Product::futures) {
      book["E"] = now();
      book["T"] = now();
    }
    book["bids"] = json::array{};
    book["asks"] = json::array{};
  }
  for (const char* side : {"bids", "asks"}) {
    if (auto* levels = book.if_contains(side); levels && levels->is_array()) {
      auto& array = levels->as_array();
      if (array.size() > limit) array.resize(limit);
    }
  }
  return json_answer(book);
}

std::string StandIn::State::new_listen_key() {
  static constexpr char alphabet[] =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string key(64, '0');
  for (auto& c : key) c = alphabet[rng() % 62];
  return key;
}

ListenKey* StandIn::State::active_key_of(const std::string& account) {
  for (auto& [key, entry] : listen_keys) {
    if (entry.account == account && entry.expires_ms > now()) return &entry;
  }
  return nullptr;
}

ListenKey* StandIn::State::active_key(const std::string& key) {
  auto it = listen_keys.find(key);
  if (it == listen_keys.end() || it->second.expires_ms <= now()) return nullptr;
  return &it->second;
}

void StandIn::State::expire(std::vector<std::string> keys) {
  for (const auto& key : keys) {
    listen_keys.erase(key);
    json::object event{{"e", "listenKeyExpired"}, {"E", now()}, {"listenKey", key}};
    const auto text = json::serialize(event);
    for (const auto& s : user_sockets) {
      if (s->key != key || !s->open) continue;
      if (auto peer = s->peer.lock()) {
        peer->send(s->combined ? R"({"stream":")" + key + R"(","data":)" + text + "}" : text);
        peer->close(1000, "listenKeyExpired");
      }
      s->open = false;
    }
  }
}

void StandIn::State::sweep() {
  std::vector<std::string> ended;
  for (const auto& [key, entry] : listen_keys) {
    if (entry.expires_ms <= now()) ended.push_back(key);
  }
  expire(std::move(ended));
}

void StandIn::State::send_user(const std::string& account, const std::string& event,
                               const std::string& text) {
  std::lock_guard lock(mutex);
  for (const auto& s : user_sockets) {
    if (!s->open || s->account != account || active_key(s->key) == nullptr) continue;
    if (!s->events.empty() && !s->events.contains(event)) continue;
    if (auto peer = s->peer.lock()) {
      peer->send(s->combined ? R"({"stream":")" + s->key + R"(","data":)" + text + "}" : text);
    }
  }
}

void StandIn::State::deliver(const std::vector<Event>& events) {
  std::map<std::string, Instrument> known;
  {
    std::lock_guard lock(mutex);
    known = instruments[0];
  }
  auto find = [&known](const std::string& symbol) -> const Instrument* {
    auto it = known.find(symbol);
    return it == known.end() ? nullptr : &it->second;
  };
  const auto t = now();
  for (const auto& event : events) {
    if (const auto* o = std::get_if<OrderEvent>(&event)) {
      if (o->exec == Exec::triggered) continue;
      if (const auto* inst = find(o->order.symbol)) {
        send_user(o->order.account, "ORDER_TRADE_UPDATE",
                  order_trade_update(o->order, o->exec, *inst, t));
      }
    } else if (const auto* c = std::get_if<ConditionalEvent>(&event)) {
      if (const auto* inst = find(c->conditional.symbol)) {
        send_user(c->conditional.account, "ALGO_UPDATE", algo_update(c->conditional, *inst, t));
      }
    } else if (const auto* a = std::get_if<AccountEvent>(&event)) {
      send_user(a->account, "ACCOUNT_UPDATE", account_update(*a, "USDT", find, t));
    }
  }
}

namespace {

std::vector<std::string> split_streams(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const auto slash = text.find('/');
    if (slash != 0) out.emplace_back(text.substr(0, slash));
    if (slash == std::string_view::npos) break;
    text.remove_prefix(slash + 1);
  }
  return out;
}

// Listen keys are 64 letters and digits; stream names carry an "@" ("btcusdt@depth") or start
// with "!" ("!bookTicker"), so neither is taken for the other.
bool looks_like_listen_key(std::string_view name) {
  return name.size() == 64 && std::all_of(name.begin(), name.end(), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) != 0;
         });
}

}  // namespace

std::variant<Answer, net::WsSession> StandIn::State::websocket(Product p,
                                                               const net::ServerRequest& upgrade) {
  auto& streams = p == Product::futures ? futures_streams : spot_streams;
  const auto params = parse_params(upgrade.query, "").value_or(Params{});
  std::string path = upgrade.path;
  bool is_private = false;
  bool prefixed = false;
  for (const char* prefix : {"/public", "/market", "/private"}) {
    if (p == Product::futures && path.starts_with(prefix) &&
        (path.size() == std::strlen(prefix) || path[std::strlen(prefix)] == '/')) {
      is_private = std::string_view(prefix) == "/private";
      prefixed = true;
      path = path.substr(std::strlen(prefix));
      break;
    }
  }
  bool combined = false;
  std::vector<std::string> names;
  if (path == "/stream") {
    combined = true;
    if (const auto* list = params.get("streams")) names = split_streams(*list);
  } else if (path == "/ws") {
    // A raw connection that subscribes later.
  } else if (path.starts_with("/ws/")) {
    names = split_streams(path.substr(4));
  } else {
    return Answer{404, "", {}, ""};
  }

  // The user-data stream: the listen key as the stream, or in the private route's query.
  std::string key;
  std::set<std::string> wanted;
  if (is_private) {
    if (const auto* k = params.get("listenKey")) key = *k;
    if (const auto* e = params.get("events")) {
      for (auto& name : split_streams(*e)) wanted.insert(std::move(name));
    }
  } else if (p == Product::futures && !prefixed && names.size() == 1 &&
             looks_like_listen_key(names.front())) {
    // The legacy user-data route "/ws/<listenKey>". The public and market routes carry market
    // streams only: a name there that is no stream (a client's own connection number, say)
    // opens a socket that receives nothing until it subscribes.
    key = names.front();
  }
  if (!is_private && key.empty()) return streams.session(std::move(names), combined);

  std::lock_guard lock(mutex);
  const auto* entry = active_key(key);
  if (entry == nullptr) return error(-1125, "This listenKey does not exist.");
  auto socket = std::make_shared<UserSocket>();
  socket->key = key;
  socket->account = entry->account;
  socket->combined = combined;
  socket->events = std::move(wanted);
  net::WsSession session;
  session.opened = [this, socket](const std::shared_ptr<net::WsPeer>& peer) {
    std::lock_guard lock(mutex);
    socket->peer = peer;
    std::erase_if(user_sockets, [](const auto& s) { return !s->open; });
    user_sockets.push_back(socket);
  };
  session.closed = [this, socket](const std::shared_ptr<net::WsPeer>&) {
    std::lock_guard lock(mutex);
    socket->open = false;
  };
  return session;
}

StandIn::StandIn(boost::asio::io_context& io, Clock& clock, Faults& faults,
                 std::optional<net::TlsIdentity> tls)
    : state_(std::make_shared<State>(io, clock, faults, std::move(tls))) {
  state_->futures.on_events([s = state_.get()](const std::vector<Event>& e) { s->deliver(e); });
}

StandIn::~StandIn() { stop(); }

Status StandIn::start() {
  auto& s = *state_;
  s.clock_watch = s.clock.watch([weak = std::weak_ptr<State>(state_)] {
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->mutex);
      self->sweep();
    }
  });
  auto futures_routes = s.futures_routes();
  for (auto& route : s.futures_data_routes()) futures_routes.push_back(std::move(route));
  s.routers[0] = std::make_unique<Router>(s.io, kFuturesScope, s.faults, s.gate(),
                                          open_to_pages(std::move(futures_routes)));
  s.routers[1] = std::make_unique<Router>(s.io, kSpotScope, s.faults, s.gate(),
                                          open_to_pages(s.spot_routes()));
  for (auto p : {Product::futures, Product::spot}) {
    const int i = index(p);
    net::LoopbackServerOptions options;
    options.tls = s.tls;
    options.allowed_origins = s.page_origins;
    s.servers[i] = std::make_unique<net::LoopbackServer>(
        s.io, options,
        [router = s.routers[i].get()](net::ServerRequest request, net::Responder reply) {
          (*router)(std::move(request), std::move(reply));
        },
        [state = state_.get(), p](const net::ServerRequest& upgrade) {
          return state->websocket(p, upgrade);
        });
    if (auto started = s.servers[i]->start(); !started) return started;
  }
  s.futures_synthetic.start();
  s.spot_synthetic.start();
  return ok_status();
}

void StandIn::allow_page_origins(std::vector<std::string> origins) {
  state_->page_origins = std::move(origins);
}

void StandIn::stop() {
  auto& s = *state_;
  for (auto& server : s.servers) {
    if (server) server->stop();
  }
  s.futures_synthetic.stop();
  s.spot_synthetic.stop();
  s.futures_streams.stop();
  s.spot_streams.stop();
  s.clock_watch.reset();
}

std::string StandIn::origin(Product product, bool websocket) const {
  const auto& server = state_->servers[index(product)];
  return server ? server->origin(websocket) : std::string();
}

std::vector<std::pair<std::string, std::string>> StandIn::endpoints() const {
  const auto futures_rest = origin(Product::futures);
  const auto futures_ws = origin(Product::futures, true);
  const auto spot_rest = origin(Product::spot);
  const auto spot_ws = origin(Product::spot, true);
  return {
      {"binance.futures.rest", futures_rest},
      {"binance.futures.ws", futures_ws},
      {"binance.futures.testnet.rest", futures_rest},
      {"binance.futures.testnet.ws", futures_ws},
      {"binance.spot.rest", spot_rest},
      {"binance.spot.ws", spot_ws},
      {"binance.spot.testnet.rest", spot_rest},
      {"binance.spot.testnet.ws", spot_ws},
  };
}

Market& StandIn::market(Product product) { return state_->market(product); }

MarketStreams& StandIn::streams(Product product) {
  return product == Product::futures ? state_->futures_streams : state_->spot_streams;
}

void StandIn::add_account(const AccountSetup& account) {
  {
    std::lock_guard lock(state_->mutex);
    state_->secrets[account.api_key] = account.secret;
  }
  state_->futures.open_account(account.api_key);
  state_->futures.set_wallet(account.api_key, account.futures_wallet);
  state_->spot.open_account(account.api_key);
  for (const auto& [asset, amount] : account.spot) {
    state_->spot.set_balance(account.api_key, asset, amount);
  }
}

std::vector<std::string> StandIn::accounts() const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::string> keys;
  for (const auto& [key, secret] : state_->secrets) keys.push_back(key);
  return keys;
}

void StandIn::add_symbol(Product product, Instrument instrument) {
  if (product == Product::futures) instrument.quote = "USDT";
  if (instrument.min_notional == 0)
    instrument.min_notional = default_min_notional(instrument.quote);
  {
    std::lock_guard lock(state_->mutex);
    state_->instruments[index(product)][instrument.symbol] = instrument;
  }
  state_->market(product).add_instrument(std::move(instrument));
}

void StandIn::add_synthetic(Product product, Instrument instrument, Fixed price,
                            const SyntheticOptions& options) {
  add_symbol(product, instrument);
  state_->synthetic(product).add(state_->market(product).instrument(instrument.symbol).value(),
                                 price, options);
}

SyntheticMarket& StandIn::synthetic(Product product) { return state_->synthetic(product); }

void StandIn::set_depth(Product product, const std::string& symbol, std::string body) {
  std::lock_guard lock(state_->mutex);
  state_->depth[index(product)][symbol] = std::move(body);
}

void StandIn::set_funding(const std::string& symbol, Fixed rate, std::int64_t next_funding_ms) {
  std::lock_guard lock(state_->mutex);
  state_->funding[symbol] = {rate, next_funding_ms};
}

namespace {

// The finest step among decimal texts such as "7.6110" (4 places: 0.0001).
Fixed step_of(const json::array& levels, std::size_t column) {
  std::size_t places = 0;
  for (const auto& level : levels) {
    if (!level.is_array() || level.as_array().size() <= column) continue;
    const auto& v = level.as_array()[column];
    if (!v.is_string()) continue;
    const std::string_view text = v.as_string();
    const auto point = text.find('.');
    if (point != std::string_view::npos) places = std::max(places, text.size() - point - 1);
  }
  Fixed step = kOne;
  for (std::size_t i = 0; i < places && i < 8; ++i) step /= 10;
  return step;
}

}  // namespace

Status StandIn::load_recorded(const std::string& dir, Pace pace) {
  namespace fs = std::filesystem;
  struct Files {
    Product product;
    const char* snapshots;
    const char* frames;
  };
  for (const auto& f :
       {Files{Product::futures, "BINANCE_FUTURES.http.0.0", "BINANCE_FUTURES.ws.1.0"},
        Files{Product::spot, "BINANCE.http.0.0", "BINANCE.ws.1.0"}}) {
    auto snapshots = read_snapshots((fs::path(dir) / f.snapshots).string());
    if (!snapshots) return fail(snapshots.error());
    for (const auto& snap : *snapshots) {
      boost::system::error_code ec;
      const auto doc = json::parse(snap.body, ec);
      if (ec || !doc.is_object() || snap.symbol.empty()) continue;
      const auto& book = doc.as_object();
      const auto* bids = book.if_contains("bids");
      const auto* asks = book.if_contains("asks");
      if (!bids || !asks || !bids->is_array() || !asks->is_array()) continue;
      Instrument inst;
      inst.symbol = snap.symbol;
      // The recordings name no assets: the quote is the symbol's known suffix.
      for (const char* quote : {"USDT", "BUSD", "BTC", "ETH", "EUR", "BNB"}) {
        if (snap.symbol.size() > std::strlen(quote) && snap.symbol.ends_with(quote)) {
          inst.quote = quote;
          inst.base = snap.symbol.substr(0, snap.symbol.size() - std::strlen(quote));
          break;
        }
      }
      inst.tick = std::min(step_of(bids->as_array(), 0), step_of(asks->as_array(), 0));
      inst.step = std::min(step_of(bids->as_array(), 1), step_of(asks->as_array(), 1));
      inst.min_qty = inst.step;
      if (!market(f.product).instrument(snap.symbol)) add_symbol(f.product, inst);
      // The mark starts at the best bid of the snapshot.
      if (!bids->as_array().empty() && bids->as_array()[0].is_array()) {
        const auto& best = bids->as_array()[0].as_array();
        if (!best.empty() && best[0].is_string()) {
          if (auto price = parse_fixed(std::string_view(best[0].as_string()))) {
            market(f.product).set_mark(snap.symbol, *price);
          }
        }
      }
      set_depth(f.product, snap.symbol, snap.body);
    }
    auto recording = read_recording((fs::path(dir) / f.frames).string());
    if (!recording) return fail(recording.error());
    streams(f.product).replay(std::make_shared<const Recording>(std::move(*recording)), pace);
  }
  return ok_status();
}

std::optional<std::string> StandIn::listen_key(const std::string& api_key) const {
  std::lock_guard lock(state_->mutex);
  if (auto* key = state_->active_key_of(api_key)) return key->key;
  return std::nullopt;
}

void StandIn::expire_listen_keys(const std::string& api_key) {
  std::lock_guard lock(state_->mutex);
  std::vector<std::string> keys;
  for (const auto& [key, entry] : state_->listen_keys) {
    if (api_key.empty() || entry.account == api_key) keys.push_back(key);
  }
  state_->expire(std::move(keys));
}

void StandIn::push_user_frame(const std::string& api_key, const std::string& text) {
  std::lock_guard lock(state_->mutex);
  for (const auto& s : state_->user_sockets) {
    if (!s->open || (!api_key.empty() && s->account != api_key)) continue;
    if (auto peer = s->peer.lock()) peer->send(text);
  }
}

void StandIn::close_user_sockets(std::uint16_t code) {
  std::lock_guard lock(state_->mutex);
  for (const auto& s : state_->user_sockets) {
    if (auto peer = s->peer.lock(); peer && s->open) peer->close(code);
  }
}

void StandIn::reset_user_sockets() {
  std::lock_guard lock(state_->mutex);
  for (const auto& s : state_->user_sockets) {
    if (auto peer = s->peer.lock(); peer && s->open) peer->reset();
  }
}

int StandIn::user_sockets(const std::string& api_key) const {
  std::lock_guard lock(state_->mutex);
  int n = 0;
  for (const auto& s : state_->user_sockets) {
    if (s->open && (api_key.empty() || s->account == api_key)) ++n;
  }
  return n;
}

}  // namespace ht::testbed::binance
