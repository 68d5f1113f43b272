/*
 * Plays the public market-data WebSocket of OKX, Bybit or Bitget on a loopback server, so that a
 * client can subscribe, ping and receive book and trade frames in that venue's JSON. One State,
 * shared by the server's callbacks and the coroutines, holds the sockets, the synthetic markets
 * and the test switches behind one mutex. A timer coroutine steps the synthetic models, turns what
 * changed in a book channel into frames and hands them to the subscribed sockets. Requests take
 * the other path: a session passes its text to message, which answers and may push a first book
 * view or start replaying a recording.
 */
#include "testbed/public_feed.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>
#include <climits>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <tuple>

#include "net/await.h"
#include "net/coroutine_warnings.h"
#include "testbed/binance/synthetic_model.h"
#include "testbed/book_checksum.h"

namespace ht::testbed {
namespace asio = boost::asio;
namespace json = boost::json;

namespace {

// Spacing of replayed frames at ReplayPace::step. drive works out its own 100 ms from 1e5
// microseconds, so changing one leaves the other as it was.
constexpr std::chrono::milliseconds kStep{100};

// upgrade compares this with the request path exactly, so a client that dials another venue's path
// gets a 404.
const char* venue_path(FeedVenue venue) {
  switch (venue) {
    case FeedVenue::okx:
      return "/ws/v5/public";
    case FeedVenue::bybit:
      return "/v5/public/linear";
    case FeedVenue::bitget:
      return "/v2/ws/public";
  }
  return "";
}

// The book channels each venue documents on its public socket, with the levels a side each
// carries and whether it sends a snapshot and then changes (else every push is the whole view).
// OKX: "books" 400 levels, "books5" and "bbo-tbt" whole views
// (https://www.okx.com/docs-v5/en/#order-book-trading-market-data-ws-order-book-channel); the
// tick-by-tick "books-l2-tbt" and "books50-l2-tbt" need a login and a VIP tier
// (https://www.okx.com/help/5399923178253), which this socket has no way to give.
// Bybit linear: "orderbook.{1,50,200,500}"; level 1 sends snapshots only
// (https://bybit-exchange.github.io/docs/v5/websocket/public/orderbook).
// Bitget futures: "books" every level, "books1", "books5", "books15" a snapshot each push
// (https://www.bitget.com/docs/classic/websocket/contract/public/Order-Book-Channel).
struct BookChannel {
  // Also the key in SyntheticInstrument::channels and Socket::books, so it must match what clients
  // send letter for letter.
  const char* name;
  // SIZE_MAX lets top run to the end of the model's book. The value also picks behaviour: depth 5
  // adds instId to an OKX whole-view frame, and depth 1 turns on Bybit's repeat.
  std::size_t depth;
  // Also decides who raises the sequence: book_frame when true, step_all when false.
  bool changes;
};

constexpr BookChannel kOkxChannels[] = {
    {"books", 400, true}, {"books5", 5, false}, {"bbo-tbt", 1, false}};
constexpr BookChannel kBybitChannels[] = {{"orderbook.50", 50, true},
                                          {"orderbook.200", 200, true},
                                          {"orderbook.500", 500, true},
                                          {"orderbook.1", 1, false}};
constexpr BookChannel kBitgetChannels[] = {
    {"books", SIZE_MAX, true}, {"books1", 1, false}, {"books5", 5, false}, {"books15", 15, false}};

// The spans point into static tables, so the address of an entry stays valid: start_book compares
// addresses and held stores them. An unknown venue gives an empty span, which main_channel's [0]
// would read past, so a new venue needs a table here.
std::span<const BookChannel> book_channels(FeedVenue venue) {
  switch (venue) {
    case FeedVenue::okx:
      return kOkxChannels;
    case FeedVenue::bybit:
      return kBybitChannels;
    case FeedVenue::bitget:
      return kBitgetChannels;
  }
  return {};
}

// The channel a test's book(), the OKX REST book and a replay stand for: the first, whose
// changes go out first in each step, before the whole views of the same step.
const BookChannel& main_channel(FeedVenue venue) { return book_channels(venue)[0]; }

// Matches the whole name, so "orderbook.5" does not find "orderbook.50". Null means the name is
// not a book channel; it may still be the trade channel, which the callers test for themselves.
const BookChannel* find_channel(FeedVenue venue, std::string_view name) {
  for (const auto& c : book_channels(venue)) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

// Bybit's level-1 book repeats its snapshot, with the same u, after this long without a change.
constexpr std::int64_t kBybitLevel1RepeatMs = 3000;

// One client's subscriptions, shared by the session callbacks, State::sockets and a replay
// coroutine, and used under State::mutex. A closed socket can still be in the list, so code that
// walks the list to send or to count tests open.
struct Socket {
  // Weak, so that a subscription does not keep a finished connection alive; senders lock it and
  // skip the socket when the peer is gone.
  std::weak_ptr<net::WsPeer> peer;
  bool open = true;
  std::string conn_id;
  std::set<std::pair<std::string, std::string>> books;  // book channel, instrument id
  std::set<std::string> trades;                         // instrument ids
  // Set when a recording starts for this socket; deliver then leaves it out, so synthetic frames
  // do not mix with recorded ones.
  bool replaying = false;
};

// The top levels of one side as the channel carries them: price in ticks to size.
using View = std::map<std::int64_t, Fixed>;

// One book channel of an instrument: the view it last sent and its sequence (OKX seqId, Bybit u,
// Bitget seq), the update that made the view. It starts well above 1, since Bybit's u = 1 marks
// a snapshot after a restart.
struct ChannelBook {
  View bids;
  View asks;
  std::int64_t seq = 1000;
  // Wall time in milliseconds of the last frame built for the channel, read for Bybit's level-1
  // repeat.
  std::int64_t pushed_ms = 0;
};

// A synthetic market and what the feed has published of it. The model holds the live book,
// channels the views as of the last step. Prices and sizes are turned to text here alone, so a
// level reads the same in frames, checksums, book() and rest_books().
struct SyntheticInstrument {
  // Decimals come from the smallest move: the tick for prices and, for sizes, the step in the
  // channel's unit. With a step of 0.001 and a contract value of 0.01 that unit step is 0.1, so
  // sizes get one decimal; without a contract value the step itself gives three.
  SyntheticInstrument(const PublicInstrument& p, const binance::SyntheticStart& start)
      : inst(p),
        model(start),
        price_places(decimals_of(p.instrument.tick)),
        size_places(decimals_of(p.contract_value > 0 ? div(p.instrument.step, p.contract_value)
                                                     : p.instrument.step)) {}

  PublicInstrument inst;
  binance::SyntheticModel model;
  // Not owned, and null when no matching model follows this market. The timer coroutine calls it,
  // so it must outlive the running feed.
  Market* matching = nullptr;  // the venue's matching model, trading at the prints
  int price_places;
  int size_places;
  // add_synthetic fills an entry for each channel of the venue before the market becomes visible.
  // book() and rest_books() rely on that, since at() throws on a missing name.
  std::map<std::string, ChannelBook> channels;  // by channel name
  // The last id given out. trade_frame raises it before use, so ids start at 1 for each
  // instrument.
  std::int64_t trade_id = 0;

  std::string price(std::int64_t ticks) const {
    return format_fixed(ticks * inst.instrument.tick, price_places);
  }
  std::string price_of(Fixed value) const { return format_fixed(value, price_places); }
  // Sizes in the channel's unit: contracts on OKX.
  std::string size(Fixed qty) const {
    // With a contract value of 0.01, a quantity of 0.25 is written as 25 contracts.
    return format_fixed(inst.contract_value > 0 ? div(qty, inst.contract_value) : qty, size_places);
  }

  // The model's book cut to the channel's depth.
  std::pair<View, View> top(std::size_t depth) const {
    // Bids are read from the high end and asks from the low end, so the cut keeps the levels
    // nearest the touch. Both results are maps in ascending ticks again, whichever end was read.
    View b, a;
    for (auto it = model.book().bids.rbegin(); it != model.book().bids.rend() && b.size() < depth;
         ++it) {
      b.insert(*it);
    }
    for (auto it = model.book().asks.begin(); it != model.book().asks.end() && a.size() < depth;
         ++it) {
      a.insert(*it);
    }
    return {std::move(b), std::move(a)};
  }
};

// Changes from one view to the next: every level that differs, 0 for one that left.
View diff(const View& before, const View& after) {
  // From {100: 5, 101: 2} to {101: 3, 102: 1} this gives {100: 0, 101: 3, 102: 1}: 100 left, 101
  // changed and 102 is new. Equal views give an empty map, which step_all takes as no change.
  View out;
  for (const auto& [ticks, qty] : before) {
    if (!after.contains(ticks)) out[ticks] = 0;
  }
  for (const auto& [ticks, qty] : after) {
    auto it = before.find(ticks);
    if (it == before.end() || it->second != qty) out[ticks] = qty;
  }
  return out;
}

// Depends on the count alone, so the n-th accepted connection of a feed gets the same id in every
// run: 1 gives 9e3779b1 and 2 gives 3c6ef363. The remainder keeps the value within eight hex
// digits.
std::string hex_id(std::uint64_t n) { return fmt::format("{:08x}", n * 2654435761u % 0xFFFFFFFFu); }

// Sends one text and resumes the awaiting coroutine with whether it was written. run_replay awaits
// it frame by frame, so a slow client holds the replay back instead of piling up frames.
asio::awaitable<bool> send_written(const std::shared_ptr<net::WsPeer>& peer, std::string text) {
  auto ok = co_await asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
      [&peer](auto handler, std::string text) {
        auto ex = asio::get_associated_executor(handler);
        // The completion handler can be moved but not copied; the shared pointer lets the callback
        // that holds it be copied.
        auto held = std::make_shared<decltype(handler)>(std::move(handler));
        peer->send(std::move(text), [ex, held](bool written) {
          // Posting to the handler's executor resumes the coroutine on its own strand and not
          // inside the peer's write callback.
          asio::post(ex, [held, written]() mutable { std::move (*held)(written); });
        });
      },
      asio::use_awaitable, std::move(text));
  co_return ok;
}

}  // namespace

// Held by shared_ptr, because session callbacks and coroutines can outlast the PublicFeed that
// made it. The mutex guards server and the fields declared after the mutex. Coroutines lock it
// after a wait and release it before the next one: a std::mutex must be unlocked by the thread
// that locked it, and a coroutine may resume on another.
struct PublicFeed::State : std::enable_shared_from_this<State> {
  State(asio::io_context& io, Clock& clock, FeedVenue venue) : io(io), clock(clock), venue(venue) {}

