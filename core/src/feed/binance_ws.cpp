#include "feed/binance_ws.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "book/number_text.h"
#include "feed/binance_frame.h"
#include "feed/binance_public.h"
#include "feed/feed_events.h"
#include "feed/payloads.h"
#include "feed/recording.h"
#include "net/coroutine_warnings.h"
#include "net/inbox.h"

namespace ht {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kEmitEvery = 50ms;
constexpr std::chrono::milliseconds kHealthEvery = 5s;
constexpr std::chrono::milliseconds kTimeEvery = 60s;
// The first clock measurement is waited for at most this long; a later answer still fills in
// the offset.
constexpr std::chrono::milliseconds kFirstSyncBound = 10s;
constexpr std::chrono::milliseconds kLongConnection = 60s;
constexpr std::uint32_t kRefetchAt = 20;
constexpr std::uint32_t kGiveUpAfter = 60;
constexpr unsigned kMaxAttempt = 10;

// What wakes a feed's task. Everything that happens to a feed arrives here: the stop signal,
// the websocket's answers and the feed's own short tasks, so that every wait of the task can
// end on the stop signal.
struct StopChanged {};
struct Connected {
  net::NetResult<net::WsConnection> result;
};
struct FrameArrived {
  net::NetResult<std::optional<net::WsMessage>> result;
};
struct TimeSynced {};
struct SnapshotLoaded {};

struct FeedEvent {
  std::uint64_t connection = 0;  // the connection it belongs to; 0 for the stop signal
  std::variant<StopChanged, Connected, FrameArrived, TimeSynced, SnapshotLoaded> what;
};

using Inbox = net::Inbox<FeedEvent>;

// How a connection ended: by the stop signal, or with the error text the task logs.
struct Ended {
  bool stopped = false;
  std::string error;
};

Ended stopped() { return Ended{true, {}}; }
Ended failed(std::string error) { return Ended{false, std::move(error)}; }

// An event name as the health warning quotes it: in double quotes, with quotes, backslashes and
// control characters escaped, so that a name sent by the venue cannot forge a log line.
void append_quoted(std::string& out, std::string_view name) {
  out += '"';
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", byte);
    } else {
      out += c;
    }
  }
  out += '"';
}

std::string format_counts(const std::map<std::string, std::uint64_t>& counts) {
  std::string out = "{";
  bool first = true;
  for (const auto& [name, count] : counts) {
    if (!first) out += ", ";
    first = false;
    append_quoted(out, name);
    out += ": ";
    out += fmt::format("{}", count);
  }
  out += '}';
  return out;
}

// A number text of a trade; 0 when absent or not a number.
double trade_number(const std::optional<std::string>& text) {
  if (!text) return 0;
  return parse_number_text(*text).value_or(0);
}

// The changed levels of one side since the last book payload, one per price (by its exact bit
// pattern), the latest quantity winning.
using PendingLevels = std::unordered_map<std::uint64_t, Level>;

void put_pending(PendingLevels& pending, const Levels& levels) {
  for (const Level& level : levels) pending[std::bit_cast<std::uint64_t>(level.price)] = level;
}

Levels take_pending(PendingLevels& pending) {
  Levels levels;
  levels.reserve(pending.size());
  for (const auto& [bits, level] : pending) levels.push_back(level);
  pending.clear();
  return levels;
}

// One websocket connection of a feed, from connecting to its end. Everything is made fresh at
// its start and dropped at its end, so a reconnect starts from clean values; the book and the
// aggregator are the feed's and outlive it.
class Connection {
 public:
  Connection(asio::io_context& io, const BinanceFeedInputs& in, std::shared_ptr<Inbox> inbox,
             std::uint64_t id, const std::uint64_t& resyncs)
      : io_(io),
        in_(in),
        clock_(*in.network->clock),
        inbox_(std::move(inbox)),
        id_(id),
        resyncs_(resyncs),
        current_(std::make_shared<std::atomic<bool>>(true)),
        skew_(std::make_shared<std::atomic<std::int64_t>>(0)),
        loads_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

