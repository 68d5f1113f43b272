#include "service/bots/bot_engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>
#include <set>
#include <thread>

#include "net/await.h"
#include "net/clock.h"
#include "net/coroutine_warnings.h"
#include "net/url_parts.h"
#include "service/bots/bot_paper_host.h"
#include "service/bots/bot_structures.h"
#include "service/bots/bot_trade_record.h"
#include "service/bots/bots_channel.h"
#include "service/market/binance_market_feed.h"

namespace ht::service {
namespace json = boost::json;

namespace {

constexpr double kPaperBalance = 10'000;
// Closed bars fetched per timeframe unless a built-in needs more.
constexpr int kBarsRead = 300;
constexpr int kAccumBars = 500;

// The venue's interval for each timeframe constant.
const std::map<std::string, std::string, std::less<>>& intervals() {
  static const std::map<std::string, std::string, std::less<>> table = {
      {"M1", "1m"}, {"M5", "5m"}, {"M15", "15m"}, {"H1", "1h"},
      {"H4", "4h"}, {"D1", "1d"}, {"W1", "1w"}};
  return table;
}

// The timeframes a script reads, each with how many closed bars its built-ins need.
using Depths = std::map<std::string, int, std::less<>>;

void want(Depths& out, const std::string& tf, int bars) {
  auto& depth = out[tf];
  depth = std::max({depth, bars, kBarsRead});
}

void timeframes_in(const Expr& e, Depths& out) {
  if (e.kind == Expr::Kind::Name && intervals().contains(e.text)) want(out, e.text, kBarsRead);
  if (e.kind == Expr::Kind::Call) {
    // The day's VWAP is read from five-minute bars: 300 of them cover a whole UTC day.
    if (e.text == "VWAP") want(out, "M5", kBarsRead);
    // Today's range against the closed days.
    if (e.text == "TraveledATR" || e.text == "PrevDaySweep") {
      want(out, "M5", kBarsRead);
      want(out, "D1", kBarsRead);
    }
    if (e.text == "PrevDayLevel") want(out, "D1", kBarsRead);
    // The levels are scanned over as many bars of each timeframe as the chart scans.
    if (e.text == "GetGlobalLevels" || e.text == "NearestLevel") {
      for (const auto& t : level_timeframes()) want(out, t.tf, t.bars);
    }
    // Boxes are found over the chart's 500-bar history.
    if (e.text == "GetAccumBoxes" && !e.args.empty() && e.args[0].kind == Expr::Kind::Name &&
        intervals().contains(e.args[0].text)) {
      want(out, e.args[0].text, kAccumBars);
    }
  }
  for (const auto& a : e.args) timeframes_in(a, out);
}

void timeframes_in(const std::vector<Stmt>& body, Depths& out) {
  for (const auto& s : body) {
    for (const auto& e : s.exprs) timeframes_in(e, out);
    timeframes_in(s.body, out);
    timeframes_in(s.otherwise, out);
  }
}

// Binance kline rows, closed ones only (close time before now), oldest first.
std::optional<std::vector<Bar>> closed_bars(const std::string& body, std::int64_t now_ms) {
  boost::system::error_code ec;
  const auto rows = json::parse(body, ec);
  if (ec || !rows.is_array()) return std::nullopt;
  std::vector<Bar> bars;
  for (const auto& row : rows.as_array()) {
    const auto* r = row.if_array();
    if (!r || r->size() < 7) return std::nullopt;
    const auto number = [&](std::size_t i) {
      const auto& v = (*r)[i];
      if (v.is_string()) return std::strtod(v.as_string().c_str(), nullptr);
      return v.to_number<double>(ec);
    };
    const auto close_ms = (*r)[6].to_number<std::int64_t>(ec);
    if (ec) return std::nullopt;
    if (close_ms >= now_ms) continue;
    Bar bar{number(1), number(2), number(3), number(4), number(5)};
    bar.time = (*r)[0].to_number<std::int64_t>(ec);
    if (ec) return std::nullopt;
    bars.push_back(bar);
  }
  return bars;
}

std::string halt_frame(const std::string& id, bool halted, const std::string& reason) {
  json::array halts;
  if (halted) halts.push_back(json::object{{"kind", "data"}, {"reason", reason}});
  return json::serialize(json::object{{"type", "bot_halt"}, {"instanceId", id}, {"halts", halts}});
}

// A run's name among the market feed's watchers.
std::string watcher_name(const std::string& id) { return "bot " + id; }

std::string state_frame(const BotInstanceRow& row) {
  return json::serialize(json::object{
      {"type", "bot_state"},
      {"instanceId", row.id},
      {"state", row.state},
      {"stateMsg", row.state_msg ? json::value(*row.state_msg) : json::value(nullptr)}});
}

}  // namespace

struct BotEngine::Shared {
  std::mutex mutex;
  bool alive = true;
  BotStore* store = nullptr;
  BotsChannel* channel = nullptr;
  Clock* clock = nullptr;
  std::shared_ptr<BinanceMarketFeed> feed;
  // The runs by instance id: the prints of the feed find their runs here.
  std::mutex runs_mutex;
  std::map<std::string, std::shared_ptr<Run>> runs;

