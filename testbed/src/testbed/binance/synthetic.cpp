#include "testbed/binance/synthetic.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/json.hpp>
#include <cctype>
#include <map>
#include <mutex>

#include "net/await.h"
#include "net/coroutine_warnings.h"
#include "testbed/candle_series.h"

namespace ht::testbed::binance {
namespace asio = boost::asio;
namespace json = boost::json;

namespace {

// A step of the venue's own pace: "@depth@100ms".
constexpr std::int64_t kStepUs = 100'000;
// How far back the seeded history reaches: the symbol "listed" this long before it started.
constexpr std::int64_t kHistoryMs = 90 * kDayMs;

struct StreamInterval {
  const char* name;
  std::int64_t ms;
};
constexpr StreamInterval kStreamIntervals[] = {
    {"1m", kMinuteMs},       {"3m", 3 * kMinuteMs}, {"5m", 5 * kMinuteMs}, {"15m", 15 * kMinuteMs},
    {"30m", 30 * kMinuteMs}, {"1h", kHourMs},       {"4h", 4 * kHourMs},   {"1d", kDayMs}};

std::int64_t floor_to(std::int64_t t, std::int64_t step, std::int64_t origin) {
  auto k = (t - origin) / step;
  if ((t - origin) % step != 0 && t < origin) --k;
  return origin + k * step;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct Symbol {
  Symbol(const Instrument& inst, const SyntheticStart& start)
      : instrument(inst),
        stream(lower(inst.symbol)),
        model(start),
        seed(start.seed),
        published(model.book()),
        published_id(model.last_id()),
        pending(model.next(0)),
        price_places(decimals_of(inst.tick)),
        qty_places(decimals_of(inst.step)) {}

  Instrument instrument;
  std::string stream;  // the symbol in lower case, as stream names write it
  SyntheticModel model;
  std::uint64_t seed;
  SyntheticBook published;  // what the streams have carried so far
  std::uint64_t published_id;
  SyntheticStep pending;  // generated, not yet published: a snapshot may fall inside it
  int price_places;
  int qty_places;
  std::int64_t anchor_ms = 0;  // the minute the market started in; history ends there
  Fixed anchor_price = 0;
  std::map<std::int64_t, SyntheticBar> live;  // one-minute bars of the published trades
  std::optional<std::pair<SyntheticLevel, SyntheticLevel>> touch;

  std::string price(Fixed v) const { return format_fixed(v, price_places); }
  std::string qty(Fixed v) const { return format_fixed(v, qty_places); }
  std::string price_ticks(std::int64_t t) const { return price(t * instrument.tick); }

  json::array side(const SyntheticSide& levels, bool bids) const {
    json::array out;
    out.reserve(levels.size());
    auto row = [&](const auto& level) {
      out.push_back(json::array{price_ticks(level.first), qty(level.second)});
    };
    if (bids) {
      for (auto it = levels.rbegin(); it != levels.rend(); ++it) row(*it);
    } else {
      for (const auto& level : levels) row(level);
    }
    return out;
  }

  std::optional<std::pair<SyntheticLevel, SyntheticLevel>> best() const {
    if (published.bids.empty() || published.asks.empty()) return std::nullopt;
    const auto& [bp, bq] = *published.bids.rbegin();
    const auto& [ap, aq] = *published.asks.begin();
    return std::pair{SyntheticLevel{true, bp, bq}, SyntheticLevel{false, ap, aq}};
  }
};

bool same(const SyntheticLevel& a, const SyntheticLevel& b) {
  return a.ticks == b.ticks && a.qty == b.qty;
}

// The one-minute bar a trade goes into, opened at the last close when it is new.
void add_trade(SyntheticBar& bar, const SyntheticTrade& t) {
  if (bar.trades == 0 && bar.volume == 0) {
    bar.open = bar.high = bar.low = t.price;
  }
  bar.high = std::max(bar.high, t.price);
  bar.low = std::min(bar.low, t.price);
  bar.close = t.price;
  bar.volume += t.qty;
  const auto quote = mul(t.qty, t.price);
  bar.quote_volume += quote;
  if (!t.buyer_maker) {
    bar.taker_buy_volume += t.qty;
    bar.taker_buy_quote += quote;
  }
  ++bar.trades;
  if (bar.first_trade_id == 0) bar.first_trade_id = t.id;
  bar.last_trade_id = t.id;
  bar.last_qty = t.qty;
}

void merge(SyntheticBar& into, const SyntheticBar& bar) {
  if (into.trades == 0 && into.volume == 0 && into.open == 0) {
    into.open = bar.open;
    into.high = bar.high;
    into.low = bar.low;
  } else {
    into.high = std::max(into.high, bar.high);
    into.low = std::min(into.low, bar.low);
  }
  into.close = bar.close;
  into.volume += bar.volume;
  into.quote_volume += bar.quote_volume;
  into.taker_buy_volume += bar.taker_buy_volume;
  into.taker_buy_quote += bar.taker_buy_quote;
  into.trades += bar.trades;
  if (into.first_trade_id == 0) into.first_trade_id = bar.first_trade_id;
  if (bar.last_trade_id != 0) {
    into.last_trade_id = bar.last_trade_id;
    into.last_qty = bar.last_qty;
  }
}

}  // namespace

struct SyntheticMarket::State : std::enable_shared_from_this<State> {
  State(asio::io_context& io, Clock& clock, bool futures, MarketStreams& streams, Market& market)
      : io(io), clock(clock), futures(futures), streams(streams), market(market) {}