  ~Connection() {
    // Snapshot replies still on their way belong to this connection's stream only.
    current_->store(false);
  }

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  asio::awaitable<Ended> run() {
    auto unconnected = co_await connect();
    if (unconnected) co_return *unconnected;
    {
      std::lock_guard lock(in_.book->mutex);
      in_.book->book = LocalBook(!in_.market.futures);
    }
    start_snapshot_fetch();
    book_ts_ = clock_.wall_ms();
    const auto started = clock_.steady();
    next_emit_ = started;
    next_health_ = started;
    last_trade_ms_ = clock_.wall_ms();
    auto unsynced = co_await first_time_sync();
    if (unsynced) co_return *unsynced;
    next_time_ = clock_.steady() + kTimeEvery;
    record_path_ = record_path_from_env(in_.symbol);
    read_next();
    co_return co_await serve();
  }

 private:
  // Opens the combined stream; the websocket client bounds the attempt with its own time-out.
  asio::awaitable<std::optional<Ended>> connect() {
    in_.network->ws.connect(
        binance_stream_url(in_.market, in_.symbol), {},
        [inbox = inbox_, id = id_](net::NetResult<net::WsConnection> r) {
          inbox->push(FeedEvent{id, Connected{std::move(r)}});
        },
        inbox_->strand());
    while (true) {
      auto event = co_await inbox_->next(Clock::SteadyTime::max());
      if (!event) continue;
      if (std::holds_alternative<StopChanged>(event->what)) {
        if (in_.stop->value()) co_return stopped();
        continue;
      }
      if (event->connection != id_) continue;
      if (auto* connected = std::get_if<Connected>(&event->what)) {
        if (!connected->result.ok()) co_return failed("connect: " + connected->result.error());
        socket_.emplace(std::move(*connected->result));
        co_return std::nullopt;
      }
    }
  }

  // Measures the clock offset before serving the stream, at most kFirstSyncBound long.
  asio::awaitable<std::optional<Ended>> first_time_sync() {
    bool synced = false;
    start_time_sync([inbox = inbox_, id = id_] { inbox->push(FeedEvent{id, TimeSynced{}}); });
    const auto bound = clock_.steady() + kFirstSyncBound;
    while (!synced) {
      auto event = co_await inbox_->next(bound);
      if (!event) break;
      if (std::holds_alternative<StopChanged>(event->what)) {
        if (in_.stop->value()) co_return stopped();
      } else if (event->connection == id_) {
        if (std::holds_alternative<TimeSynced>(event->what)) synced = true;
      }
    }
    co_return std::nullopt;
  }

  void start_time_sync(std::function<void()> done) {
    asio::co_spawn(asio::make_strand(io_),
                   server_time_task(in_.network->http, clock_, in_.market.time_url, skew_),
                   [done = std::move(done)](std::exception_ptr) {
                     if (done) done();
                   });
  }

  void start_snapshot_fetch() {
    spawn_snapshot_fetch(io_, in_.network->http, in_.book, in_.symbol, in_.market.depth_url,
                         in_.market.futures,
                         SnapshotFetchHooks{current_, loads_, [inbox = inbox_, id = id_] {
                                              inbox->push(FeedEvent{id, SnapshotLoaded{}});
                                            }});
  }

  void read_next() {
    socket_->read([inbox = inbox_, id = id_](net::NetResult<std::optional<net::WsMessage>> r) {
      inbox->push(FeedEvent{id, FrameArrived{std::move(r)}});
    });
  }