  // The run no longer wants its symbol: the feed stops following it when nothing else does.
  void release(const std::string& id) { feed->watch(watcher_name(id), {}); }

  void publish(std::int64_t account, const std::string& frame) {
    std::lock_guard lock(mutex);
    if (alive) channel->publish(account, frame);
  }
  void save_trades(std::int64_t account, const std::string& id,
                   const std::vector<std::pair<std::int64_t, std::string>>& trades) {
    std::lock_guard lock(mutex);
    if (alive) (void)store->save_trades(account, id, trades);
  }
  BotEngine::KeepMinutes keep_minutes;
  void keep(const std::string& symbol,
            const std::vector<std::pair<std::int64_t, std::string>>& rows) {
    std::lock_guard lock(mutex);
    if (alive && keep_minutes && !rows.empty()) keep_minutes(symbol, rows);
  }
  void mark_bar(std::int64_t account, const std::string& id, std::int64_t bar_ms) {
    std::lock_guard lock(mutex);
    if (alive) (void)store->mark_bar(account, id, bar_ms);
  }
  // A run that cannot go on stops itself: STOPPED (or ERROR) with its reason, told to the pages.
  void stop_run(std::int64_t account, const std::string& id, const std::string& reason,
                std::int64_t now_ms, const char* state = "STOPPED") {
    std::lock_guard lock(mutex);
    if (!alive) return;
    auto row = store->instance(account, id);
    if (!row || row->state != "RUNNING") return;
    row->state = state;
    row->state_msg = reason;
    row->stopped_ms = now_ms;
    if (auto saved = store->set_instance_state(account, id, *row); saved && *saved) {
      channel->publish(account, state_frame(**saved));
      if (on_halt) on_halt(account, **saved);
    }
  }
  BotEngine::OnHalt on_halt;
  std::optional<BotEngine::LiveSetup> live;

  // How a LIVE run's stop-all ended, told to the pages; a symbol not left clear puts the run in
  // "ERROR" with what is left, so no screen shows a stopped run with money at risk.
  void stop_all_done(std::int64_t account, const std::string& id, const Status& done,
                     std::int64_t now_ms) {
    std::lock_guard lock(mutex);
    if (!alive) return;
    const std::string text =
        done ? "stop-all: no order and no position left at the venue" : done.error();
    channel->publish(
        account,
        json::serialize(json::object{
            {"type", "bot_log"}, {"instanceId", id}, {"ts", now_ms / 1000}, {"text", text}}));
    if (done) return;
    auto row = store->instance(account, id);
    if (!row) return;
    row->state = "ERROR";
    row->state_msg = text;
    if (auto saved = store->set_instance_state(account, id, *row); saved && *saved) {
      channel->publish(account, state_frame(**saved));
    }
  }
  void journal(std::int64_t account, const json::object& row) {
    std::lock_guard lock(mutex);
    if (alive && live && live->journal) live->journal(account, row);
  }
};

struct BotEngine::Workers {
  explicit Workers(unsigned count) {
    for (unsigned i = 0; i < count; ++i) threads.emplace_back([this] { context.run(); });
  }
  ~Workers() { halt(); }
  // Ends the threads and leaves the context, so that what holds its strands can go first.
  void halt() {
    guard.reset();
    context.stop();
    for (auto& t : threads) {
      if (t.joinable()) t.join();
    }
  }
  boost::asio::io_context context;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard =
      boost::asio::make_work_guard(context);
  std::vector<std::thread> threads;
};

struct BotEngine::Run {
  Run(const std::shared_ptr<Workers>& workers, std::shared_ptr<const CompiledScript> compiled,
      const std::map<std::string, double>& params)
      : threads(workers),
        strand(boost::asio::make_strand(workers->context)),
        script(std::move(compiled)),
        program(script, params) {}