  asio::io_context& io;
  Clock& clock;
  // Const, so upgrade and add_synthetic can read it without the lock.
  const FeedVenue venue;
  std::unique_ptr<net::LoopbackServer> server;

  mutable std::mutex mutex;
  std::vector<std::shared_ptr<Socket>> sockets;
  std::map<std::string, std::unique_ptr<SyntheticInstrument>> synthetic;
  std::set<std::string> extra_listed;  // instruments listed without a synthetic market
  double speed = 1;
  // Set once and not cleared, so launch starts a single timer coroutine however often it is
  // called.
  bool driving = false;
  bool stopped = false;
  // Holds back market frames: deliver, start_book and run_replay test it, while acknowledgements,
  // errors and pongs still go out.
  bool silent = false;
  bool answer_pings = true;
  // Book subscriptions made while silent: their first frame goes out when the venue speaks again.
  std::vector<std::tuple<std::weak_ptr<Socket>, const BookChannel*, std::string>> held;
  int pings = 0;
  Clock::SteadyTime refuse_until{};
  std::uint64_t connections = 0;
  // Market frames handed to peers: synthetic pushes, first book views and replayed frames.
  // Acknowledgements, pongs and the texts of push() are not counted.
  int frames = 0;
  std::shared_ptr<const Recording> recording;
  // The id to look for in the recording; run_replay rewrites it to the id the client subscribed
  // to.
  std::string recorded_instrument;
  ReplayPace pace = ReplayPace::step;
  // OKX's older "books" form: a snapshot pushed to each new subscription and a checksum in every
  // push. Off by default, as OKX runs today.
  bool okx_snapshots = false;

  // Under the lock: a market frame to every socket that wants it: `channel` names the book
  // channel of a book frame, and is empty for a trade frame.
  void deliver(const std::string& text, const std::string& inst, const std::string& channel) {
    // The caller has already advanced the views and sequences, so the market moves on in silence.
    // If OKX's seqId went from 1001 to 1005 meanwhile, the next update carries prevSeqId 1005 and
    // the client can see the gap.
    if (silent) return;
    for (const auto& s : sockets) {
      if (!s->open || s->replaying) continue;
      if (channel.empty() ? !s->trades.contains(inst) : !s->books.contains({channel, inst})) {
        continue;
      }
      if (auto peer = s->peer.lock()) {
        peer->send(text);
        ++frames;
      }
    }
  }