  asio::io_context& io;
  Clock& clock;
  const bool futures;
  MarketStreams& streams;
  Market& market;

  mutable std::mutex mutex;  // guards the members below; held while a step goes out
  std::map<std::string, std::unique_ptr<Symbol>> symbols;
  double speed = 1;
  std::int64_t last_step_ms = 0;  // the time of the step published last
  bool wanted = false;            // start() was called
  bool running = false;           // the driver runs
  bool stopped = false;

  // The one-minute bar of `symbol` opening at `open_ms`, with the close carried over a minute
  // without trades.
  SyntheticBar minute_bar(const Symbol& s, std::int64_t open_ms, Fixed& carry) const {
    if (open_ms < s.anchor_ms) {
      auto bar = synthetic_history_bar(s.instrument, s.seed, s.anchor_ms, s.anchor_price, open_ms);
      carry = bar.close;
      return bar;
    }
    if (auto it = s.live.find(open_ms); it != s.live.end()) {
      carry = it->second.close;
      return it->second;
    }
    SyntheticBar flat;
    flat.open_ms = open_ms;
    flat.open = flat.high = flat.low = flat.close = carry;
    return flat;
  }

  // The close before `open_ms`: the last live bar before it, or the history's last close.
  Fixed close_before(const Symbol& s, std::int64_t open_ms) const {
    if (open_ms <= s.anchor_ms) {
      return synthetic_history_bar(s.instrument, s.seed, s.anchor_ms, s.anchor_price,
                                   open_ms - kMinuteMs)
          .close;
    }
    auto it = s.live.lower_bound(open_ms);
    if (it == s.live.begin()) return s.anchor_price;
    return std::prev(it)->second.close;
  }

  SyntheticBar bar(const Symbol& s, std::int64_t open_ms, std::int64_t step_ms) const {
    SyntheticBar out;
    out.open_ms = open_ms;
    Fixed carry = close_before(s, open_ms);
    const auto now = clock.wall_ms();
    for (auto m = open_ms; m < open_ms + step_ms && m <= now; m += kMinuteMs) {
      merge(out, minute_bar(s, m, carry));
    }
    return out;
  }

  json::array row(const Symbol& s, const SyntheticBar& b, std::int64_t step_ms) const {
    return json::array{b.open_ms,
                       s.price(b.open),
                       s.price(b.high),
                       s.price(b.low),
                       s.price(b.close),
                       s.qty(b.volume),
                       b.open_ms + step_ms - 1,
                       format_trimmed_wide(b.quote_volume),
                       b.trades,
                       s.qty(b.taker_buy_volume),
                       format_trimmed_wide(b.taker_buy_quote),
                       "0"};
  }