  // The threads the run's strand belongs to, for what must not outlive their context.
  std::weak_ptr<Workers> threads;
  boost::asio::strand<boost::asio::io_context::executor_type> strand;
  std::int64_t account = 0;
  std::string id;
  std::string symbol;
  std::shared_ptr<const CompiledScript> script;
  BotRun program;
  PaperHost host{kPaperBalance};
  // A LIVE run's orders, position and balance at the venue; the market figures stay the host's.
  std::unique_ptr<LiveHost> live;
  BotHost& script_host() { return live ? static_cast<BotHost&>(*live) : host; }
  const std::vector<PaperTrade>& trades() { return live ? live->trades() : host.broker().trades(); }
  std::map<std::string, int, std::less<>> timeframes;  // with the bars fetched
  bool initialised = false;
  std::optional<std::int64_t> last_bar;
  // The newest minute bar kept in the service's store.
  std::int64_t minutes_kept = 0;
  std::optional<std::int64_t> last_timer_ms;
  bool resumed = false;
  std::atomic<bool> halted{false};
  // When the symbol's last print came, and the venue's time from which prints have come without
  // a silence: a bar wholly inside that stretch already moved the broker print by print.
  Clock::SteadyTime last_print{};
  std::optional<std::int64_t> prints_since;
  bool ticks = false;  // the script has an OnTick handler
  // What of the newest trades can change (see keep_trades) as it was kept last: a print that
  // moved nothing writes nothing.
  std::vector<std::tuple<int, std::size_t, bool, double>> kept;

  std::string halt_reason() const {
    return fmt::format("no market data for {} in {} s", symbol, BotEngine::kSilentMs / 1000);
  }
  void halt(Shared& shared, bool on);
  std::atomic<bool> stopped{false};

  // Keeps the trades that can still change (the newest two: one may have closed as the next
  // opened) in the database, for the routes and across restarts.
  void keep_trades(Shared& shared) {
    const auto& all = trades();
    std::vector<std::pair<std::int64_t, std::string>> changed;
    std::vector<std::tuple<int, std::size_t, bool, double>> shape;
    for (std::size_t i = all.size() > 2 ? all.size() - 2 : 0; i < all.size(); ++i) {
      changed.emplace_back(all[i].id, trade_record(all[i]));
      shape.emplace_back(all[i].id, all[i].sl_path.size(), all[i].close_ts.has_value(),
                         all[i].open_share);
    }
    if (shape == kept) return;
    kept = std::move(shape);
    if (!changed.empty()) shared.save_trades(account, id, changed);
  }

