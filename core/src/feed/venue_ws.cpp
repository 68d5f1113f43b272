#include "feed/venue_ws.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "exchange/specs.h"
#include "feed/feed_events.h"
#include "feed/payloads.h"
#include "feed/venue_feed.h"
#include "net/coroutine_warnings.h"
#include "net/inbox.h"

namespace ht {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kEmitEvery = 50ms;
constexpr std::chrono::milliseconds kHealthEvery = 5s;
// A connection's handshake is given this long, whatever the client's own bound.
constexpr std::chrono::milliseconds kConnectBound = 10s;
constexpr std::chrono::milliseconds kLongConnection = 60s;
constexpr unsigned kMaxAttempt = 10;
constexpr std::uint32_t kSilentTicks = 2;

// Everything that wakes the task arrives here, so that every wait can end on the stop signal.
struct StopChanged {};
struct SpecRead {
  Result<InstrumentSpec> result;
};
struct Connected {
  net::NetResult<net::WsConnection> result;
};
struct Written {
  net::NetStatus result;
};
struct FrameArrived {
  net::NetResult<std::optional<net::WsMessage>> result;
};
struct RestBookRead {
  net::NetResult<net::HttpResponse> result;
};

struct FeedEvent {
  std::uint64_t attempt = 0;  // the attempt it belongs to; 0 for the stop signal
  std::variant<StopChanged, SpecRead, Connected, Written, FrameArrived, RestBookRead> what;
};

using Inbox = net::Inbox<FeedEvent>;

// How a connection ended: by the stop signal, or with the error text the task logs.
struct Ended {
  bool stopped = false;
  std::string error;
};

Ended stopped() { return Ended{true, {}}; }
Ended failed(std::string error) { return Ended{false, std::move(error)}; }

// The changed levels of one side since the last bookDelta, one per price (by its exact bit
// pattern), the latest quantity winning.
using PendingLevels = std::unordered_map<std::uint64_t, Level>;

Levels take_pending(PendingLevels& pending) {
  Levels levels;
  levels.reserve(pending.size());
  for (const auto& [bits, level] : pending) levels.push_back(level);
  pending.clear();
  return levels;
}

asio::awaitable<void> read_spec(VenueHttp http, SpecOrigins origins, std::string venue,
                                std::string symbol, std::shared_ptr<Inbox> inbox,
                                std::uint64_t attempt) {
  auto spec = co_await fetch_instrument_spec(std::move(http), std::move(origins), std::move(venue),
                                             std::move(symbol), false);
  inbox->push(FeedEvent{attempt, SpecRead{std::move(spec)}});
}

// One attempt: reading the contract value where sizes are contracts, connecting, subscribing
// and serving the stream until it ends. Everything of a connection is made fresh here; the
// book and the aggregator are the feed's and outlive it.
class Connection {
 public:
  Connection(const VenueFeedInputs& in, const VenueFeed& adapter, std::shared_ptr<Inbox> inbox,
             std::uint64_t id, std::uint64_t& resyncs)
      : in_(in),
        adapter_(adapter),
        clock_(*in.network->clock),
        inbox_(std::move(inbox)),
        id_(id),
        resyncs_(resyncs) {}

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  ~Connection() {
    if (socket_) socket_->close();
  }

  asio::awaitable<Ended> run() {
    if (adapter_.sizes_in_contracts()) {
      auto unread = co_await read_contract_value();
      if (unread) co_return *unread;
    }
    auto unconnected = co_await connect();
    if (unconnected) co_return *unconnected;
    std::vector<std::string> messages = adapter_.subscribe_messages(in_.symbol);
    for (std::string& text : messages) {
      socket_->send(std::move(text), [inbox = inbox_, id = id_](net::NetStatus r) {
        inbox->push(FeedEvent{id, Written{std::move(r)}});
      });
      auto unwritten = co_await written();
      if (unwritten) co_return *unwritten;
    }
    reset();
    read_next();
    co_return co_await serve();
  }