  void publish_step(Symbol& s, SyntheticStep step, std::int64_t time_ms) {
    step.time_ms = time_ms;
    // The event carries each price once, with the quantity the step left it at.
    std::map<std::int64_t, Fixed> bids, asks;
    for (const auto& change : step.changes) {
      s.published.apply(change);
      (change.bid ? bids : asks)[change.ticks] = change.qty;
    }
    s.published_id = step.last_id;
    json::object depth{{"e", "depthUpdate"}, {"E", time_ms}};
    if (futures) depth["T"] = time_ms;
    depth["s"] = s.instrument.symbol;
    depth["U"] = step.first_id;
    depth["u"] = step.last_id;
    if (futures) depth["pu"] = step.prev_last_id;
    SyntheticSide bid_side(bids.begin(), bids.end()), ask_side(asks.begin(), asks.end());
    depth["b"] = s.side(bid_side, true);
    depth["a"] = s.side(ask_side, false);
    const auto depth_text = json::serialize(depth);
    streams.publish(s.stream + "@depth@100ms", depth_text);
    streams.publish(s.stream + "@depth", depth_text);

    for (const auto& t : step.trades) {
      json::object trade{{"e", "trade"}, {"E", time_ms}};
      if (futures) trade["T"] = time_ms;
      trade["s"] = s.instrument.symbol;
      trade["t"] = t.id;
      trade["p"] = s.price(t.price);
      trade["q"] = s.qty(t.qty);
      if (futures) {
        trade["X"] = "MARKET";
      } else {
        trade["T"] = time_ms;
      }
      trade["m"] = t.buyer_maker;
      if (!futures) trade["M"] = true;
      streams.publish(s.stream + "@trade", json::serialize(trade));
      json::object agg{{"e", "aggTrade"},
                       {"E", time_ms},
                       {"s", s.instrument.symbol},
                       {"a", t.id},
                       {"p", s.price(t.price)},
                       {"q", s.qty(t.qty)},
                       {"f", t.id},
                       {"l", t.id},
                       {"T", time_ms},
                       {"m", t.buyer_maker}};
      if (!futures) agg["M"] = true;
      streams.publish(s.stream + "@aggTrade", json::serialize(agg));
      const auto minute = floor_to(time_ms, kMinuteMs, 0);
      auto [it, fresh] = s.live.try_emplace(minute);
      if (fresh) it->second.open_ms = minute;
      add_trade(it->second, t);
    }

    if (auto best = s.best(); best && (!s.touch || !same(best->first, s.touch->first) ||
                                       !same(best->second, s.touch->second))) {
      s.touch = best;
      json::object ticker;
      if (futures) {
        ticker = {{"e", "bookTicker"}, {"u", step.last_id}, {"E", time_ms}, {"T", time_ms}};
      } else {
        ticker = {{"u", step.last_id}};
      }
      ticker["s"] = s.instrument.symbol;
      ticker["b"] = s.price_ticks(best->first.ticks);
      ticker["B"] = s.qty(best->first.qty);
      ticker["a"] = s.price_ticks(best->second.ticks);
      ticker["A"] = s.qty(best->second.qty);
      streams.publish(s.stream + "@bookTicker", json::serialize(ticker));
    }

    if (!step.trades.empty()) {
      for (const auto& interval : kStreamIntervals) {
        const auto name = s.stream + "@kline_" + interval.name;
        if (!streams.subscribed(name)) continue;
        const auto open = floor_to(time_ms, interval.ms, 0);
        const auto b = bar(s, open, interval.ms);
        json::object k{{"t", open},
                       {"T", open + interval.ms - 1},
                       {"s", s.instrument.symbol},
                       {"i", interval.name},
                       {"f", step.trades.front().id},
                       {"L", step.trades.back().id},
                       {"o", s.price(b.open)},
                       {"c", s.price(b.close)},
                       {"h", s.price(b.high)},
                       {"l", s.price(b.low)},
                       {"v", s.qty(b.volume)},
                       {"n", b.trades},
                       {"x", false},
                       {"q", format_trimmed_wide(b.quote_volume)},
                       {"V", s.qty(b.taker_buy_volume)},
                       {"Q", format_trimmed_wide(b.taker_buy_quote)},
                       {"B", "0"}};
        streams.publish(
            name,
            json::serialize(json::object{
                {"e", "kline"}, {"E", time_ms}, {"s", s.instrument.symbol}, {"k", std::move(k)}}));
      }
    }

    // The matching model trades at the prints' prices, in order: resting orders they pass fill.
    Fixed mark = market.mark(s.instrument.symbol).value_or(0);
    for (const auto& t : step.trades) {
      if (t.price == mark) continue;
      mark = t.price;
      market.set_mark(s.instrument.symbol, mark);
    }
  }

  // Starts the driver once it has been asked for and there is a symbol to step.
  void launch();

  void step_all(std::int64_t time_ms) {
    last_step_ms = time_ms;
    for (auto& [name, s] : symbols) {
      if (s->anchor_ms == 0) start_symbol(*s, time_ms);
      auto step = std::move(s->pending);
      s->pending = s->model.next(0);
      publish_step(*s, std::move(step), time_ms);
    }
  }