  // Whether the venue lists the instrument: a synthetic market, one a test listed, or any while a
  // recording is replayed under the subscribed id.
  bool listed(const std::string& inst) const {
    return synthetic.contains(inst) || extra_listed.contains(inst) || recording != nullptr;
  }

  // Writes a view as the venue's level rows, best price first: bids from the highest tick down,
  // asks from the lowest up. It serves changes as well, where a level that left has quantity 0 and
  // so a size of zero.
  json::array rows(const SyntheticInstrument& m, const View& side, bool bids) const {
    json::array out;
    const auto row = [&](std::int64_t ticks, Fixed qty) {
      json::array r{json::string(m.price(ticks)), json::string(m.size(qty))};
      if (venue == FeedVenue::okx) {
        // OKX rows: price, size, a deprecated "0", and the number of orders at the level.
        r.emplace_back("0");
        r.emplace_back(qty == 0 ? "0" : "1");
      }
      out.push_back(std::move(r));
    };
    if (bids) {
      for (auto it = side.rbegin(); it != side.rend(); ++it) row(it->first, it->second);
    } else {
      for (const auto& [ticks, qty] : side) row(ticks, qty);
    }
    return out;
  }

  // Covers at most the best 25 levels a side, in the same price and size text as the rows. It
  // reads the stored view and not the changes being sent, so that view must already be up to date.
  std::int32_t checksum(const SyntheticInstrument& m, const ChannelBook& book) const {
    std::vector<LevelText> b, a;
    for (auto it = book.bids.rbegin(); it != book.bids.rend() && b.size() < 25; ++it) {
      b.emplace_back(m.price(it->first), m.size(it->second));
    }
    for (auto it = book.asks.begin(); it != book.asks.end() && a.size() < 25; ++it) {
      a.emplace_back(m.price(it->first), m.size(it->second));
    }
    return book_checksum(b, a);
  }

  // The book push of a channel: the whole view when `snapshot`, else the changes given. A
  // snapshot, sent to one new subscriber, carries the current sequence and changes no one's: the
  // next update follows it for every socket alike. An update takes the next sequence. A channel
  // that sends whole views only sends the book's current view, with the sequence of its last
  // change.
  std::string book_frame(SyntheticInstrument& m, const BookChannel& channel, const View& bids,
                         const View& asks, bool snapshot, std::int64_t now) {
    const auto& name = m.inst.name;
    auto& book = m.channels[channel.name];
    // Read before the sequence moves, so that an update links to the one before it: at 1000 it
    // sends prevSeqId 1000 and seqId 1001. A snapshot has no predecessor and sends -1.
    const std::int64_t prev = snapshot ? -1 : book.seq;
    // A whole-view channel is left alone here, because step_all has already raised its sequence if
    // the view changed.
    if (!snapshot && channel.changes) ++book.seq;
    book.pushed_ms = now;
    switch (venue) {
      case FeedVenue::okx: {
        // This form has no action, prevSeqId or checksum, since a push replaces the whole view and
        // needs no link to the last one.
        if (!channel.changes) {
          // "books5" names its instrument in the data too; "bbo-tbt" does not.
          json::object data{{"asks", rows(m, asks, false)}, {"bids", rows(m, bids, true)}};
          if (channel.depth == 5) data["instId"] = name;
          data["ts"] = std::to_string(now);
          data["seqId"] = book.seq;
          return json::serialize(
              json::object{{"arg", json::object{{"channel", channel.name}, {"instId", name}}},
                           {"data", json::array{std::move(data)}}});
        }
        // Since OKX delisted the checksum (https://www.okx.com/docs-v5/log_en, "Delist initial
        // snapshot and checksum field in order book channels") the field is sent as 0.
        json::object data{{"asks", rows(m, asks, false)},
                          {"bids", rows(m, bids, true)},
                          {"ts", std::to_string(now)},
                          {"checksum", okx_snapshots ? checksum(m, book) : 0},
                          {"prevSeqId", prev},
                          {"seqId", book.seq}};
        return json::serialize(
            json::object{{"arg", json::object{{"channel", channel.name}, {"instId", name}}},
                         {"action", snapshot ? "snapshot" : "update"},
                         {"data", json::array{std::move(data)}}});
      }
      case FeedVenue::bybit: {
        // Both counters come from the one sequence and rise together: u 1001 goes with seq 10010.
        json::object data{{"s", name},
                          {"b", rows(m, bids, true)},
                          {"a", rows(m, asks, false)},
                          {"u", book.seq},
                          {"seq", book.seq * 10}};
        return json::serialize(
            json::object{{"topic", std::string(channel.name) + "." + name},
                         {"type", snapshot || !channel.changes ? "snapshot" : "delta"},
                         {"ts", now},
                         {"data", std::move(data)},
                         {"cts", now}});
      }
      case FeedVenue::bitget: {
        // Only "books" carries a checksum; the whole-view channels send 0.
        json::object data{{"asks", rows(m, asks, false)},
                          {"bids", rows(m, bids, true)},
                          {"checksum", channel.changes ? checksum(m, book) : 0},
                          {"seq", book.seq},
                          {"ts", std::to_string(now)}};
        return json::serialize(json::object{
            {"action", snapshot || !channel.changes ? "snapshot" : "update"},
            {"arg",
             json::object{
                 {"instType", "USDT-FUTURES"}, {"channel", channel.name}, {"instId", name}}},
            {"data", json::array{std::move(data)}},
            {"ts", now}});
      }
    }
    return {};
  }
  // Builds one frame for all the trades of a step. The same text goes to every subscriber, and the
  // ids advance even when no one is subscribed. When the buyer was the maker, the seller took the
  // liquidity, so the side is sell.
  std::string trade_frame(SyntheticInstrument& m, const std::vector<binance::SyntheticTrade>& list,
                          std::int64_t now) {
    const auto& name = m.inst.name;
    json::array data;
    for (const auto& t : list) {
      const auto id = std::to_string(++m.trade_id);
      switch (venue) {
        case FeedVenue::okx:
          data.push_back(json::object{{"instId", name},
                                      {"tradeId", id},
                                      {"px", m.price_of(t.price)},
                                      {"sz", m.size(t.qty)},
                                      {"side", t.buyer_maker ? "sell" : "buy"},
                                      {"ts", std::to_string(now)},
                                      {"count", "1"}});
          break;
        case FeedVenue::bybit:
          data.push_back(json::object{{"T", now},
                                      {"s", name},
                                      {"S", t.buyer_maker ? "Sell" : "Buy"},
                                      {"v", m.size(t.qty)},
                                      {"p", m.price_of(t.price)},
                                      {"L", t.buyer_maker ? "MinusTick" : "PlusTick"},
                                      {"i", id},
                                      {"BT", false}});
          break;
        case FeedVenue::bitget:
          data.push_back(json::object{{"ts", std::to_string(now)},
                                      {"price", m.price_of(t.price)},
                                      {"size", m.size(t.qty)},
                                      {"side", t.buyer_maker ? "sell" : "buy"},
                                      {"tradeId", id}});
          break;
      }
    }
    switch (venue) {
      case FeedVenue::okx:
        return json::serialize(
            json::object{{"arg", json::object{{"channel", "trades"}, {"instId", name}}},
                         {"data", std::move(data)}});
      case FeedVenue::bybit:
        return json::serialize(json::object{{"topic", "publicTrade." + name},
                                            {"type", "snapshot"},
                                            {"ts", now},
                                            {"data", std::move(data)}});
      case FeedVenue::bitget:
        return json::serialize(json::object{
            {"action", "update"},
            {"arg",
             json::object{{"instType", "USDT-FUTURES"}, {"channel", "trade"}, {"instId", name}}},
            {"data", std::move(data)},
            {"ts", now}});
    }
    return {};
  }