 private:
  // The next event of this attempt or the stop; nothing once the clock reaches `deadline`.
  // Answers of earlier attempts are left behind.
  asio::awaitable<std::optional<FeedEvent>> next(Clock::SteadyTime deadline, bool& stop) {
    while (true) {
      auto event = co_await inbox_->next(deadline);
      if (!event) co_return std::nullopt;
      if (std::holds_alternative<StopChanged>(event->what)) {
        if (in_.stop->value()) {
          stop = true;
          co_return std::nullopt;
        }
        continue;
      }
      if (event->attempt == id_) co_return event;
    }
  }

  // The cached instrument spec of the symbol; the live market's, as the feed reads.
  asio::awaitable<std::optional<Ended>> read_contract_value() {
    // (The executor is read on its own: GCC 12 mishandles temporaries that share a full
    // expression with a suspension.)
    const auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(
        executor,
        read_spec(VenueHttp{in_.network->http, &clock_}, spec_origins(in_.network->endpoints),
                  in_.venue, in_.symbol, inbox_, id_),
        asio::detached);
    bool stop = false;
    while (true) {
      auto event = co_await next(Clock::SteadyTime::max(), stop);
      if (stop) co_return stopped();
      if (!event) continue;
      if (auto* read = std::get_if<SpecRead>(&event->what)) {
        if (!read->result) co_return failed("connect: " + read->result.error());
        contract_value_ = read->result->contract_value.value_or(1);
        co_return std::nullopt;
      }
    }
  }

  asio::awaitable<std::optional<Ended>> connect() {
    in_.network->ws.connect(
        adapter_.ws_url(in_.network->endpoints, in_.symbol), {},
        [inbox = inbox_, id = id_](net::NetResult<net::WsConnection> r) {
          inbox->push(FeedEvent{id, Connected{std::move(r)}});
        },
        inbox_->strand());
    const auto bound = clock_.steady() + kConnectBound;
    bool stop = false;
    while (true) {
      auto event = co_await next(bound, stop);
      if (stop) co_return stopped();
      if (!event) co_return failed("connect: timed out");
      if (auto* connected = std::get_if<Connected>(&event->what)) {
        if (!connected->result.ok()) co_return failed("connect: " + connected->result.error());
        socket_.emplace(std::move(*connected->result));
        co_return std::nullopt;
      }
    }
  }

  asio::awaitable<std::optional<Ended>> written() {
    bool stop = false;
    while (true) {
      auto event = co_await next(Clock::SteadyTime::max(), stop);
      if (stop) co_return stopped();
      if (!event) continue;
      if (auto* done = std::get_if<Written>(&event->what)) {
        if (!done->result.ok()) co_return failed("subscribe: " + done->result.error());
        co_return std::nullopt;
      }
    }
  }

  // A subscribed connection starts from an empty book that only a snapshot makes ready.
  void reset() {
    {
      std::lock_guard lock(in_.book->mutex);
      in_.book->book = LocalBook();
    }
    sync_.emplace(adapter_.book_rule(), contract_value_, adapter_.book_depth());
    const std::int64_t now = clock_.wall_ms();
    last_book_ms_ = now;
    last_trade_ms_ = now;
    const auto started = clock_.steady();
    next_emit_ = started;
    next_health_ = started;
  }

  void read_next() {
    socket_->read([inbox = inbox_, id = id_](net::NetResult<std::optional<net::WsMessage>> r) {
      inbox->push(FeedEvent{id, FrameArrived{std::move(r)}});
    });
  }