  void start_symbol(Symbol& s, std::int64_t now_ms) {
    s.anchor_ms = floor_to(now_ms, kMinuteMs, 0);
    const auto best = s.best();
    s.anchor_price = best ? (best->first.ticks + best->second.ticks) / 2 * s.instrument.tick : 0;
    market.set_mark(s.instrument.symbol, s.anchor_price);
  }
};

namespace {

// Steps from the moment the market was started (steady0, wall0), not from when this coroutine
// first runs: a clock moved in between still counts.
asio::awaitable<void> drive(std::shared_ptr<SyntheticMarket::State> state,
                            Clock::SteadyTime steady0, std::int64_t wall0, double speed) {
  const auto period = std::chrono::microseconds(
      std::max<std::int64_t>(1, static_cast<std::int64_t>(static_cast<double>(kStepUs) / speed)));
  std::int64_t n = 0;
  while (true) {
    const auto due = steady0 + period * (n + 1);
    const bool woke = co_await net::sleep_until(state->clock, due);
    std::lock_guard lock(state->mutex);
    if (!woke || state->stopped) co_return;
    // Every step that is due goes out, each with its own time: a late wake-up (or a test moving
    // the clock by a second) catches up without skipping a step.
    while (steady0 + period * (n + 1) <= state->clock.steady()) {
      ++n;
      const auto at =
          wall0 + std::chrono::duration_cast<std::chrono::milliseconds>(period * n).count();
      state->step_all(at);
    }
  }
}

}  // namespace

SyntheticMarket::SyntheticMarket(asio::io_context& io, Clock& clock, bool futures,
                                 MarketStreams& streams, Market& market)
    : state_(std::make_shared<State>(io, clock, futures, streams, market)) {}

SyntheticMarket::~SyntheticMarket() { stop(); }

void SyntheticMarket::add(const Instrument& instrument, Fixed price,
                          const SyntheticOptions& options) {
  SyntheticStart start;
  start.instrument = instrument;
  start.price = price;
  // Each symbol walks on its own: the seed and the symbol's name make its stream.
  std::uint64_t h = options.seed;
  for (char c : instrument.symbol) h = h * 1099511628211ULL + static_cast<unsigned char>(c);
  start.seed = h;
  start.futures = state_->futures;
  start.depth = options.depth;
  start.wall_maker = options.wall_maker;
  auto symbol = std::make_unique<Symbol>(instrument, start);
  std::lock_guard lock(state_->mutex);
  state_->speed = options.speed > 0 ? options.speed : 1;
  if (state_->running) state_->start_symbol(*symbol, state_->clock.wall_ms());
  state_->symbols[instrument.symbol] = std::move(symbol);
  state_->launch();
}

void SyntheticMarket::State::launch() {
  if (!wanted || running || stopped || symbols.empty()) return;
  running = true;
  const auto now = clock.wall_ms();
  for (auto& [name, s] : symbols) start_symbol(*s, now);
  asio::co_spawn(asio::make_strand(io), drive(shared_from_this(), clock.steady(), now, speed),
                 asio::detached);
}

void SyntheticMarket::start() {
  std::lock_guard lock(state_->mutex);
  state_->wanted = true;
  state_->launch();
}

void SyntheticMarket::stop() {
  std::lock_guard lock(state_->mutex);
  state_->stopped = true;
}

bool SyntheticMarket::has(const std::string& symbol) const {
  std::lock_guard lock(state_->mutex);
  return state_->symbols.contains(symbol);
}

std::optional<json::object> SyntheticMarket::snapshot(const std::string& symbol) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->symbols.find(symbol);
  if (it == state_->symbols.end()) return std::nullopt;
  const auto& s = *it->second;
  auto book = s.published;
  auto id = s.published_id;
  if (state_->futures) {
    // The venue's snapshot falls inside a forming event: its lastUpdateId lies in the next
    // event's [U, u], which the documented rule "U <= lastUpdateId AND u >= lastUpdateId" bridges.
    const auto taken = (s.pending.changes.size() + 1) / 2;
    for (std::size_t i = 0; i < taken; ++i) book.apply(s.pending.changes[i]);
    id = s.pending.first_id + taken - 1;
  }
  json::object out{{"lastUpdateId", id}};
  if (state_->futures) {
    out["E"] = state_->clock.wall_ms();
    out["T"] = state_->clock.wall_ms();
  }
  out["bids"] = s.side(book.bids, true);
  out["asks"] = s.side(book.asks, false);
  return out;
}

std::optional<json::object> SyntheticMarket::book(const std::string& symbol) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->symbols.find(symbol);
  if (it == state_->symbols.end()) return std::nullopt;
  const auto& s = *it->second;
  return json::object{{"lastUpdateId", s.published_id},
                      {"E", state_->last_step_ms},
                      {"bids", s.side(s.published.bids, true)},
                      {"asks", s.side(s.published.asks, false)}};
}