  // Under the lock: moves each synthetic market one step and sends what came of it, book channels
  // in table order, then trades, then marks to the matching model. Views and sequences advance
  // without subscribers too, so a late subscriber joins the same numbering as the others.
  void step_all(std::int64_t now) {
    for (auto& [name, m] : synthetic) {
      auto step = m->model.next(now);
      for (const auto& channel : book_channels(venue)) {
        auto [b, a] = m->top(channel.depth);
        auto& book = m->channels[channel.name];
        // Compares with the view of the step before, so it must run before the moves below replace
        // that view.
        const View db = diff(book.bids, b), da = diff(book.asks, a);
        const bool changed = !db.empty() || !da.empty();
        // Stored before the frame is built, because checksum reads the stored view and has to
        // describe the book after these changes.
        book.bids = std::move(b);
        book.asks = std::move(a);
        // Raised on a change alone, so a Bybit level-1 repeat carries the same u as the push
        // before it.
        if (changed && !channel.changes) ++book.seq;
        // With the last push at 5000, the step at 8000 sends the view again though nothing
        // changed. book_frame then sets pushed_ms to 8000 and the wait starts over.
        const bool repeat = venue == FeedVenue::bybit && channel.depth == 1 &&
                            now - book.pushed_ms >= kBybitLevel1RepeatMs;
        // A change deep in the book pushes the wide channel and leaves the narrow ones quiet, so
        // the channels' sequences drift apart.
        if (!changed && !repeat) continue;
        const auto text = channel.changes
                              ? book_frame(*m, channel, db, da, false, now)
                              : book_frame(*m, channel, book.bids, book.asks, false, now);
        deliver(text, name, channel.name);
      }
      if (!step.trades.empty()) deliver(trade_frame(*m, step.trades, now), name, {});
      if (m->matching == nullptr) continue;
      // Prints at the current mark are skipped: from a mark of 100, trades at 100, 101, 101 and
      // 102 call set_mark twice, with 101 and 102. The feed's mutex is held here and is not
      // recursive, so set_mark must not call back into this feed.
      Fixed mark = m->matching->mark(name).value_or(0);
      for (const auto& t : step.trades) {
        if (t.price == mark) continue;
        mark = t.price;
        m->matching->set_mark(name, mark);
      }
    }
  }

  // Under the lock. Called from both start and add_synthetic, because the timer needs a server and
  // a market and either may come last. After stop it does nothing.
  void launch() {
    if (driving || stopped || synthetic.empty() || !server) return;
    driving = true;
    asio::co_spawn(asio::make_strand(io), drive(shared_from_this()), asio::detached);
  }

  static asio::awaitable<void> drive(std::shared_ptr<State> state) {
    // Steady time decides when to step, wall time what the frames are stamped with. Both are read
    // once, so the stamps stay evenly spaced even when a wake comes late.
    const auto steady0 = state->clock.steady();
    const auto wall0 = state->clock.wall_ms();
    std::chrono::microseconds period;
    {
      std::lock_guard lock(state->mutex);
      // Speed 1 gives 100000 microseconds and speed 4 gives 25000; zero or a negative speed counts
      // as 1. The floor of 1 matters at extreme speeds, since with a period of 0 the catch-up loop
      // below would not end.
      period = std::chrono::microseconds(std::max<std::int64_t>(
          1, static_cast<std::int64_t>(1e5 / (state->speed > 0 ? state->speed : 1))));
    }
    std::int64_t n = 0;
    while (true) {
      // Waits for a time counted from steady0 and not from now, so late wakes do not add up.
      const bool woke = co_await net::sleep_until(state->clock, steady0 + period * (n + 1));
      std::lock_guard lock(state->mutex);
      if (!woke || state->stopped) co_return;
      // Catches up with a clock that jumped: with a 100 ms period and 350 ms gone, three steps run
      // in this pass, stamped 100, 200 and 300 ms after the start, and the next wake is at 400.
      while (steady0 + period * (n + 1) <= state->clock.steady()) {
        ++n;
        state->step_all(wall0 +
                        std::chrono::duration_cast<std::chrono::milliseconds>(period * n).count());
      }
    }
  }