  // Hands what the script said and traded to the account's pages. Each fill is also the
  // script's OnOrderFilled, except the fills of OnOrderFilled itself: a handler that trades on
  // every fill must not feed itself.
  void flush(Shared& shared, std::int64_t now_ms, bool in_fill_handler = false) {
    for (const auto& line : host.take_logs()) log(shared, line, now_ms);
    filled(shared, host.take_fills(), now_ms, in_fill_handler);
  }
  void filled(Shared& shared, const std::vector<PaperFill>& fills, std::int64_t now_ms,
              bool in_fill_handler = false) {
    for (const auto& fill : fills) trade(shared, fill);
    if (in_fill_handler) return;
    for (const auto& fill : fills) {
      const auto order = Value::record({{"id", Value::of(fill.order)},
                                        {"side", Value::constant(fill.buy ? "LONG" : "SHORT")},
                                        {"price", Value::of(fill.price)},
                                        {"qty", Value::of(fill.qty)},
                                        {"is_entry", Value::flag(fill.entry)}});
      fire(shared, "OnOrderFilled", now_ms, order, true);
    }
  }
  void log(Shared& shared, const std::string& text, std::int64_t now_ms) {
    shared.publish(
        account,
        json::serialize(json::object{
            {"type", "bot_log"}, {"instanceId", id}, {"ts", now_ms / 1000}, {"text", text}}));
  }
  // A trade opened: its direction in the trades' own words. Exits are not new trades; the pages
  // read them back with the trade's record.
  void trade(Shared& shared, const PaperFill& fill) {
    if (!fill.entry) return;
    shared.publish(account, json::serialize(json::object{{"type", "bot_trade"},
                                                         {"instanceId", id},
                                                         {"side", fill.buy ? "LONG" : "SHORT"},
                                                         {"price", fill.price},
                                                         {"qty", fill.qty},
                                                         {"feeUsd", 0.0}}));
  }
  // A handler's fault is the run's log line: the trader sees why it stood aside. A stop ends
  // the handler at once, except OnStop itself, which only its budget bounds. A handler past its
  // budget ends the run with the reason in its state.
  void fire(Shared& shared, std::string_view event, std::int64_t now_ms,
            const std::optional<Value>& arg = std::nullopt, bool in_fill_handler = false) {
    if (program.halted()) return;
    BotBudget budget;
    if (event != "OnStop") budget.cancel = &stopped;
    const auto fired = program.fire(event, arg, script_host(), budget);
    // The routes see the trades before the pages hear of them.
    keep_trades(shared);
    if (program.halted()) {
      flush(shared, now_ms, in_fill_handler);
      log(shared, fired.error(), now_ms);
      shared.stop_run(account, id, fired.error(), now_ms, "ERROR");
      if (!stopped.exchange(true)) shared.release(id);
      return;
    }
    const bool cut_by_stop = !fired && budget.cancel != nullptr && stopped;
    if (!fired && !cut_by_stop) log(shared, fired.error(), now_ms);
    flush(shared, now_ms, in_fill_handler);
  }
};

void BotEngine::Run::halt(Shared& shared, bool on) {
  if (halted == on) return;
  halted = on;
  // Bars from a silence on were not seen print by print.
  if (on) {
    prints_since.reset();
    host.forget_print();
  }
  host.pause_entries(on ? std::optional(halt_reason()) : std::nullopt);
  shared.publish(account, halt_frame(id, on, on ? halt_reason() : ""));
}

namespace {

// One print of a run's symbol, on the run's strand: a silence ends, the broker trades through
// the price (a resting entry fills, the stop or a target is reached), then the script's OnTick
// sees it. Prints before OnInit ran only count as data.
void on_print(const std::shared_ptr<BotEngine::Run>& run, BotEngine::Shared& shared,
              const MarketPrint& print) {
  if (run->stopped) return;
  auto& clock = *shared.clock;
  run->last_print = clock.steady();
  run->halt(shared, false);
  if (!run->prints_since) run->prints_since = print.time_ms;
  if (!run->initialised) return;
  const auto now_ms = clock.wall_ms();
  run->host.set_print(print.price, now_ms);
  // A LIVE run's orders are the venue's to fill; its loop reads what they did.
  if (!run->live) {
    Bar bar{print.price, print.price, print.price, print.price, print.qty};
    bar.time = print.time_ms;
    const auto fills = run->host.broker().on_bar(bar, print.time_ms);
    run->keep_trades(shared);
    run->filled(shared, fills, now_ms);
  }
  if (run->ticks) run->fire(shared, "OnTick", now_ms, Value::of(print.price));
}

// Hands a print of the feed to every run of its symbol.
void deliver_print(const std::shared_ptr<BotEngine::Shared>& shared, const std::string& symbol,
                   const MarketPrint& print) {
  std::vector<std::shared_ptr<BotEngine::Run>> runs;
  {
    std::lock_guard lock(shared->runs_mutex);
    for (const auto& [id, run] : shared->runs) {
      if (run->symbol == symbol && !run->stopped) runs.push_back(run);
    }
  }
  std::lock_guard lock(shared->mutex);
  if (!shared->alive) return;
  for (auto& run : runs) {
    boost::asio::post(run->strand, [run, shared, print] { on_print(run, *shared, print); });
  }
}

using FetchAnswer = net::NetResult<net::HttpResponse>;

// What an answer of the run's loop resumes. The loop's handler and its strand belong to the run's
// threads' context, and the client drops this after the engine may be gone: it holds that context
// (its first member, so the last to go), or the strand would be freed with the context first and
// touched here after.
template <class Handler, class Executor>
struct Resume {
  std::shared_ptr<void> context;
  std::shared_ptr<BotEngine::Shared> shared;
  Executor ex;
  std::shared_ptr<Handler> held;