bool SyntheticMarket::steer(const std::string& symbol, Fixed price) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->symbols.find(symbol);
  if (it == state_->symbols.end() || price <= 0) return false;
  it->second->model.steer(price / it->second->instrument.tick);
  return true;
}

std::optional<std::string> SyntheticMarket::park_wall(const std::string& symbol, bool bid,
                                                      Fixed price, Fixed qty) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->symbols.find(symbol);
  if (it == state_->symbols.end()) return "`" + symbol + "` has no synthetic market";
  auto& s = *it->second;
  if (price <= 0 || price % s.instrument.tick != 0) return "the price must be a whole tick";
  if (qty <= 0 || qty % s.instrument.step != 0) return "the quantity must be whole steps";
  if (!s.model.park_wall(bid, price / s.instrument.tick, qty)) {
    return "a wall rests on its own side of the touch";
  }
  return std::nullopt;
}

std::optional<std::string> SyntheticMarket::pull_wall(const std::string& symbol, bool bid,
                                                      Fixed price) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->symbols.find(symbol);
  if (it == state_->symbols.end()) return "`" + symbol + "` has no synthetic market";
  auto& s = *it->second;
  if (price <= 0 || price % s.instrument.tick != 0 ||
      !s.model.pull_wall(bid, price / s.instrument.tick)) {
    return "no wall rests at that price";
  }
  return std::nullopt;
}

std::optional<std::string> SyntheticMarket::start_run(const std::string& symbol, bool taker_buys,
                                                      Fixed qty, std::int64_t every_ms) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->symbols.find(symbol);
  if (it == state_->symbols.end()) return "`" + symbol + "` has no synthetic market";
  auto& s = *it->second;
  if (qty <= 0 || qty % s.instrument.step != 0) return "the quantity must be whole steps";
  if (every_ms < 100) return "a run prints at most once a step of 100 ms";
  s.model.start_run(taker_buys, qty,
                    static_cast<int>(std::min<std::int64_t>(every_ms / 100, 36'000)));
  return std::nullopt;
}

bool SyntheticMarket::stop_run(const std::string& symbol) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->symbols.find(symbol);
  if (it == state_->symbols.end()) return false;
  it->second->model.stop_run();
  return true;
}

std::optional<json::array> SyntheticMarket::klines(const std::string& symbol, std::int64_t step_ms,
                                                   std::int64_t origin_ms,
                                                   std::optional<std::int64_t> start_ms,
                                                   std::optional<std::int64_t> end_ms,
                                                   std::int64_t limit) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->symbols.find(symbol);
  if (it == state_->symbols.end()) return std::nullopt;
  const auto& s = *it->second;
  const auto now = state_->clock.wall_ms();
  const auto anchor = s.anchor_ms != 0 ? s.anchor_ms : floor_to(now, kMinuteMs, 0);
  const auto listed = anchor - kHistoryMs;
  const auto last = std::min(end_ms.value_or(now), now);
  std::vector<std::int64_t> opens;
  if (start_ms) {
    auto open = floor_to(std::max(*start_ms, listed), step_ms, origin_ms);
    if (open < *start_ms || open < listed) open += step_ms;
    for (; open <= last && static_cast<std::int64_t>(opens.size()) < limit; open += step_ms) {
      opens.push_back(open);
    }
  } else {
    opens = bar_opens({step_ms, origin_ms}, listed, last, limit);
    std::reverse(opens.begin(), opens.end());
  }
  json::array rows;
  if (s.anchor_ms == 0) return rows;  // not started: no bars yet
  for (auto open : opens) rows.push_back(state_->row(s, state_->bar(s, open, step_ms), step_ms));
  return rows;
}

std::optional<SyntheticBar> SyntheticMarket::last_day(const std::string& symbol) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->symbols.find(symbol);
  if (it == state_->symbols.end() || it->second->anchor_ms == 0) return std::nullopt;
  // Whole minutes: the window opens with the minute a day ago and runs to now.
  const auto open = floor_to(state_->clock.wall_ms() - kDayMs, kMinuteMs, 0);
  return state_->bar(*it->second, open, kDayMs + kMinuteMs);
}

}  // namespace ht::testbed::binance