  // Sends one socket the recorded frames of instrument `from`, renamed to `to`. It has its own
  // reference to the recording, so a later replay() call does not disturb it. It ends with the
  // recording, after stop, or when the socket closes or a write fails.
  static asio::awaitable<void> run_replay(std::shared_ptr<State> state,
                                          std::shared_ptr<Socket> socket,
                                          std::shared_ptr<const Recording> recording,
                                          std::string from, std::string to, ReplayPace pace,
                                          Clock::SteadyTime start) {
    std::int64_t first_us = -1;
    std::int64_t n = 0;
    for (const auto& frame : recording->frames) {
      boost::system::error_code ec;
      auto doc = json::parse(frame.text, ec);
      if (ec || !doc.is_object()) continue;
      auto* arg = doc.as_object().if_contains("arg");
      // Acknowledgements in the recording carry an arg too; their event field tells them from
      // market frames.
      if (!arg || !arg->is_object() || doc.as_object().contains("event")) continue;
      auto& a = arg->as_object();
      const auto* inst = a.if_contains("instId");
      const auto* channel = a.if_contains("channel");
      if (!inst || !channel || *inst != json::value(from)) continue;
      // Takes either spelling of the trade channel, since the venues differ. A replay carries the
      // trades along with the book, whatever the socket's own trade subscriptions.
      if (*channel != "books" && *channel != "trades" && *channel != "trade") continue;
      a["instId"] = to;
      if (first_us < 0) first_us = frame.received_us;
      // At step pace, matching frames go out 100, 200 and 300 ms after the start whatever the
      // recorded gaps. Otherwise the gaps are kept: frames received at 5000000 and 5250000
      // microseconds go out at 0 and 250 ms.
      const auto at = pace == ReplayPace::step
                          ? start + kStep * ++n
                          : start + std::chrono::microseconds(frame.received_us - first_us);
      co_await net::sleep_until(state->clock, at);
      std::shared_ptr<net::WsPeer> peer;
      {
        std::lock_guard lock(state->mutex);
        // The feed may have stopped or the socket closed during the wait, so both are checked
        // after it. The lock ends with this block, before the awaited write.
        if (state->stopped || !socket->open) co_return;
        peer = socket->peer.lock();
        if (!peer) co_return;
        // A frame due in silence is lost, not postponed; the next one keeps its own time.
        if (state->silent) continue;
        ++state->frames;
      }
      // Written from the edited document, since frame.text still has the recorded instrument id.
      std::string text = json::serialize(doc);
      const bool written = co_await send_written(peer, std::move(text));
      if (!written) co_return;
    }
  }

  // Under the lock: after a book subscription, what the channel sends a new subscriber at once:
  // a recording's replay, or the synthetic book's current view (OKX "books" today sends none:
  // its subscribers read GET /api/v5/market/books).
  void start_book(Socket& s, const std::shared_ptr<net::WsPeer>& peer, const BookChannel& channel,
                  const std::string& inst, std::int64_t now) {
    if (recording) {
      // Other book channels are acknowledged but get no replay. Comparing addresses works because
      // both refer to the same static table.
      if (&channel != &main_channel(venue)) return;
      s.replaying = true;
      // This local hides the member of the same name. The loop finds the shared_ptr behind s,
      // because the coroutine must share ownership of the socket and the caller passed a plain
      // reference.
      std::shared_ptr<Socket> held;
      for (const auto& candidate : sockets) {
        if (candidate.get() == &s) held = candidate;
      }
      asio::co_spawn(asio::make_strand(io),
                     run_replay(shared_from_this(), held, recording, recorded_instrument, inst,
                                pace, clock.steady()),
                     asio::detached);
      return;
    }
    auto it = synthetic.find(inst);
    // An instrument added with list() has no market, so its subscription is acknowledged and stays
    // quiet.
    if (it == synthetic.end()) return;
    // Tested before silent, so that such a subscription is not put in held: it has no first frame
    // to wait for.
    if (venue == FeedVenue::okx && channel.changes && !okx_snapshots) return;
    if (silent) {
      for (const auto& candidate : sockets) {
        if (candidate.get() == &s) held.emplace_back(candidate, &channel, inst);
      }
      return;
    }
    auto& m = *it->second;
    const auto& book = m.channels[channel.name];
    // Sends the stored view, not the model's live book, because it is the view that the current
    // sequence stands for; the next update then applies on top of it.
    peer->send(book_frame(m, channel, book.bids, book.asks, true, now));
    ++frames;
  }

  // Under the lock: Bybit's subscribe request, answered once for all its topics; one topic it
  // cannot serve refuses the request. Texts as the live socket answers them: "Invalid topic :[..]"
  // for a topic or depth it does not offer, "Invalid symbol :[..]" for an unlisted symbol.
  void subscribe_bybit(Socket& s, const std::shared_ptr<net::WsPeer>& peer,
                       const json::object& request, std::int64_t now) {
    const auto* args = request.if_contains("args");
    std::vector<std::pair<const BookChannel*, std::string>> books;
    std::vector<std::string> trades;
    std::string refusal;
    for (const auto& topic : args && args->is_array() ? args->as_array() : json::array{}) {
      const std::string t = topic.is_string() ? std::string(topic.as_string()) : "";
      // Split at the last dot, since a book channel's name contains one: "orderbook.50.BTCUSDT"
      // gives "orderbook.50" and "BTCUSDT". Without a dot the whole text is the head and the
      // symbol is empty.
      const auto dot = t.rfind('.');
      const std::string head = dot == std::string::npos ? t : t.substr(0, dot);
      const std::string symbol = dot == std::string::npos ? "" : t.substr(dot + 1);
      const auto* channel = find_channel(venue, head);
      if (!channel && head != "publicTrade") {
        refusal = "Invalid topic :[" + t + "]";
      } else if (!listed(symbol)) {
        refusal = "Invalid symbol :[" + t + "]";
      } else if (channel) {
        // Collected here and applied after the loop, so a refused request leaves the socket's
        // subscriptions as they were.
        books.emplace_back(channel, symbol);
      } else {
        trades.push_back(symbol);
      }
      if (!refusal.empty()) break;
    }
    // Covers missing, empty and non-array args alike, as none of them yields a topic.
    if (refusal.empty() && books.empty() && trades.empty()) refusal = "args required!";
    json::object ack{{"success", refusal.empty()},
                     {"ret_msg", refusal.empty() ? "subscribe" : refusal},
                     {"conn_id", s.conn_id}};
    if (const auto* id = request.if_contains("req_id")) ack["req_id"] = *id;
    ack["op"] = "subscribe";
    // Sent before start_book runs, so the acknowledgement precedes the first book views.
    peer->send(json::serialize(ack));
    if (!refusal.empty()) return;
    for (const auto& inst : trades) s.trades.insert(inst);
    for (const auto& [channel, inst] : books) {
      s.books.insert({channel->name, inst});
      start_book(s, peer, *channel, inst, now);
    }
  }