  // The loop: each pass runs one ready branch among the health tick, the server-time tick, the
  // next event (a frame or the stop signal) and the emit tick, starting the
  // search at a different branch every pass so that none starves the others. Late ticks are
  // caught up one after another rather than skipped.
  asio::awaitable<Ended> serve() {
    std::optional<FeedEvent> held;
    unsigned turn = 0;
    while (true) {
      if (!held) held = inbox_->try_pop();
      const auto now = clock_.steady();
      // One bit per branch, in the order health, server time, event, emit.
      const unsigned ready = (now >= next_health_ ? 1u : 0u) | (now >= next_time_ ? 2u : 0u) |
                             (held ? 4u : 0u) | (now >= next_emit_ ? 8u : 0u);
      if (ready == 0) {
        // (No braced list here: GCC 12 cannot keep one across a suspension.)
        const auto deadline = std::min(next_health_, std::min(next_time_, next_emit_));
        held = co_await inbox_->next(deadline);
        continue;
      }
      unsigned pick = turn % 4;
      while ((ready & (1u << pick)) == 0) pick = (pick + 1) % 4;
      ++turn;
      switch (pick) {
        case 0:
          health_tick();
          next_health_ += kHealthEvery;
          break;
        case 1:
          start_time_sync({});
          next_time_ += kTimeEvery;
          break;
        case 2: {
          FeedEvent event = std::move(*held);
          held.reset();
          if (auto ended = on_event(event)) co_return *ended;
          break;
        }
        default:
          emit_tick();
          next_emit_ += kEmitEvery;
          break;
      }
    }
  }

  std::optional<Ended> on_event(FeedEvent& event) {
    if (std::holds_alternative<StopChanged>(event.what)) {
      if (in_.stop->value()) return stopped();
      return std::nullopt;
    }
    // Answers that belong to an earlier connection are left behind.
    if (event.connection != id_) return std::nullopt;
    if (auto* frame = std::get_if<FrameArrived>(&event.what)) return on_frame(frame->result);
    // A loaded snapshot goes to the windows at once, not at the next tick: until it comes they
    // have no book to draw.
    if (std::holds_alternative<SnapshotLoaded>(event.what)) {
      next_emit_ = std::min(next_emit_, clock_.steady());
    }
    return std::nullopt;
  }

  std::optional<Ended> on_frame(net::NetResult<std::optional<net::WsMessage>>& result) {
    if (!result.ok()) return failed("ws error: " + result.error());
    if (!result->has_value()) return failed("ws closed");
    const net::WsMessage& message = **result;
    if (!message.binary) {
      if (record_path_) append_record(*record_path_, message.data);
      auto event = decode_frame(message.data, &depth_.bids, &depth_.asks);
      if (!event.ok()) return failed("bad frame: " + event.error());
      if (!event->e) {
        ++other_counts_["<no-e>"];
      } else if (*event->e == "trade" || *event->e == "aggTrade") {
        on_trade(*event);
      } else if (*event->e == "depthUpdate") {
        if (auto ended = on_depth(*event)) return ended;
      } else {
        ++other_counts_[*event->e];
      }
    }
    read_next();
    return std::nullopt;
  }

  void on_trade(const RawEvent& event) {
    // Counted before any check: a trade dropped below is still a sign of life.
    ++trades5s_;
    if (const auto now = clock_.wall_ms(); now != 0) last_trade_ms_ = now;
    const double price = trade_number(event.p);
    const double qty = trade_number(event.q);
    if (!(std::isfinite(price) && price > 0 && std::isfinite(qty) && qty > 0)) return;
    const bool buyer_maker = event.m.value_or(false);
    const std::int64_t ts = event.T.value_or(0);
    trade_queue_.push_back(TapeTradeFrame{in_.symbol, in_.market.venue, price, qty, buyer_maker, ts,
                                          event.X.value_or("")});
    const std::uint64_t secs = ts >= 1000 ? static_cast<std::uint64_t>(ts / 1000) : 0;
    std::optional<ClusterEviction> eviction;
    {
      std::lock_guard lock(in_.aggregator->mutex);
      eviction = in_.aggregator->aggregator.add_trade(secs, price, qty, buyer_maker);
    }
    if (eviction) append_cluster_history(*eviction);
    cluster_dirty_ = true;
  }