  // Each pass serves one ready source among the health tick, the next event (a frame or the
  // stop signal) and the emit tick, starting the search at a different one every pass so that
  // none starves the others. Late ticks are caught up one after another, none skipped.
  asio::awaitable<Ended> serve() {
    std::optional<FeedEvent> held;
    unsigned turn = 0;
    while (true) {
      if (!held) held = inbox_->try_pop();
      const auto now = clock_.steady();
      const unsigned ready =
          (now >= next_health_ ? 1u : 0u) | (held ? 2u : 0u) | (now >= next_emit_ ? 4u : 0u);
      if (ready == 0) {
        held = co_await inbox_->next(std::min(next_health_, next_emit_));
        continue;
      }
      unsigned pick = turn % 3;
      while ((ready & (1u << pick)) == 0) pick = (pick + 1) % 3;
      ++turn;
      if (pick == 0) {
        if (auto ended = health_tick()) co_return *ended;
        next_health_ += kHealthEvery;
      } else if (pick == 1) {
        FeedEvent event = std::move(*held);
        held.reset();
        if (auto ended = on_event(event)) co_return *ended;
      } else {
        emit_tick();
        next_emit_ += kEmitEvery;
      }
    }
  }

  std::optional<Ended> on_event(FeedEvent& event) {
    if (std::holds_alternative<StopChanged>(event.what)) {
      if (in_.stop->value()) return stopped();
      return std::nullopt;
    }
    if (event.attempt != id_) return std::nullopt;
    if (auto* rest = std::get_if<RestBookRead>(&event.what)) return on_rest_book(*rest);
    auto* frame = std::get_if<FrameArrived>(&event.what);
    if (frame == nullptr) return std::nullopt;
    if (!frame->result.ok()) return failed("ws error: " + frame->result.error());
    if (!frame->result->has_value()) return failed("ws closed");
    const net::WsMessage& message = **frame->result;
    if (!message.binary) on_text(message.data);
    read_next();
    return std::nullopt;
  }

  void on_text(const std::string& text) {
    if (auto update = adapter_.parse_book(text)) {
      on_book(*update);
      return;
    }
    for (VenueTrade& trade : adapter_.parse_trade(text)) on_trade(trade);
  }

  void on_book(VenueBookUpdate& update) {
    ++depth5s_;
    BookStep step;
    {
      std::lock_guard lock(in_.book->mutex);
      step = sync_->on_message(update, in_.book->book);
    }
    last_book_ms_ = clock_.wall_ms();
    on_step(step, update);
  }

  // What a message or a REST book did to the book, told to the windows.
  void on_step(BookStep step, const VenueBookUpdate& update) {
    switch (step) {
      case BookStep::applied:
        if (!book_ready_) break;
        for (const Level& level : update.bids) {
          pending_bids_[std::bit_cast<std::uint64_t>(level.price)] = level;
        }
        for (const Level& level : update.asks) {
          pending_asks_[std::bit_cast<std::uint64_t>(level.price)] = level;
        }
        break;
      case BookStep::replaced:
        send_whole_book();
        break;
      case BookStep::waiting:
        break;
      case BookStep::fault:
        resync();
        break;
    }
    ask_rest_book();
  }

  // OKX: the REST book when the sync wants one, not sooner than a second after a failed read.
  void ask_rest_book() {
    if (clock_.steady() >= rest_retry_at_ && sync_->take_rest_request()) fetch_rest_book();
  }

  // Every snapshot replaces what the windows hold, so each goes out whole at once.
  void send_whole_book() {
    book_ready_ = true;
    pending_bids_.clear();
    pending_asks_.clear();
    BookCopy copy;
    {
      std::lock_guard lock(in_.book->mutex);
      const LocalBook& book = in_.book->book;
      copy = BookCopy{book.bids.ascending(), book.asks.ascending(), book.last_update_id};
    }
    emit_book(feed_event::book_snapshot, std::move(copy.bids), std::move(copy.asks),
              copy.last_update_id);
  }

  // The book broke its venue's continuity (the sync has dropped it): the windows are sent an
  // empty book at once, so that none paints what is known to be wrong, the fault is counted in
  // the feed's health, and a fresh snapshot is asked for on this connection.
  void resync() {
    ++resyncs_;
    feed_log(fmt::format("[feed:{}@{}] book {} — resyncing", in_.symbol, in_.venue,
                         book_fault_text(sync_->last_fault())));
    book_ready_ = false;
    pending_bids_.clear();
    pending_asks_.clear();
    emit_book(feed_event::book_snapshot, {}, {}, 0);
    for (std::string& text : adapter_.resubscribe_messages(in_.symbol)) {
      socket_->send(std::move(text), [inbox = inbox_, id = id_](net::NetStatus r) {
        inbox->push(FeedEvent{id, Written{std::move(r)}});
      });
    }
  }