  // Under the lock: OKX's or Bitget's subscribe request, each argument acknowledged or refused on
  // its own, in the texts the venues answer with. OKX: "60018 Wrong URL or channel:..,instId:..
  // doesn't exist..." for a channel or instrument it does not have, "60011 Please log in" for the
  // tick-by-tick books (https://www.okx.com/docs-v5/en/#error-code-websocket-public). Bitget v2:
  // "30016 Param error" for a channel it does not offer, "30001 instType:..,channel:..,instId:..,
  // precision:null doesn't exist" for an instrument it does not list
  // (https://www.bitget.com/docs/classic/websocket/intro, texts as the live socket sends them).
  void subscribe_args(Socket& s, const std::shared_ptr<net::WsPeer>& peer,
                      const json::object& request, std::int64_t now) {
    const auto* args = request.if_contains("args");
    const char* trade_channel = venue == FeedVenue::okx ? "trades" : "trade";
    // Gives an empty string for a missing key, a value that is not a string or an item that is not
    // an object, so the checks below need no case of their own for these.
    const auto text_of = [](const json::object* arg, const char* key) {
      const auto* v = arg ? arg->if_contains(key) : nullptr;
      return v && v->is_string() ? std::string(v->as_string()) : std::string();
    };
    std::vector<std::pair<const BookChannel*, std::string>> started;
    for (const auto& item : args && args->is_array() ? args->as_array() : json::array{}) {
      const auto* arg = item.if_object();
      const std::string channel_name = text_of(arg, "channel");
      const std::string inst = text_of(arg, "instId");
      const auto* channel = find_channel(venue, channel_name);
      const bool trade = channel_name == trade_channel;
      // Built up front; whether it has gained a code by the end of the checks decides between
      // refusal and acknowledgement.
      json::object error{{"event", "error"}};
      if (venue == FeedVenue::okx) {
        // Tested first, because these names are not in the channel table and would otherwise get
        // the 60018 refusal.
        if (channel_name == "books-l2-tbt" || channel_name == "books50-l2-tbt") {
          error["msg"] = "Please log in";
          error["code"] = "60011";
        } else if ((!channel && !trade) || !listed(inst)) {
          error["msg"] = "Wrong URL or channel:" + channel_name + ",instId:" + inst +
                         " doesn't exist. Please use the correct URL, channel and parameters "
                         "referring to API document.";
          error["code"] = "60018";
        }
        error["connId"] = s.conn_id;
      } else {
        const std::string type = text_of(arg, "instType");
        error["arg"] = item;
        if (!channel && !trade) {
          // Bitget's codes go out as numbers, while OKX's above are strings.
          error["code"] = 30016;
          error["msg"] = "Param error";
        } else if (type != "USDT-FUTURES" || !listed(inst)) {
          error["code"] = 30001;
          error["msg"] = "instType:" + type + ",channel:" + channel_name + ",instId:" + inst +
                         ",precision:null doesn't exist";
        }
        error["op"] = "subscribe";
      }
      if (error.contains("code")) {
        peer->send(json::serialize(error));
        continue;
      }
      json::object ack{{"event", "subscribe"}, {"arg", item}};
      if (venue == FeedVenue::okx) ack["connId"] = s.conn_id;
      peer->send(json::serialize(ack));
      if (trade) {
        s.trades.insert(inst);
      } else {
        s.books.insert({channel->name, inst});
        started.emplace_back(channel, inst);
      }
    }
    // The books' first frames follow the acknowledgements of the request.
    for (const auto& [channel, inst] : started) start_book(s, peer, *channel, inst, now);
  }

  // Under the lock: one unsubscribe request, in the venue's form: Bybit's topics
  // (https://bybit-exchange.github.io/docs/v5/ws/connect), OKX's and Bitget's channel arguments
  // acknowledged one by one with "event":"unsubscribe".
  void unsubscribe(Socket& s, const std::shared_ptr<net::WsPeer>& peer,
                   const json::object& request) {
    const auto* args = request.if_contains("args");
    // A named empty array lets list refer either to the request's own array or to this one without
    // a copy.
    const json::array none;
    const json::array& list = args && args->is_array() ? args->as_array() : none;
    if (venue == FeedVenue::bybit) {
      for (const auto& topic : list) {
        const std::string t = topic.is_string() ? std::string(topic.as_string()) : "";
        const auto dot = t.rfind('.');
        // A topic without a dot names nothing to remove; the request as a whole is still
        // acknowledged as a success.
        if (dot == std::string::npos) continue;
        const std::string head = t.substr(0, dot), symbol = t.substr(dot + 1);
        if (head == "publicTrade") s.trades.erase(symbol);
        // Erasing an absent entry does nothing, so trade topics and unknown channels can pass
        // through here unchecked.
        s.books.erase({head, symbol});
      }
      json::object ack{{"success", true}, {"ret_msg", "unsubscribe"}, {"conn_id", s.conn_id}};
      if (const auto* id = request.if_contains("req_id")) ack["req_id"] = *id;
      ack["op"] = "unsubscribe";
      peer->send(json::serialize(ack));
      return;
    }
    const char* trade_channel = venue == FeedVenue::okx ? "trades" : "trade";
    for (const auto& item : list) {
      const auto* arg = item.if_object();
      const auto* channel = arg ? arg->if_contains("channel") : nullptr;
      const auto* inst = arg ? arg->if_contains("instId") : nullptr;
      if (channel && channel->is_string() && inst && inst->is_string()) {
        const std::string name(inst->as_string());
        if (*channel == trade_channel) s.trades.erase(name);
        s.books.erase({std::string(channel->as_string()), name});
      }
      json::object ack{{"event", "unsubscribe"}, {"arg", item}};
      if (venue == FeedVenue::okx) ack["connId"] = s.conn_id;
      peer->send(json::serialize(ack));
    }
  }

  // Under the lock: answers one text from a client. The bare "ping" of OKX and Bitget is tried
  // before parsing because it is not JSON. Pings are counted even when their answers are switched
  // off.
  void message(Socket& s, const std::shared_ptr<net::WsPeer>& peer, const std::string& text) {
    if (text == "ping" && venue != FeedVenue::bybit) {
      ++pings;
      if (answer_pings) peer->send("pong");
      return;
    }
    boost::system::error_code ec;
    // This form reports an error through ec and does not throw. Text that fails to parse, or is
    // JSON but not an object, leaves request and op null and so falls through to the venue's error
    // reply.
    auto doc = json::parse(text, ec);
    const auto* request = !ec ? doc.if_object() : nullptr;
    const auto* op = request ? request->if_contains("op") : nullptr;
    if (op && *op == "ping" && venue == FeedVenue::bybit) {
      ++pings;
      if (answer_pings) {
        peer->send(json::serialize(json::object{
            {"success", true}, {"ret_msg", "pong"}, {"conn_id", s.conn_id}, {"op", "ping"}}));
      }
      return;
    }
    if (op && *op == "subscribe") {
      if (venue == FeedVenue::bybit) {
        subscribe_bybit(s, peer, *request, clock.wall_ms());
      } else {
        subscribe_args(s, peer, *request, clock.wall_ms());
      }
      return;
    }
    if (op && *op == "unsubscribe") {
      unsubscribe(s, peer, *request);
      return;
    }
    if (venue == FeedVenue::bybit) {
      // Bybit answers text it cannot read, the bare "ping" included, with "Invalid JSON!".
      peer->send(request ? json::serialize(json::object{{"success", false},
                                                        {"ret_msg", "error:invalid op"},
                                                        {"conn_id", s.conn_id},
                                                        {"op", op && op->is_string() ? *op : ""}})
                         : R"({"type":"error","ret_code":"400","ret_msg":"Invalid JSON!"})");
    } else if (venue == FeedVenue::okx) {
      peer->send(json::serialize(json::object{{"event", "error"},
                                              {"code", "60012"},
                                              {"msg", "Invalid request: " + text},
                                              {"connId", s.conn_id}}));
    } else {
      peer->send(json::serialize(json::object{
          {"event", "error"}, {"code", 30002}, {"msg", "Unrecognized request:" + text}}));
    }
  }