  void operator()(FetchAnswer got) {
    std::lock_guard lock(shared->mutex);
    if (!shared->alive) return;
    boost::asio::post(
        ex, [held = held, got = std::move(got)]() mutable { std::move (*held)(std::move(got)); });
  }
};

// One request of the run's loop. Its answer resumes the loop on the run's strand only while the
// engine (and so its threads) stands; after that it is dropped.
boost::asio::awaitable<FetchAnswer> fetch_while_alive(std::shared_ptr<BotEngine::Shared> shared,
                                                      std::weak_ptr<void> threads,
                                                      const net::HttpClient& http,
                                                      net::HttpRequest request) {
  auto answer =
      co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(FetchAnswer)>(
          // References only: GCC 12 destroys a lambda temporary of a co_await expression twice.
          [&http, &shared, &threads](auto handler, net::HttpRequest request) {
            auto ex = boost::asio::get_associated_executor(handler);
            auto held = std::make_shared<decltype(handler)>(std::move(handler));
            http.request(std::move(request), Resume<decltype(handler), decltype(ex)>{
                                                 threads.lock(), shared, ex, std::move(held)});
          },
          boost::asio::use_awaitable, std::move(request));
  co_return answer;
}

// The closed minute bars the store does not have from this run yet, as the venue's rows.
void keep_minutes(BotEngine::Run& run, BotEngine::Shared& shared, const std::vector<Bar>& bars) {
  std::vector<std::pair<std::int64_t, std::string>> rows;
  for (const auto& b : bars) {
    if (b.time <= run.minutes_kept) continue;
    rows.emplace_back(b.time, json::serialize(json::array{
                                  b.time, fmt::format("{}", b.open), fmt::format("{}", b.high),
                                  fmt::format("{}", b.low), fmt::format("{}", b.close),
                                  fmt::format("{}", b.volume), b.time + 60'000 - 1}));
    run.minutes_kept = b.time;
  }
  shared.keep(run.symbol, rows);
}

boost::asio::awaitable<void> run_loop(std::shared_ptr<BotEngine::Run> run,
                                      std::shared_ptr<BotEngine::Shared> shared, Clock& clock,
                                      net::HttpClient http, std::string klines_url) {
  run->last_print = clock.steady();
  if (run->live) {
    if (auto ready = run->live->prepare(); !ready) {
      run->log(*shared, ready.error(), clock.wall_ms());
      shared->stop_run(run->account, run->id, ready.error(), clock.wall_ms(), "ERROR");
      run->stopped = true;
      shared->release(run->id);
      co_return;
    }
  }
  while (!run->stopped) {
    std::map<std::string, std::vector<Bar>, std::less<>> market;
    bool complete = true;
    for (const auto& [tf, depth] : run->timeframes) {
      net::HttpRequest request;
      request.method = "GET";
      request.url = klines_url + "?symbol=" + net::percent_encode(run->symbol) +
                    "&interval=" + intervals().at(tf) + "&limit=" + std::to_string(depth);
      request.timeout = std::chrono::seconds(10);
      const auto answer =
          co_await fetch_while_alive(shared, run->threads, http, std::move(request));
      if (run->stopped) co_return;
      std::optional<std::vector<Bar>> bars;
      if (answer && answer->status == 200) bars = closed_bars(answer->body, clock.wall_ms());
      if (!bars || bars->empty()) {
        complete = false;
        break;
      }
      if (tf == "M1") keep_minutes(*run, *shared, *bars);
      market[tf] = std::move(*bars);
    }
    const auto now_ms = clock.wall_ms();
    if (complete) {
      run->host.set_market(std::move(market), now_ms);
      if (!run->initialised) {
        run->initialised = true;
        if (run->resumed) run->log(*shared, "resumed after a service restart", now_ms);
        run->fire(*shared, "OnInit", now_ms);
      }
      const auto& bars = run->host.bars(run->host.bar_timeframe());
      if (!bars.empty() && run->last_bar && bars.front().time > *run->last_bar) {
        // The bars between the last one acted on and the oldest served are gone: the position
        // cannot be carried over them honestly.
        shared->stop_run(run->account, run->id,
                         "stopped: the bars the run missed are no longer available", now_ms);
        run->stopped = true;
        shared->release(run->id);
        co_return;
      }
      if (run->live) {
        // What the venue did with the run's orders since the last look.
        auto seen = run->live->poll(now_ms);
        for (const auto& line : seen.logs) run->log(*shared, line, now_ms);
        for (const auto& row : seen.journal) shared->journal(run->account, row);
        run->keep_trades(*shared);
        run->filled(*shared, seen.fills, now_ms);
      }
      if (!bars.empty() && (!run->last_bar || bars.back().time > *run->last_bar)) {
        if (run->last_bar && run->live) {
          run->fire(*shared, "OnBarClose", now_ms);
        } else if (run->last_bar) {
          // Every bar since the last one acted on moves the resting entry and the position
          // before the script sees the newest, so a late look, a silence or a restart never
          // steps over a bar that reached the stop. A bar the run traded through print by print
          // is not traded again. A bar's events carry its close time.
          std::vector<PaperFill> fills;
          for (std::size_t i = 0; i < bars.size(); ++i) {
            if (bars[i].time <= *run->last_bar) continue;
            if (run->prints_since && bars[i].time >= *run->prints_since) continue;
            const auto ts = i + 1 < bars.size() ? bars[i + 1].time : now_ms;
            for (const auto& fill : run->host.broker().on_bar(bars[i], ts)) fills.push_back(fill);
          }
          run->keep_trades(*shared);
          run->filled(*shared, fills, now_ms);
          run->fire(*shared, "OnBarClose", now_ms);
        }
        run->last_bar = bars.back().time;
        shared->mark_bar(run->account, run->id, *run->last_bar);
      }
    }
    if (clock.steady() - run->last_print >= std::chrono::milliseconds(BotEngine::kSilentMs)) {
      run->halt(*shared, true);
    }
    // The script's timer, checked at each look at the market: periods under the poll run at it.
    if (const auto every = run->host.timer_seconds(); run->initialised && every && *every > 0) {
      if (!run->last_timer_ms) {
        run->last_timer_ms = now_ms;
      } else if (now_ms - *run->last_timer_ms >= static_cast<std::int64_t>(*every * 1000)) {
        run->last_timer_ms = now_ms;
        run->fire(*shared, "OnTimer", now_ms);
      }
    }
    co_await net::sleep_for(clock, std::chrono::milliseconds(BotEngine::kPollMs));
  }
}

}  // namespace

BotEngine::BotEngine(Clock& clock, net::HttpClient http, std::string klines_url,
                     std::shared_ptr<BinanceMarketFeed> feed, BotStore& store, BotsChannel& channel)
    : workers_(std::make_shared<Workers>(2)),
      live_workers_(std::make_shared<Workers>(4)),
      clock_(clock),
      http_(std::move(http)),
      klines_url_(std::move(klines_url)),
      shared_(std::make_shared<Shared>()) {
  shared_->store = &store;
  shared_->channel = &channel;
  shared_->clock = &clock;
  shared_->feed = std::move(feed);
  // Held weakly: a print after the engine is gone finds nothing to do.
  shared_->feed->add_print_listener(
      [weak = std::weak_ptr(shared_)](const std::string& symbol, const MarketPrint& print) {
        if (const auto shared = weak.lock()) deliver_print(shared, symbol, print);
      });
}

BotEngine::~BotEngine() {
  {
    std::lock_guard lock(shared_->runs_mutex);
    for (auto& [id, run] : shared_->runs) {
      if (!run->stopped.exchange(true)) shared_->release(id);
    }
  }
  {
    std::lock_guard lock(shared_->mutex);
    shared_->alive = false;
  }
  // Every handler sees its run stopped and ends; the loops waiting on the threads go with them.
  // The runs' strands belong to the threads' context, so the runs go before the context does.
  workers_->halt();
  live_workers_->halt();
  {
    std::lock_guard lock(shared_->runs_mutex);
    shared_->runs.clear();
  }
  workers_.reset();
  live_workers_.reset();
}

Result<LiveVenue> BotEngine::live_venue(std::int64_t account, const BotInstanceRow& instance) {
  std::optional<LiveSetup> live;
  {
    std::lock_guard lock(shared_->mutex);
    live = shared_->live;
  }
  if (!live || !instance.key_id) return fail("LIVE runs are not available on this service");
  auto key = live->key_of(account, *instance.key_id);
  if (!key) return fail(key.error());
  if (!*key) return fail("the run's key is no longer kept on the service");
  return LiveVenue{live->http, std::move(**key), live->io};
}

Result<std::shared_ptr<BotEngine::Run>> BotEngine::prepare(std::int64_t account,
                                                           const BotInstanceRow& instance,
                                                           const BotScriptRow& script) {
  auto compiled = std::make_shared<CompiledScript>(compile_script(script.source));
  if (compiled->status() != "CERTIFIED") return fail("only a CERTIFIED script can run");
  std::map<std::string, double> params;
  boost::system::error_code ec;
  const auto overrides = json::parse(instance.params_json, ec);
  if (!ec && overrides.is_object()) {
    for (const auto& [name, value] : overrides.as_object()) {
      params[std::string(name)] = value.to_number<double>(ec);
    }
  }
  std::optional<LiveVenue> venue;
  if (instance.mode == "LIVE") {
    auto reached = live_venue(account, instance);
    if (!reached) return fail(reached.error());
    venue = std::move(*reached);
  }
  auto run = std::make_shared<Run>(venue ? live_workers_ : workers_, compiled, params);
  run->account = account;
  run->id = instance.id;
  run->symbol = instance.symbol;
  if (venue) {
    run->live = std::make_unique<LiveHost>(
        run->host, std::move(*venue), instance.symbol, "hb" + instance.id.substr(0, 10),
        [weak = std::weak_ptr(shared_), account]() -> RiskLimits {
          const auto shared = weak.lock();
          if (!shared) return {};
          std::lock_guard lock(shared->mutex);
          return shared->alive && shared->live && shared->live->limits_of
                     ? shared->live->limits_of(account)
                     : RiskLimits{};
        });
  }
  for (const auto& h : compiled->handlers) {
    timeframes_in(h.body, run->timeframes);
    if (h.event == "OnTick") run->ticks = true;
  }
  want(run->timeframes, "M1", kBarsRead);
  std::lock_guard lock(shared_->runs_mutex);
  if (const auto it = shared_->runs.find(instance.id);
      it != shared_->runs.end() && !it->second->stopped) {
    return fail("the run is already running");
  }
  shared_->runs[instance.id] = run;
  return run;
}

void BotEngine::launch(const std::shared_ptr<Run>& run) {
  shared_->feed->watch(watcher_name(run->id), {run->symbol});
  boost::asio::co_spawn(run->strand, run_loop(run, shared_, clock_, http_, klines_url_),
                        boost::asio::detached);
}

Result<BotInstanceRow> BotEngine::start(std::int64_t account, const BotInstanceRow& instance,
                                        const BotScriptRow& script) {
  auto run = prepare(account, instance, script);
  if (!run) return fail(run.error());
  BotInstanceRow state = instance;
  state.state = "RUNNING";
  state.state_msg.reset();
  state.started_ms = clock_.wall_ms();
  state.stopped_ms.reset();
  auto saved = shared_->store->set_instance_state(account, instance.id, state);
  if (!saved || !*saved) {
    (*run)->stopped = true;
    return fail("the run could not be saved");
  }
  shared_->publish(account, state_frame(**saved));
  launch(*run);
  return **saved;
}

Status BotEngine::resume(std::int64_t account, const BotInstanceRow& instance,
                         const BotScriptRow& script) {
  if (instance.mode != "PAPER") {
    return fail("a LIVE run is not resumed on its own: its position at the venue keeps its stop");
  }
  // A script saved since its last compile is a draft: its new text is not what the run started
  // with, and the old one is gone.
  if (script.status != "CERTIFIED") return fail("its script changed since the run started");
  std::vector<PaperTrade> trades;
  for (const auto& record : shared_->store->trades(account, instance.id)) {
    auto trade = trade_from_record(record);
    if (!trade) return fail("one of its kept trades is unreadable");
    trades.push_back(std::move(*trade));
  }
  auto run = prepare(account, instance, script);
  if (!run) return fail(run.error());
  (*run)->host.broker().restore(std::move(trades));
  (*run)->last_bar = shared_->store->last_bar(account, instance.id);
  (*run)->resumed = true;
  launch(*run);
  return ok_status();
}

void BotEngine::keep_minutes(KeepMinutes keep) {
  std::lock_guard lock(shared_->mutex);
  shared_->keep_minutes = std::move(keep);
}

void BotEngine::live(LiveSetup setup) {
  std::lock_guard lock(shared_->mutex);
  shared_->live = std::move(setup);
}

void BotEngine::on_halt(OnHalt told) {
  std::lock_guard lock(shared_->mutex);
  shared_->on_halt = std::move(told);
}

std::optional<std::string> BotEngine::data_halt(const std::string& id) {
  std::lock_guard lock(shared_->runs_mutex);
  const auto it = shared_->runs.find(id);
  if (it == shared_->runs.end() || it->second->stopped || !it->second->halted) {
    return std::nullopt;
  }
  return it->second->halt_reason();
}

Result<BotInstanceRow> BotEngine::stop(std::int64_t account, const BotInstanceRow& instance) {
  std::shared_ptr<Run> run;
  {
    std::lock_guard lock(shared_->runs_mutex);
    if (const auto it = shared_->runs.find(instance.id); it != shared_->runs.end()) {
      run = it->second;
    }
  }
  BotInstanceRow state = instance;
  std::optional<LiveVenue> venue;
  // A LIVE run that never ran, or was stopped already, holds nothing at the venue: what is there
  // now is the trader's own.
  if (instance.mode == "LIVE" && (instance.state == "RUNNING" || instance.state == "ERROR")) {
    auto reached = live_venue(account, instance);
    if (!reached) return fail("stop-all cannot reach the venue: " + reached.error());
    venue = std::move(*reached);
  }
  // The stop-all after the run's last handler: on the run's strand when it runs, so no handler
  // sends an order after it.
  const auto stop_all = [shared = shared_, venue, account, id = instance.id,
                         symbol = instance.symbol, &clock = clock_] {
    if (!venue) return;
    boost::asio::co_spawn(
        venue->io,
        [](std::shared_ptr<Shared> shared, LiveVenue venue, std::int64_t account, std::string id,
           std::string symbol, Clock& clock) -> boost::asio::awaitable<void> {
          const auto done = co_await live_stop_all(venue, symbol);
          shared->stop_all_done(account, id, done, clock.wall_ms());
        }(shared, *venue, account, id, symbol, clock),
        boost::asio::detached);
  };
  if (run && !run->stopped.exchange(true)) {
    shared_->release(run->id);
    boost::asio::post(run->strand, [run, shared = shared_, &clock = clock_, stop_all] {
      run->host.broker().cancel_all();
      run->fire(*shared, "OnStop", clock.wall_ms());
      stop_all();
    });
  } else {
    stop_all();
  }
  // A LIVE run in "ERROR" (a stop-all that left something, or a restart) stops with its stop-all.
  if (state.state == "RUNNING" || (instance.mode == "LIVE" && state.state == "ERROR")) {
    if (state.state == "ERROR") state.state_msg.reset();
    state.state = "STOPPED";
    state.stopped_ms = clock_.wall_ms();
  }
  auto saved = shared_->store->set_instance_state(account, instance.id, state);
  if (!saved || !*saved) return fail("the run could not be saved");
  shared_->publish(account, state_frame(**saved));
  return **saved;
}

}  // namespace ht::service