  // OKX: the REST order book that the buffered updates are bridged to.
  void fetch_rest_book() {
    const auto* okx = dynamic_cast<const OkxFeed*>(&adapter_);
    if (okx == nullptr) return;
    net::HttpRequest request;
    request.url = okx->rest_book_url(in_.network->endpoints, in_.symbol);
    in_.network->http.request(std::move(request), [inbox = inbox_, id = id_](auto r) {
      inbox->push(FeedEvent{id, RestBookRead{std::move(r)}});
    });
  }

  // A REST book that cannot be read is asked for again a second later; the trades go on.
  std::optional<Ended> on_rest_book(RestBookRead& read) {
    const auto* okx = dynamic_cast<const OkxFeed*>(&adapter_);
    auto snapshot =
        okx && read.result.ok() ? okx->parse_rest_book(read.result->body) : std::nullopt;
    if (!snapshot) {
      feed_log(
          fmt::format("[feed:{}@{}] book snapshot: {} — asking again in 1s", in_.symbol, in_.venue,
                      read.result.ok() ? fmt::format("HTTP {} without a book", read.result->status)
                                       : read.result.error()));
      sync_->rest_failed();
      rest_retry_at_ = clock_.steady() + std::chrono::seconds(1);
      return std::nullopt;
    }
    BookStep step;
    {
      std::lock_guard lock(in_.book->mutex);
      step = sync_->on_rest_snapshot(*snapshot, in_.book->book);
    }
    on_step(step, *snapshot);
    return std::nullopt;
  }

  void on_trade(const VenueTrade& trade) {
    const double qty = trade.qty * contract_value_;
    if (!(std::isfinite(trade.price) && trade.price > 0 && std::isfinite(qty) && qty > 0)) return;
    ++trades5s_;
    last_trade_ms_ = clock_.wall_ms();
    trade_queue_.push_back(
        TapeTradeFrame{in_.symbol, in_.venue, trade.price, qty, trade.buyer_maker, trade.ts, ""});
    const std::uint64_t secs = trade.ts >= 1000 ? static_cast<std::uint64_t>(trade.ts / 1000) : 0;
    std::optional<ClusterEviction> eviction;
    {
      std::lock_guard lock(in_.aggregator->mutex);
      eviction = in_.aggregator->aggregator.add_trade(secs, trade.price, qty, trade.buyer_maker);
    }
    if (eviction) append_cluster_history(*eviction);
    clusters_dirty_ = true;
  }

  void emit_tick() {
    ask_rest_book();
    if (book_ready_ && (!pending_bids_.empty() || !pending_asks_.empty())) {
      std::uint64_t seq = 0;
      {
        std::lock_guard lock(in_.book->mutex);
        seq = in_.book->book.last_update_id;
      }
      emit_book(feed_event::book_delta, take_pending(pending_bids_), take_pending(pending_asks_),
                seq);
    }
    if (!trade_queue_.empty()) {
      std::string payload;
      write_tape_trades(payload, trade_queue_);
      trade_queue_.clear();
      (void)emit_feed_event(*in_.app, feed_event::tape_trade, payload);
    }
    if (clusters_dirty_) {
      clusters_dirty_ = false;
      const auto update = clusters_.next(*in_.aggregator);
      if (!update.buckets.empty()) {
        std::string payload;
        write_cluster_update(payload, in_.symbol, in_.venue, update.buckets, update.partial);
        clusters_.sent(update);
        (void)emit_feed_event(*in_.app, feed_event::cluster_update, payload);
      }
    }
  }

  void emit_book(std::string_view name, Levels bids, Levels asks, std::uint64_t seq) {
    const BookMsg msg{in_.symbol, in_.venue,     std::move(bids), std::move(asks),
                      seq,        last_book_ms_, clock_.wall_ms()};
    std::string payload;
    write_book_msg(payload, msg);
    (void)emit_feed_event(*in_.app, name, payload);
  }