  // Decides on one WebSocket handshake: 404 for a wrong path, 503 during a refusal period,
  // otherwise a session whose three callbacks share a new Socket. A refused handshake takes no
  // connection number, so connections() counts the accepted ones.
  std::variant<net::ServerResponse, net::WsSession> upgrade(const net::ServerRequest& request) {
    if (request.path != venue_path(venue)) return net::ServerResponse{404, "text/plain", {}, ""};
    auto socket = std::make_shared<Socket>();
    {
      std::lock_guard lock(mutex);
      if (clock.steady() < refuse_until) {
        return net::ServerResponse{503, "text/plain", {}, "Service Unavailable"};
      }
      socket->conn_id = hex_id(++connections);
    }
    net::WsSession session;
    // The callbacks hold State and the socket by shared_ptr, so both live as long as the session
    // does. The socket joins the list here and not in upgrade, once there is a peer to send to.
    session.opened = [self = shared_from_this(), socket](const std::shared_ptr<net::WsPeer>& peer) {
      std::lock_guard lock(self->mutex);
      socket->peer = peer;
      // The one place where closed sockets leave the list.
      std::erase_if(self->sockets, [](const auto& s) { return !s->open; });
      self->sockets.push_back(socket);
    };
    session.message = [self = shared_from_this(), socket](const std::shared_ptr<net::WsPeer>& peer,
                                                          std::string text) {
      // Held for the whole request, so no frame from step_all can slip between a subscription's
      // acknowledgement and its first book view.
      std::lock_guard lock(self->mutex);
      self->message(*socket, peer, text);
    };
    session.closed = [self = shared_from_this(), socket](const std::shared_ptr<net::WsPeer>&) {
      std::lock_guard lock(self->mutex);
      socket->open = false;
    };
    return session;
  }
};

PublicFeed::PublicFeed(asio::io_context& io, Clock& clock, FeedVenue venue)
    : state_(std::make_shared<State>(io, clock, venue)) {}

// stop may have run already; a second call finds no server and has nothing left to shut down.
PublicFeed::~PublicFeed() { stop(); }

Status PublicFeed::start(const std::optional<net::TlsIdentity>& tls) {
  net::LoopbackServerOptions options;
  options.tls = tls;
  std::lock_guard lock(state_->mutex);
  state_->server = std::make_unique<net::LoopbackServer>(
      state_->io, options,
      [](net::ServerRequest, net::Responder reply) {
        reply.send(net::ServerResponse{404, "text/plain", {}, ""});
      },
      [state = state_.get()](const net::ServerRequest& request) {
        // A plain pointer is captured, because State owns the server: a shared_ptr in this
        // callback would form a cycle that keeps both alive.
        return state->upgrade(request);
      });
  if (auto started = state_->server->start(); !started) return started;
  state_->launch();
  return ok_status();
}

void PublicFeed::stop() {
  std::unique_ptr<net::LoopbackServer> server;
  {
    std::lock_guard lock(state_->mutex);
    // drive and run_replay see this when their current wait ends, and return.
    state_->stopped = true;
    // Taken out under the lock but stopped after it, because the session callbacks take the same
    // mutex and would block if it were held during the shutdown.
    server = std::move(state_->server);
  }
  if (server) server->stop();
}

std::string PublicFeed::origin() const {
  std::lock_guard lock(state_->mutex);
  return state_->server ? state_->server->origin(true) : std::string();
}

void PublicFeed::add_synthetic(const PublicInstrument& instrument, Fixed price,
                               const binance::SyntheticOptions& options, Market* matching) {
  binance::SyntheticStart start;
  start.instrument = instrument.instrument;
  start.price = price;
  // Each venue's market walks on its own: the seed, the venue and the instrument make its stream.
  std::uint64_t h = options.seed * 31 + static_cast<std::uint64_t>(state_->venue) + 7;
  // Unsigned arithmetic wraps modulo 2^64 by definition, so long names are fine. With seed 2 and a
  // venue value of 1, h starts at 2 * 31 + 1 + 7 = 70. The cast gives the same stream whether char
  // is signed or not.
  for (char c : instrument.name) h = h * 1099511628211ULL + static_cast<unsigned char>(c);
  start.seed = h;
  start.depth = options.depth;
  auto m = std::make_unique<SyntheticInstrument>(instrument, start);
  m->matching = matching;
  // Done before taking the lock, while nothing else can reach the market. Starting from the
  // model's opening book gives an early subscriber a full view, and the first step then sends the
  // changes from it.
  for (const auto& channel : book_channels(state_->venue)) {
    auto& book = m->channels[channel.name];
    std::tie(book.bids, book.asks) = m->top(channel.depth);
    book.pushed_ms = state_->clock.wall_ms();
  }
  std::lock_guard lock(state_->mutex);
  // One speed serves the whole feed. drive reads it once as it starts, so a timer already running
  // keeps its period.
  state_->speed = options.speed;
  // Replaces a market of the same name, whose sequences and trade ids then start over.
  state_->synthetic[instrument.name] = std::move(m);
  state_->launch();
}

bool PublicFeed::steer(const std::string& instrument, Fixed price) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->synthetic.find(instrument);
  if (it == state_->synthetic.end() || price <= 0) return false;
  // Dividing by the tick gives a count of ticks and drops the rest: with a tick of 0.5, a price of
  // 100.7 becomes 201.
  it->second->model.steer(price / it->second->inst.instrument.tick);
  return true;
}

