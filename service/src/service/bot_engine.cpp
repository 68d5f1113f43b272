#include "service/bot_engine.h"

#include <fmt/format.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/json.hpp>
#include <set>

#include "net/await.h"
#include "net/clock.h"
#include "net/coroutine_warnings.h"
#include "net/url_parts.h"
#include "service/bot_paper_host.h"
#include "service/bots_channel.h"

namespace ht::service {
namespace json = boost::json;

namespace {

constexpr double kPaperBalance = 10'000;

// The venue's interval for each timeframe constant.
const std::map<std::string, std::string, std::less<>>& intervals() {
  static const std::map<std::string, std::string, std::less<>> table = {
      {"M1", "1m"}, {"M5", "5m"}, {"M15", "15m"}, {"H1", "1h"},
      {"H4", "4h"}, {"D1", "1d"}, {"W1", "1w"}};
  return table;
}

void timeframes_in(const Expr& e, std::set<std::string>& out) {
  if (e.kind == Expr::Kind::Name && intervals().contains(e.text)) out.insert(e.text);
  for (const auto& a : e.args) timeframes_in(a, out);
}

void timeframes_in(const std::vector<Stmt>& body, std::set<std::string>& out) {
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

// A trade as kept: the fields of the trade list and what a trade's chart needs (targets with
// their hits, the stop's path).
std::string trade_record(const PaperTrade& t) {
  json::array targets;
  for (const auto& tp : t.targets) {
    targets.push_back(json::object{{"price", tp.price},
                                   {"weight", tp.weight},
                                   {"hitTs", tp.hit_ts ? json::value(*tp.hit_ts) : nullptr}});
  }
  json::array path;
  for (const auto& p : t.sl_path) path.push_back(json::object{{"ts", p.ts}, {"price", p.price}});
  return json::serialize(json::object{{"id", t.id},
                                      {"side", t.long_side ? "LONG" : "SHORT"},
                                      {"entry", t.entry},
                                      {"sl", t.sl},
                                      {"qty", t.qty},
                                      {"exit", t.exit ? json::value(*t.exit) : nullptr},
                                      {"pnlR", t.pnl_r},
                                      {"status", t.close_ts ? "CLOSED" : "OPEN"},
                                      {"openTs", t.open_ts},
                                      {"closeTs", t.close_ts ? json::value(*t.close_ts) : nullptr},
                                      {"closeReason", t.close_reason},
                                      {"targets", std::move(targets)},
                                      {"slPath", std::move(path)}});
}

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

  void publish(std::int64_t account, const std::string& frame) {
    std::lock_guard lock(mutex);
    if (alive) channel->publish(account, frame);
  }
  void save_trades(std::int64_t account, const std::string& id,
                   const std::vector<std::pair<std::int64_t, std::string>>& trades) {
    std::lock_guard lock(mutex);
    if (alive) (void)store->save_trades(account, id, trades);
  }
};

struct BotEngine::Run {
  Run(boost::asio::io_context& io, std::shared_ptr<const CompiledScript> compiled,
      const std::map<std::string, double>& params)
      : strand(boost::asio::make_strand(io)),
        script(std::move(compiled)),
        program(script, params) {}

  boost::asio::strand<boost::asio::io_context::executor_type> strand;
  std::int64_t account = 0;
  std::string id;
  std::string symbol;
  std::shared_ptr<const CompiledScript> script;
  BotRun program;
  PaperHost host{kPaperBalance};
  std::set<std::string> timeframes;
  bool initialised = false;
  std::optional<std::int64_t> last_bar;
  std::atomic<bool> halted{false};

  std::string halt_reason() const {
    return fmt::format("no market data for {} in {} s", symbol, BotEngine::kSilentMs / 1000);
  }
  std::atomic<bool> stopped{false};

  // Keeps the trades that can still change (the newest two: one may have closed as the next
  // opened) in the database, for the routes and across restarts.
  void keep_trades(Shared& shared) {
    const auto& all = host.broker().trades();
    std::vector<std::pair<std::int64_t, std::string>> changed;
    for (std::size_t i = all.size() > 2 ? all.size() - 2 : 0; i < all.size(); ++i) {
      changed.emplace_back(all[i].id, trade_record(all[i]));
    }
    if (!changed.empty()) shared.save_trades(account, id, changed);
  }