  std::optional<Ended> on_depth(const RawEvent& event) {
    ++depth5s_;
    DepthDiff& diff = depth_;  // its levels were read with the frame
    diff.u = event.u.value_or(0);
    diff.pu = event.pu.value_or(0);
    diff.U = event.U.value_or(0);
    DiffOutcome outcome;
    {
      std::lock_guard lock(in_.book->mutex);
      outcome = in_.book->book.apply_diff(diff);
    }
    switch (outcome) {
      case DiffOutcome::Applied:
        unbridged_ = 0;
        put_pending(pending_bids_, diff.bids);
        put_pending(pending_asks_, diff.asks);
        if (event.E) book_ts_ = *event.E;
        return std::nullopt;
      case DiffOutcome::Buffered:
        ++unbridged_;
        if (unbridged_ == kRefetchAt) {
          feed_log(fmt::format(
              "[feed:{}] book not bridged after {} depth frames — refetching the snapshot",
              in_.symbol, kRefetchAt));
          start_snapshot_fetch();
        }
        if (unbridged_ > kGiveUpAfter) {
          return failed(fmt::format(
              "book never bridged to the REST snapshot after {} depth frames — refetching",
              kGiveUpAfter));
        }
        return std::nullopt;
      case DiffOutcome::Stale:
        return std::nullopt;
      case DiffOutcome::Gap:
        return failed("sequence gap (pu mismatch) — resyncing");
    }
    return std::nullopt;
  }

  void emit_tick() {
    const std::int64_t now = clock_.wall_ms();
    // Every snapshot loaded into the book goes to the windows whole, not only the first of the
    // connection: after a refetch the book no longer holds what the windows were sent before.
    std::optional<BookCopy> full;
    std::uint64_t seq = 0;
    {
      std::lock_guard lock(in_.book->mutex);
      const LocalBook& book = in_.book->book;
      seq = book.last_update_id;
      const std::uint64_t loads = loads_->load();
      if (seq != 0 && loads != loads_sent_) {
        loads_sent_ = loads;
        full = BookCopy{book.bids.ascending(), book.asks.ascending(), seq};
      }
    }
    if (full) {
      pending_bids_.clear();
      pending_asks_.clear();
      emit_book(feed_event::book_snapshot, std::move(full->bids), std::move(full->asks),
                full->last_update_id, now);
    } else if (!pending_bids_.empty() || !pending_asks_.empty()) {
      emit_book(feed_event::book_delta, take_pending(pending_bids_), take_pending(pending_asks_),
                seq, now);
    }

    if (!trade_queue_.empty()) {
      std::string payload;
      write_tape_trades(payload, trade_queue_);
      trade_queue_.clear();
      (void)emit_feed_event(*in_.app, feed_event::tape_trade, payload);
    }

    if (cluster_dirty_) {
      cluster_dirty_ = false;
      const auto update = clusters_.next(*in_.aggregator);
      if (!update.buckets.empty()) {
        std::string payload;
        write_cluster_update(payload, in_.symbol, in_.market.venue, update.buckets, update.partial);
        const auto sent = emit_feed_event(*in_.app, feed_event::cluster_update, payload);
        if (!sent.ok()) {
          feed_log(
              fmt::format("[feed:{}] clusterUpdate emit failed: {}", in_.symbol, sent.error()));
        } else {
          if (!clusters_.primed()) {
            feed_log(fmt::format("[feed:{}] first clusterUpdate emitted ({} candles)", in_.symbol,
                                 update.buckets.size()));
          }
          clusters_.sent(update);
        }
      }
    }
  }

  void emit_book(std::string_view name, Levels bids, Levels asks, std::uint64_t seq,
                 std::int64_t now) {
    const BookMsg msg{in_.symbol, in_.market.venue, std::move(bids), std::move(asks), seq, book_ts_,
                      now};
    std::string payload;
    write_book_msg(payload, msg);
    (void)emit_feed_event(*in_.app, name, payload);
  }