  std::optional<Ended> health_tick() {
    if (depth5s_ > 0 || trades5s_ > 0) {
      silent_ticks_ = 0;
    } else if (++silent_ticks_ >= kSilentTicks) {
      return failed("no data 10s after subscribe — resubscribing");
    }
    const FeedHealthRaw health{in_.symbol,
                               in_.venue,
                               depth5s_,
                               trades5s_,
                               std::max<std::int64_t>(clock_.wall_ms() - last_trade_ms_, 0),
                               resyncs_,
                               0};
    std::string payload;
    write_feed_health(payload, health);
    (void)emit_feed_event(*in_.app, feed_event::feed_health, payload);
    depth5s_ = 0;
    trades5s_ = 0;
    return std::nullopt;
  }

  const VenueFeedInputs& in_;
  const VenueFeed& adapter_;
  Clock& clock_;
  std::shared_ptr<Inbox> inbox_;
  const std::uint64_t id_;
  std::uint64_t& resyncs_;
  // Base units per size unit of the venue: the contract value on OKX, 1 elsewhere.
  double contract_value_ = 1;
  std::optional<net::WsConnection> socket_;
  std::optional<VenueBookSync> sync_;
  Clock::SteadyTime rest_retry_at_{};

  bool book_ready_ = false;
  PendingLevels pending_bids_;
  PendingLevels pending_asks_;
  std::vector<TapeTradeFrame> trade_queue_;
  std::int64_t last_book_ms_ = 0;
  std::int64_t last_trade_ms_ = 0;
  std::uint64_t depth5s_ = 0;
  std::uint64_t trades5s_ = 0;
  std::uint32_t silent_ticks_ = 0;
  bool clusters_dirty_ = true;
  ClusterUpdates clusters_;
  Clock::SteadyTime next_emit_{};
  Clock::SteadyTime next_health_{};
};

asio::awaitable<void> venue_feed_loop(VenueFeedInputs in) {
  const auto adapter = is_supported_venue(in.venue);
  if (!adapter) {
    feed_log(
        fmt::format("[feed:{}@{}] no adapter for this venue — not starting", in.symbol, in.venue));
    co_return;
  }
  Clock& clock = *in.network->clock;
  auto inbox = std::make_shared<Inbox>(co_await asio::this_coro::executor, clock);
  const auto stop_watch = in.stop->watch([inbox] { inbox->push(FeedEvent{0, StopChanged{}}); });
  unsigned attempt = 0;
  std::uint64_t resyncs = 0;
  std::uint64_t id = 0;
  while (true) {
    if (in.stop->value()) co_return;
    const auto started = clock.steady();
    Ended ended;
    {
      Connection run(in, *adapter, inbox, ++id, resyncs);
      ended = co_await run.run();
    }
    if (ended.stopped) co_return;
    if (clock.steady() - started >= kLongConnection) attempt = 0;
    ++resyncs;
    const auto delay = std::chrono::seconds(std::min(3u << attempt, 30u));
    // The wait is measured from before it is announced, so whoever reads the line and then
    // moves the clock moves it past the wait's start.
    const auto until = clock.steady() + delay;
    feed_log(fmt::format("[feed:{}@{}] {}, reconnecting in {}s", in.symbol, in.venue, ended.error,
                         delay.count()));
    while (true) {
      auto event = co_await inbox->next(until);
      if (!event) break;
      if (std::holds_alternative<StopChanged>(event->what)) {
        if (in.stop->value()) co_return;
        break;  // changed but still false: the next attempt starts at once
      }
    }
    attempt = std::min(attempt + 1, kMaxAttempt);
  }
}

}  // namespace

void spawn_venue_feed(asio::io_context& io, VenueFeedInputs inputs) {
  asio::co_spawn(asio::make_strand(io), venue_feed_loop(std::move(inputs)), asio::detached);
}

}  // namespace ht