  // Hands what the script said and traded to the account's pages.
  void flush(Shared& shared, std::int64_t now_ms) {
    for (const auto& line : host.take_logs()) log(shared, line, now_ms);
    for (const auto& fill : host.take_fills()) trade(shared, fill);
  }
  void log(Shared& shared, const std::string& text, std::int64_t now_ms) {
    shared.publish(
        account,
        json::serialize(json::object{
            {"type", "bot_log"}, {"instanceId", id}, {"ts", now_ms / 1000}, {"text", text}}));
  }
  void trade(Shared& shared, const PaperFill& fill) {
    shared.publish(account, json::serialize(json::object{{"type", "bot_trade"},
                                                         {"instanceId", id},
                                                         {"side", fill.buy ? "BUY" : "SELL"},
                                                         {"price", fill.price},
                                                         {"qty", fill.qty},
                                                         {"feeUsd", 0.0}}));
  }
  // A handler's fault is the run's log line: the trader sees why it stood aside.
  void fire(Shared& shared, std::string_view event, std::int64_t now_ms) {
    const auto fired = program.fire(event, std::nullopt, host);
    // The routes see the trades before the pages hear of them.
    keep_trades(shared);
    if (!fired) log(shared, fired.error(), now_ms);
    flush(shared, now_ms);
  }
};

namespace {

boost::asio::awaitable<void> run_loop(std::shared_ptr<BotEngine::Run> run,
                                      std::shared_ptr<BotEngine::Shared> shared, Clock& clock,
                                      net::HttpClient http, std::string klines_url) {
  auto last_data = clock.steady();
  while (!run->stopped) {
    std::map<std::string, std::vector<Bar>, std::less<>> market;
    bool complete = true;
    for (const auto& tf : run->timeframes) {
      net::HttpRequest request;
      request.method = "GET";
      request.url = klines_url + "?symbol=" + net::percent_encode(run->symbol) +
                    "&interval=" + intervals().at(tf) + "&limit=300";
      request.timeout = std::chrono::seconds(10);
      const auto answer = co_await net::fetch(http, std::move(request));
      if (run->stopped) co_return;
      std::optional<std::vector<Bar>> bars;
      if (answer && answer->status == 200) bars = closed_bars(answer->body, clock.wall_ms());
      if (!bars || bars->empty()) {
        complete = false;
        break;
      }
      market[tf] = std::move(*bars);
    }
    const auto now_ms = clock.wall_ms();
    if (complete) {
      last_data = clock.steady();
      if (run->halted) {
        run->halted = false;
        shared->publish(run->account, halt_frame(run->id, false, ""));
      }
      run->host.set_market(std::move(market), now_ms);
      if (!run->initialised) {
        run->initialised = true;
        run->fire(*shared, "OnInit", now_ms);
      }
      const auto& bars = run->host.bars(run->host.bar_timeframe());
      if (!bars.empty() && (!run->last_bar || bars.back().time > *run->last_bar)) {
        const bool first = !run->last_bar;
        run->last_bar = bars.back().time;
        // The bar that closed since the last look: the resting entry and the position see it
        // before the script does.
        if (!first) {
          const auto fills = run->host.broker().on_bar(bars.back(), now_ms);
          run->keep_trades(*shared);
          for (const auto& fill : fills) run->trade(*shared, fill);
          run->fire(*shared, "OnBarClose", now_ms);
        }
      }
    } else if (!run->halted &&
               clock.steady() - last_data >= std::chrono::milliseconds(BotEngine::kSilentMs)) {
      run->halted = true;
      shared->publish(run->account, halt_frame(run->id, true, run->halt_reason()));
    }
    co_await net::sleep_for(clock, std::chrono::milliseconds(BotEngine::kPollMs));
  }
}

}  // namespace

BotEngine::BotEngine(boost::asio::io_context& io, Clock& clock, net::HttpClient http,
                     std::string klines_url, BotStore& store, BotsChannel& channel)
    : io_(io),
      clock_(clock),
      http_(std::move(http)),
      klines_url_(std::move(klines_url)),
      shared_(std::make_shared<Shared>()) {
  shared_->store = &store;
  shared_->channel = &channel;
}

BotEngine::~BotEngine() {
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, run] : runs_) run->stopped = true;
  }
  std::lock_guard lock(shared_->mutex);
  shared_->alive = false;
}

Result<BotInstanceRow> BotEngine::start(std::int64_t account, const BotInstanceRow& instance,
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
  auto run = std::make_shared<Run>(io_, compiled, params);
  run->account = account;
  run->id = instance.id;
  run->symbol = instance.symbol;
  for (const auto& h : compiled->handlers) timeframes_in(h.body, run->timeframes);
  run->timeframes.insert("M1");
  {
    std::lock_guard lock(mutex_);
    if (const auto it = runs_.find(instance.id); it != runs_.end() && !it->second->stopped) {
      return fail("the run is already running");
    }
    runs_[instance.id] = run;
  }
  BotInstanceRow state = instance;
  state.state = "RUNNING";
  state.state_msg.reset();
  state.started_ms = clock_.wall_ms();
  state.stopped_ms.reset();
  auto saved = shared_->store->set_instance_state(account, instance.id, state);
  if (!saved || !*saved) return fail("the run could not be saved");
  shared_->publish(account, state_frame(**saved));
  boost::asio::co_spawn(run->strand, run_loop(run, shared_, clock_, http_, klines_url_),
                        boost::asio::detached);
  return **saved;
}

std::optional<std::string> BotEngine::data_halt(const std::string& id) {
  std::lock_guard lock(mutex_);
  const auto it = runs_.find(id);
  if (it == runs_.end() || it->second->stopped || !it->second->halted) return std::nullopt;
  return it->second->halt_reason();
}

Result<BotInstanceRow> BotEngine::stop(std::int64_t account, const BotInstanceRow& instance) {
  std::shared_ptr<Run> run;
  {
    std::lock_guard lock(mutex_);
    if (const auto it = runs_.find(instance.id); it != runs_.end()) run = it->second;
  }
  BotInstanceRow state = instance;
  if (run && !run->stopped.exchange(true)) {
    boost::asio::post(run->strand, [run, shared = shared_, &clock = clock_] {
      run->host.broker().cancel_all();
      run->fire(*shared, "OnStop", clock.wall_ms());
    });
  }
  if (state.state == "RUNNING") {
    state.state = "STOPPED";
    state.stopped_ms = clock_.wall_ms();
  }
  auto saved = shared_->store->set_instance_state(account, instance.id, state);
  if (!saved || !*saved) return fail("the run could not be saved");
  shared_->publish(account, state_frame(**saved));
  return **saved;
}

}  // namespace ht::service