  void health_tick() {
    if (depth5s_ > 0 && trades5s_ == 0) {
      feed_log(fmt::format(
          "[feed:{}] WARN no trades in 5s (depth={}, other={}) — Binance @trade/@aggTrade may be "
          "down",
          in_.symbol, depth5s_, format_counts(other_counts_)));
    }
    const std::int64_t now = clock_.wall_ms();
    const FeedHealthRaw health{in_.symbol,
                               in_.market.venue,
                               depth5s_,
                               trades5s_,
                               std::max<std::int64_t>(now - last_trade_ms_, 0),
                               resyncs_,
                               skew_->load()};
    std::string payload;
    write_feed_health(payload, health);
    (void)emit_feed_event(*in_.app, feed_event::feed_health, payload);
    depth5s_ = 0;
    trades5s_ = 0;
    other_counts_.clear();
  }

  asio::io_context& io_;
  const BinanceFeedInputs& in_;
  Clock& clock_;
  std::shared_ptr<Inbox> inbox_;
  const std::uint64_t id_;
  const std::uint64_t& resyncs_;
  // True while this connection runs; its snapshot fetches load into the book only then.
  std::shared_ptr<std::atomic<bool>> current_;
  std::shared_ptr<std::atomic<std::int64_t>> skew_;
  // Snapshots loaded by this connection's fetches, and the count whose book went out whole.
  std::shared_ptr<std::atomic<std::uint64_t>> loads_;
  std::uint64_t loads_sent_ = 0;
  std::optional<net::WsConnection> socket_;
  std::optional<std::filesystem::path> record_path_;

  // The depth event being handled, its levels read by decode_frame into vectors kept from one
  // frame to the next.
  DepthDiff depth_;
  PendingLevels pending_bids_;
  PendingLevels pending_asks_;
  std::vector<TapeTradeFrame> trade_queue_;
  std::uint64_t depth5s_ = 0;
  std::uint64_t trades5s_ = 0;
  std::map<std::string, std::uint64_t> other_counts_;
  std::uint32_t unbridged_ = 0;
  bool cluster_dirty_ = true;
  ClusterUpdates clusters_;
  std::int64_t book_ts_ = 0;
  std::int64_t last_trade_ms_ = 0;
  Clock::SteadyTime next_emit_{};
  Clock::SteadyTime next_health_{};
  Clock::SteadyTime next_time_{};
};

// The feed's life: connections one after another with a growing wait between failed ones,
// until the stop signal turns true.
asio::awaitable<void> binance_feed_task(asio::io_context& io, BinanceFeedInputs in) {
  Clock& clock = *in.network->clock;
  auto inbox = std::make_shared<Inbox>(co_await asio::this_coro::executor, clock);
  const auto stop_watch = in.stop->watch([inbox] { inbox->push(FeedEvent{0, StopChanged{}}); });
  unsigned attempt = 0;
  std::uint64_t resyncs = 0;
  std::uint64_t connection = 0;
  while (true) {
    if (in.stop->value()) co_return;
    const auto started = clock.steady();
    Ended ended;
    {
      Connection run(io, in, inbox, ++connection, resyncs);
      ended = co_await run.run();
    }
    if (ended.stopped) co_return;
    if (clock.steady() - started >= kLongConnection) attempt = 0;
    ++resyncs;
    const auto delay = std::chrono::seconds(std::min(3u << attempt, 30u));
    // The wait is measured from before it is announced, so whoever reads the line and then
    // moves the clock moves it past the wait's start.
    const auto until = clock.steady() + delay;
    feed_log(
        fmt::format("[feed:{}] {}, reconnecting in {}s", in.symbol, ended.error, delay.count()));
    while (true) {
      auto event = co_await inbox->next(until);
      if (!event) break;
      if (std::holds_alternative<StopChanged>(event->what)) {
        if (in.stop->value()) co_return;
        break;  // changed but still false: the next connection starts at once
      }
      // Anything else belongs to the connection that ended.
    }
    attempt = std::min(attempt + 1, kMaxAttempt);
  }
}

}  // namespace

void spawn_binance_feed(asio::io_context& io, BinanceFeedInputs inputs) {
  asio::co_spawn(asio::make_strand(io), binance_feed_task(io, std::move(inputs)), asio::detached);
}

}  // namespace ht