// Returns nothing on success, else the reason as text. No frame is sent from here; subscribers
// learn of the wall from the diff of a later step.
std::optional<std::string> PublicFeed::park_wall(const std::string& instrument, bool bid,
                                                 Fixed price, Fixed qty) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->synthetic.find(instrument);
  if (it == state_->synthetic.end()) return "`" + instrument + "` has no synthetic market";
  auto& m = *it->second;
  const auto& inst = m.inst.instrument;
  // The model counts in ticks, so a price between two has no level to rest on: with a tick of 0.5,
  // 100.5 passes as 201 and 100.7 is turned away.
  if (price <= 0 || price % inst.tick != 0) return "the price must be a whole tick";
  if (qty <= 0 || qty % inst.step != 0) return "the quantity must be whole steps";
  if (!m.model.park_wall(bid, price / inst.tick, qty)) {
    return "a wall rests on its own side of the touch";
  }
  return std::nullopt;
}

// Sends the text as it is to every open socket, whatever its subscriptions and even while the feed
// is silent.
void PublicFeed::push(const std::string& text) {
  std::lock_guard lock(state_->mutex);
  for (const auto& s : state_->sockets) {
    if (auto peer = s->peer.lock(); peer && s->open) peer->send(text);
  }
}

// A book subscribed while silent gets its first frame once the venue speaks again, as a stalled
// venue sends it once it has it.
void PublicFeed::set_silent(bool silent) {
  std::lock_guard lock(state_->mutex);
  // Set before the held books are started; otherwise start_book would put them straight back into
  // held.
  state_->silent = silent;
  if (silent) return;
  auto held = std::move(state_->held);
  state_->held.clear();
  for (const auto& [socket, channel, inst] : held) {
    auto s = socket.lock();
    auto peer = s ? s->peer.lock() : nullptr;
    // The client may have closed or unsubscribed during the silence. Those that remain get the
    // view as it is now, not as it was when they subscribed.
    if (!peer || !s->open || !s->books.contains({channel->name, inst})) continue;
    state_->start_book(*s, peer, *channel, inst, state_->clock.wall_ms());
  }
}

void PublicFeed::set_answer_pings(bool answer) {
  std::lock_guard lock(state_->mutex);
  state_->answer_pings = answer;
}

// 1000 is WebSocket's code for a normal closure. A socket counts as open until its closed callback
// has run, so open_sockets() can lag behind this call.
void PublicFeed::drop_all() {
  std::lock_guard lock(state_->mutex);
  for (const auto& s : state_->sockets) {
    if (auto peer = s->peer.lock(); peer && s->open) peer->close(1000, "");
  }
}

// Affects new handshakes and leaves open sockets alone. A later call replaces the deadline, so a
// period of zero ends the refusal at once.
void PublicFeed::refuse_for(std::chrono::milliseconds period) {
  std::lock_guard lock(state_->mutex);
  state_->refuse_until = state_->clock.steady() + period;
}

void PublicFeed::replay(std::shared_ptr<const Recording> recording, std::string recorded_instrument,
                        ReplayPace pace) {
  std::lock_guard lock(state_->mutex);
  state_->recording = std::move(recording);
  state_->recorded_instrument = std::move(recorded_instrument);
  state_->pace = pace;
}

void PublicFeed::set_okx_pushed_snapshots(bool pushed) {
  std::lock_guard lock(state_->mutex);
  state_->okx_snapshots = pushed;
}

void PublicFeed::list(const std::string& instrument) {
  std::lock_guard lock(state_->mutex);
  state_->extra_listed.insert(instrument);
}

// Gives the main channel's stored view and not the model's live book, so it agrees with a client
// that has applied the updates up to seq. Nothing is returned for an instrument without a
// synthetic market.
std::optional<BookView> PublicFeed::book(const std::string& instrument, std::size_t depth) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->synthetic.find(instrument);
  if (it == state_->synthetic.end()) return std::nullopt;
  const auto& m = *it->second;
  const auto& book = m.channels.at(main_channel(state_->venue).name);
  BookView out;
  for (auto i = book.bids.rbegin(); i != book.bids.rend() && out.bids.size() < depth; ++i) {
    out.bids.emplace_back(m.price(i->first), m.size(i->second));
  }
  for (auto i = book.asks.begin(); i != book.asks.end() && out.asks.size() < depth; ++i) {
    out.asks.emplace_back(m.price(i->first), m.size(i->second));
  }
  out.seq = book.seq;
  return out;
}

// seqId lets a client join this book to the stream: with 1004 here, the next pushed update has
// prevSeqId 1004 and follows directly.
std::optional<json::object> PublicFeed::rest_books(const std::string& instrument,
                                                   std::size_t depth) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->synthetic.find(instrument);
  if (it == state_->synthetic.end()) return std::nullopt;
  auto& m = *it->second;
  const auto& book = m.channels.at(main_channel(state_->venue).name);
  // Cut into views again because rows takes one and does the ordering itself.
  View b, a;
  for (auto i = book.bids.rbegin(); i != book.bids.rend() && b.size() < depth; ++i) b.insert(*i);
  for (auto i = book.asks.begin(); i != book.asks.end() && a.size() < depth; ++i) a.insert(*i);
  return json::object{{"asks", state_->rows(m, a, false)},
                      {"bids", state_->rows(m, b, true)},
                      {"ts", std::to_string(state_->clock.wall_ms())},
                      {"seqId", book.seq}};
}

int PublicFeed::open_sockets() const {
  std::lock_guard lock(state_->mutex);
  return static_cast<int>(std::count_if(state_->sockets.begin(), state_->sockets.end(),
                                        [](const auto& s) { return s->open; }));
}

int PublicFeed::connections() const {
  std::lock_guard lock(state_->mutex);
  return static_cast<int>(state_->connections);
}

int PublicFeed::pings() const {
  std::lock_guard lock(state_->mutex);
  return state_->pings;
}

// Looks at book subscriptions on whichever channel; a socket subscribed to trades alone does not
// count.
bool PublicFeed::subscribed(const std::string& instrument) const {
  std::lock_guard lock(state_->mutex);
  return std::any_of(state_->sockets.begin(), state_->sockets.end(), [&](const auto& s) {
    return s->open && std::any_of(s->books.begin(), s->books.end(),
                                  [&](const auto& b) { return b.second == instrument; });
  });
}

int PublicFeed::frames_sent() const {
  std::lock_guard lock(state_->mutex);
  return state_->frames;
}

}  // namespace ht::testbed
