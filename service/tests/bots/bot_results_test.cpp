// What an account's bot runs came to, over real HTTP on loopback with temporary databases and the
// stand-in venue: the statistics, the theoretical account and a trade's chart, read from trades
// and candles the test keeps beside the service as the runs and the charts would have kept them,
// and the 7-day paper test of a script with a clock the test moves: pending while the week runs,
// not stoppable early, and the report of the trades the run opened in the week once it has passed.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cmath>

#include "service/bots/bot_store.h"
#include "service/bots/bot_trade_chart.h"
#include "service/bots/bot_trade_record.h"
#include "service/http/iso_time.h"
#include "service/storage/store.h"
#include "service_on_stand_ins.h"

namespace ht::service {
namespace {

namespace json = boost::json;
using testbed::binance::Product;
using namespace std::chrono_literals;

constexpr const char* kCertified = "strategy \"S\"\n\nOnTick(price):\n    return\n";
// A whole minute: the trades below open on bar boundaries.
constexpr std::int64_t kT0 = 1'700'000'040'000;
constexpr std::int64_t kMin = 60'000;
constexpr std::int64_t kDayMs = 86'400'000;
constexpr const char* kWeekly =
    "strategy \"Week\"\n\nOnInit():\n    Subscribe(\"BTCUSDT\")\n    SetBarTimeframe(M1)\n";

// A closed trade as a run keeps it: `path` is the stop's path after the initial stop.
PaperTrade trade(int id, bool long_side, double entry, double sl, double qty, std::int64_t open,
                 std::optional<std::int64_t> close, double r, std::string reason = "stop") {
  PaperTrade t;
  t.id = id;
  t.order = id;
  t.long_side = long_side;
  t.entry = entry;
  t.sl = sl;
  t.qty = qty;
  t.open_ts = open;
  t.close_ts = close;
  t.pnl_r = r;
  if (close) t.close_reason = std::move(reason);
  const double risk = std::fabs(entry - sl);
  for (const auto& [mult, weight] : {std::pair{1.5, 0.4}, {3.0, 0.3}, {5.0, 0.3}}) {
    t.targets.push_back({long_side ? entry + mult * risk : entry - mult * risk, weight, {}});
  }
  t.sl_path.push_back({open, sl});
  return t;
}

// A minute bar as the venue answers it.
std::pair<std::int64_t, std::string> minute(std::int64_t open_ms, double low, double high) {
  const auto mid = (low + high) / 2;
  return {open_ms, json::serialize(json::array{open_ms, std::to_string(mid), std::to_string(high),
                                               std::to_string(low), std::to_string(mid), "5",
                                               open_ms + kMin - 1})};
}

class BotResultsTest : public ServiceOnStandIns {
 protected:
  void SetUp() override {
    // Listed on the stand-in without a market of their own: their bars are flat at the mark.
    auto& b = testbed_.binance();
    for (const auto& [symbol, base] : {std::pair{"BTCUSDT", "BTC"}, {"EEEUSDT", "EEE"}}) {
      b.add_symbol(Product::futures,
                   {symbol, base, "USDT", *testbed::parse_fixed("0.1"),
                    *testbed::parse_fixed("0.001"), *testbed::parse_fixed("0.001"), 0});
      b.market(Product::futures).set_mark(symbol, *testbed::parse_fixed("100"));
    }
    ServiceOnStandIns::SetUp();
    clock_.advance(std::chrono::milliseconds(kT0 + 2 * 3'600'000 - kStart));
    ann_ = dev_token();
    bob_ = other_token();
    // The databases as the runs and the candle route fill them, beside the service.
    auto store = Store::open(dir_ / "service.sqlite3");
    ASSERT_TRUE(store.ok());
    store_ = std::move(*store);
    auto bots = BotStore::open(dir_ / "bots.sqlite3");
    ASSERT_TRUE(bots.ok());
    bots_ = std::move(*bots);
    ann_id_ = store_->find_login("dev")->account.id;
    script_ = certified(ann_);
  }

  std::string certified(const std::string& token, const std::string& name = "Bot") {
    const auto created =
        call("POST", "/bots", token, json::object{{"name", name}, {"source", kCertified}});
    const std::string id(created.at("id").as_string());
    EXPECT_EQ(call("POST", "/bots/" + id + "/compile", token).at("status"), "CERTIFIED");
    return id;
  }

  // A STOPPED run of `script` on `symbol` with these trades kept.
  std::string run(const std::string& script, const std::string& symbol,
                  const std::vector<PaperTrade>& trades) {
    const auto created =
        call("POST", "/bot-instances", ann_,
             json::object{{"scriptId", script}, {"symbol", symbol}, {"mode", "PAPER"}});
    const std::string id(created.at("id").as_string());
    std::vector<std::pair<std::int64_t, std::string>> records;
    for (const auto& t : trades) records.emplace_back(t.id, trade_record(t));
    EXPECT_TRUE(bots_->save_trades(ann_id_, id, records).ok());
    return id;
  }

  void keep_minutes(const std::string& symbol,
                    const std::vector<std::pair<std::int64_t, std::string>>& rows) {
    ASSERT_TRUE(store_->save_klines({"binance", symbol, "1m"}, rows).ok());
  }

  std::unique_ptr<Store> store_;
  std::unique_ptr<BotStore> bots_;
  std::int64_t ann_id_ = 0;
  std::string ann_;
  std::string bob_;
  std::string script_;
};

TEST_F(BotResultsTest, AggregatesEveryScriptSymbolAndRun) {
  const auto other = certified(ann_, "Other");
  const auto a = run(script_, "BTCUSDT",
                     {trade(1, true, 100, 99, 1, kT0 - 30 * kMin, kT0 - 20 * kMin, 2, "targets"),
                      trade(2, false, 100, 101, 1, kT0 - 10 * kMin, kT0 - 5 * kMin, -1),
                      trade(3, true, 100, 99, 1, kT0 + 110 * kMin, std::nullopt, 0)});
  const auto b = run(script_, "ETHUSDT",
                     {trade(1, true, 10, 9, 3, kT0 - 25 * 3'600'000, kT0 - 24 * 3'600'000, 0)});
  const auto c =
      run(other, "BTCUSDT", {trade(1, true, 50, 49.5, 2, kT0, kT0 + 15 * kMin, 1, "targets")});
  // The third run is searching: it started an hour before now.
  auto running = *bots_->instance(ann_id_, c);
  running.state = "RUNNING";
  running.started_ms = kT0 + 60 * kMin;
  ASSERT_TRUE(bots_->set_instance_state(ann_id_, c, running).ok());

  const auto stats = call("GET", "/bot-instances/stats?limit=2", ann_);
  const auto agg = [](int found, int trades, int wins, int losses, double win_rate, double avg,
                      double total, double usd) {
    return json::object{{"found", found},   {"trades", trades},    {"wins", wins},
                        {"losses", losses}, {"winRate", win_rate}, {"avgR", avg},
                        {"totalR", total},  {"pnlUsd", usd}};
  };
  // A break-even close is neither a win nor a loss but counts in the win rate.
  EXPECT_EQ(stats.at("overall"), agg(5, 4, 2, 1, 50, 0.5, 2, 2 - 1 + 0 + 1));
  auto script_row = agg(4, 3, 1, 1, 100.0 / 3, 1.0 / 3, 1, 1);
  script_row["scriptId"] = script_;
  script_row["scriptName"] = "Bot";
  script_row["instances"] = 2;
  auto other_row = agg(1, 1, 1, 0, 100, 1, 1, 1);
  other_row["scriptId"] = other;
  other_row["scriptName"] = "Other";
  other_row["instances"] = 1;
  for (const auto& row : stats.at("byScript").as_array()) {
    EXPECT_EQ(row, row.at("scriptId") == json::value(script_) ? script_row : other_row);
  }
  auto btc = agg(4, 3, 2, 1, 200.0 / 3, 2.0 / 3, 2, 2);
  btc["symbol"] = "BTCUSDT";
  btc["instances"] = 2;
  auto eth = agg(1, 1, 0, 0, 0, 0, 0, 0);
  eth["symbol"] = "ETHUSDT";
  eth["instances"] = 1;
  EXPECT_EQ(stats.at("bySymbol"), (json::array{btc, eth}));
  ASSERT_EQ(stats.at("byInstance").as_array().size(), 3u);
  for (const auto& row : stats.at("byInstance").as_array()) {
    if (row.at("instanceId") != json::value(c)) continue;
    EXPECT_EQ(row.at("state"), "RUNNING");
    EXPECT_EQ(row.at("scriptName"), "Other");
    EXPECT_EQ(row.at("startedAt"), "2023-11-14T23:14:00.000Z");
    EXPECT_EQ(row.at("pnlUsd"), 1.0);
  }
  // Newest close first, as many as asked.
  const auto& recent = stats.at("recentTrades").as_array();
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0], (json::object{{"id", "1"},
                                     {"instanceId", c},
                                     {"scriptName", "Other"},
                                     {"symbol", "BTCUSDT"},
                                     {"side", "LONG"},
                                     {"entry", 50.0},
                                     {"qty", 2.0},
                                     {"pnlUsd", 1.0},
                                     {"pnlR", 1.0},
                                     {"openTs", "2023-11-14T22:14:00.000Z"},
                                     {"closeTs", "2023-11-14T22:29:00.000Z"}}));
  EXPECT_EQ(recent[1].at("instanceId"), json::value(a));
  EXPECT_EQ(recent[1].at("id"), "2");
  EXPECT_EQ(recent[1].at("side"), "SHORT");
  // The ETH trade opened 27 h ago; the open one 10 minutes ago.
  EXPECT_EQ(stats.at("search"), (json::object{{"activeSince", "2023-11-14T23:14:00.000Z"},
                                              {"foundLast24h", 4},
                                              {"foundLast1h", 1}}));
  (void)b;

  const auto none = call("GET", "/bot-instances/stats", bob_);
  EXPECT_EQ(none.at("overall"), agg(0, 0, 0, 0, 0, 0, 0, 0));
  EXPECT_TRUE(none.at("byInstance").as_array().empty());
  EXPECT_EQ(none.at("search").at("activeSince"), nullptr);
  for (const auto* query : {"?limit=0", "?limit=501", "?limit=x", "?limit=1.5"}) {
    EXPECT_EQ(send("GET", std::string("/bot-instances/stats") + query, ann_).status, 400) << query;
  }
  EXPECT_EQ(send("GET", "/bot-instances/stats", "").status, 401);
}

TEST_F(BotResultsTest, ReplaysTheClosedTradesAsOneAccountWithBothSkips) {
  // 1: BTC, its entry traded in the first minute: taken at 60 % of 1000, +1R.
  // 2: ETH, while 1 is open: 600 locked of 1000, another 600 does not fit.
  // 3: BTC, the price ran 1 % above a long's entry before touching it: no entry.
  // 4: SOL, no bars kept: the run's own fill stands in, at 60 % of 1600, -0.5R.
  run(script_, "BTCUSDT",
      {trade(1, true, 100, 99, 1, kT0 + 10'000, kT0 + 30 * kMin, 1, "targets"),
       trade(2, true, 100, 99, 1, kT0 + 40 * kMin, kT0 + 45 * kMin, 3, "targets")});
  run(script_, "ETHUSDT", {trade(1, false, 10, 11, 1, kT0 + 10 * kMin, kT0 + 20 * kMin, -1)});
  run(script_, "SOLUSDT", {trade(1, true, 5, 4, 1, kT0 + 50 * kMin, kT0 + 60 * kMin, -0.5)});
  keep_minutes("BTCUSDT", {minute(kT0, 99.8, 100.4), minute(kT0 + 40 * kMin, 100.2, 100.4),
                           minute(kT0 + 41 * kMin, 100.4, 101.2)});
  keep_minutes("ETHUSDT", {minute(kT0 + 10 * kMin, 9.9, 10.1)});

  const auto account =
      call("GET", "/bot-instances/theoretical-pnl?startBudget=1000&riskPct=60", ann_);
  EXPECT_EQ(account.at("tradesConsidered"), 4);
  EXPECT_EQ(account.at("tradesAccepted"), 2);
  EXPECT_EQ(account.at("tradesSkippedBudget"), 1);
  EXPECT_EQ(account.at("tradesSkippedEntryMissed"), 1);
  EXPECT_DOUBLE_EQ(account.at("finalEquity").to_number<double>(), 1000 + 600 - 480);
  EXPECT_DOUBLE_EQ(account.at("totalReturnPct").to_number<double>(), 12);
  const auto& taken = account.at("trades").as_array();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].at("symbol"), "BTCUSDT");
  EXPECT_EQ(taken[0].at("entryFallback"), false);
  EXPECT_EQ(taken[0].at("realEntryTs"), (kT0 + 10'000) / 1000);
  EXPECT_EQ(taken[0].at("theoreticalEntryTs"), (kT0 + 10'000) / 1000);
  EXPECT_EQ(taken[0].at("closeReason"), "TP");
  EXPECT_EQ(taken[0].at("equityAtEntry"), 1000.0);
  EXPECT_EQ(taken[0].at("riskUsd"), 600.0);
  EXPECT_EQ(taken[0].at("theoreticalPnlUsd"), 600.0);
  EXPECT_EQ(taken[1].at("symbol"), "SOLUSDT");
  EXPECT_EQ(taken[1].at("entryFallback"), true);
  EXPECT_EQ(taken[1].at("equityAtEntry"), 1600.0);
  EXPECT_EQ(taken[1].at("closeReason"), "SL");
  EXPECT_DOUBLE_EQ(taken[1].at("theoreticalPnlUsd").to_number<double>(), -480);
  const auto& budget = account.at("skippedBudget").as_array();
  ASSERT_EQ(budget.size(), 1u);
  EXPECT_EQ(budget[0].at("symbol"), "ETHUSDT");
  EXPECT_EQ(budget[0].at("side"), "SHORT");
  EXPECT_EQ(budget[0].at("wouldRiskUsd"), 600.0);
  EXPECT_EQ(budget[0].at("lockedAtTheTime"), 600.0);
  EXPECT_EQ(budget[0].at("equityAtTheTime"), 1000.0);
  const auto& missed = account.at("skippedEntryMissed").as_array();
  ASSERT_EQ(missed.size(), 1u);
  EXPECT_EQ(missed[0].at("id"), "2");
  EXPECT_EQ(missed[0].at("entry"), 100.0);
  EXPECT_EQ(missed[0].at("cancelledAt"), (kT0 + 41 * kMin) / 1000);
  EXPECT_EQ(account.at("equityCurve"),
            (json::array{json::object{{"ts", nullptr}, {"equity", 1000.0}},
                         json::object{{"ts", (kT0 + 30 * kMin) / 1000}, {"equity", 1600.0}},
                         json::object{{"ts", (kT0 + 60 * kMin) / 1000}, {"equity", 1120.0}}}));

  // At the default 2 % nothing is short of budget.
  const auto plain = call("GET", "/bot-instances/theoretical-pnl", ann_);
  EXPECT_EQ(plain.at("startBudget"), 1000.0);
  EXPECT_EQ(plain.at("riskPct"), 2.0);
  EXPECT_EQ(plain.at("tradesAccepted"), 3);
  EXPECT_EQ(plain.at("tradesSkippedBudget"), 0);

  for (const auto* query : {"?startBudget=0", "?startBudget=-5", "?startBudget=abc",
                            "?startBudget=1e13", "?riskPct=0", "?riskPct=101", "?riskPct=nan"}) {
    EXPECT_EQ(send("GET", std::string("/bot-instances/theoretical-pnl") + query, ann_).status, 400)
        << query;
  }
  EXPECT_EQ(call("GET", "/bot-instances/theoretical-pnl", bob_).at("tradesConsidered"), 0);
}

TEST_F(BotResultsTest, ChartsATradeWhoseStopMovedOnTheKeptCandles) {
  // A long from 100 with its stop at 98, moved to 99 after five minutes and taken there at ten.
  auto t = trade(1, true, 100, 98, 1, kT0, kT0 + 10 * kMin, -0.5);
  t.sl_path.push_back({kT0 + 5 * kMin + 7'000, 99});
  t.exit = 99;
  const auto bars = [](std::int64_t broken_minute, double broken_low, bool hole) {
    std::vector<std::pair<std::int64_t, std::string>> rows;
    for (std::int64_t m = -30; m <= 40; ++m) {
      if (hole && m == broken_minute) continue;
      const double low = m == 10 ? 98.9 : m == broken_minute ? broken_low : 99.5;
      rows.push_back(minute(kT0 + m * kMin, low, 100.5));
    }
    return rows;
  };
  struct Case {
    const char* symbol;
    bool kept;  // the store has the bars, else only the venue
    std::int64_t broken_minute;
    double broken_low;
    bool hole;
    bool covered;
    std::optional<bool> reconciled;
  };
  for (const auto& c : {
           // The bars agree with the run.
           Case{"AAAUSDT", true, 3, 99.5, false, true, true},
           // The first stop traded at minute 3 while the run stayed in.
           Case{"BBBUSDT", true, 3, 97.9, false, true, false},
           // Through the first stop in the bar where it moved: which one it met is unknown.
           Case{"CCCUSDT", true, 5, 97.9, false, true, true},
           // A bar is missing and the venue does not list the symbol: the chart says so and
           // judges nothing.
           Case{"DDDUSDT", true, 20, 99.5, true, false, std::nullopt},
           // Nothing kept: the venue's bars, flat at 100, never reached the stop the run left at.
           Case{"EEEUSDT", false, 0, 0, false, true, false},
       }) {
    SCOPED_TRACE(c.symbol);
    const auto id = run(script_, c.symbol, {t});
    if (c.kept) keep_minutes(c.symbol, bars(c.broken_minute, c.broken_low, c.hole));
    const auto chart = call("GET", "/bot-instances/" + id + "/trades/1/chart", ann_);
    EXPECT_EQ(chart.at("ok"), true);
    EXPECT_EQ(chart.at("hasLevels"), true);
    EXPECT_EQ(chart.at("side"), "LONG");
    EXPECT_EQ(chart.at("entry"), 100.0);
    EXPECT_EQ(chart.at("sl"), 98.0);
    EXPECT_EQ(chart.at("openTs"), kT0 / 1000);
    EXPECT_EQ(chart.at("closeTs"), (kT0 + 10 * kMin) / 1000);
    EXPECT_EQ(chart.at("closeReason"), "SL");
    EXPECT_EQ(chart.at("pnlR"), -0.5);
    EXPECT_EQ(
        chart.at("slPath"),
        (json::array{json::object{{"ts", kT0 / 1000}, {"price", 98.0}},
                     json::object{{"ts", (kT0 + 5 * kMin + 7'000) / 1000}, {"price", 99.0}}}));
    EXPECT_EQ(chart.at("hits"),
              (json::object{{"tp1Ts", nullptr}, {"tp2Ts", nullptr}, {"tp3Ts", nullptr}}));
    ASSERT_EQ(chart.at("tps").as_array().size(), 3u);
    EXPECT_EQ(chart.at("tps").as_array()[0],
              (json::object{{"price", 103.0}, {"weight", 0.4}, {"hit", false}}));
    const auto& candles = chart.at("candles").as_array();
    ASSERT_EQ(candles.size(), c.covered ? 71u : 70u);
    EXPECT_EQ(candles[0].at("t"), (kT0 - 30 * kMin) / 1000);
    EXPECT_EQ(candles[40].at("l"), c.kept ? 98.9 : 100.0);
    EXPECT_EQ(chart.at("fullyCovered"), c.covered);
    if (c.reconciled) {
      EXPECT_EQ(chart.at("reconciled"), *c.reconciled);
    } else {
      EXPECT_EQ(chart.as_object().if_contains("reconciled"), nullptr);
    }
  }
}

TEST_F(BotResultsTest, AnswersNotFoundForARunThatIsNotTheAccounts) {
  const auto id = run(script_, "BTCUSDT", {trade(1, true, 100, 99, 1, kT0, kT0 + kMin, 1)});
  for (const auto& [token, instance] :
       {std::pair{bob_, id}, std::pair{ann_, std::string("0123456789abcdef0123456789abcdef")}}) {
    for (const auto& [method, action] :
         std::vector<std::pair<std::string, std::string>>{{"GET", ""},
                                                          {"GET", "/trades"},
                                                          {"GET", "/equity"},
                                                          {"POST", "/start"},
                                                          {"POST", "/stop"},
                                                          {"GET", "/trades/1/chart"}}) {
      const auto r = send(method, "/bot-instances/" + instance + action, token);
      EXPECT_EQ(r.status, 404) << method << " " << action;
      EXPECT_EQ(r.body, R"({"error":"instance not found"})") << method << " " << action;
    }
  }
  for (const auto* trade_id : {"2", "x", ""}) {
    const auto r = send("GET", "/bot-instances/" + id + "/trades/" + trade_id + "/chart", ann_);
    EXPECT_EQ(r.status, 404) << trade_id;
    EXPECT_EQ(r.body, R"({"error":"trade not found"})") << trade_id;
  }
  EXPECT_EQ(send("GET", "/bot-instances/" + id + "/trades/1/chart", "").status, 401);
  EXPECT_EQ(send("POST", "/bot-instances/" + id + "/trades/1/chart", ann_).status, 405);
}

TEST_F(BotResultsTest, RunsAPaperWeekAndReportsItAtItsEnd) {
  const auto& token = ann_;
  const auto week_start = clock_.wall_ms();
  const auto script =
      call("POST", "/bots", token, json::object{{"name", "Week"}, {"source", kWeekly}});
  const std::string id(script.at("id").as_string());
  const json::object on_btc{{"symbol", "BTCUSDT"}};
  // Only a certified script is tested.
  call("POST", "/bots/" + id + "/validation/start-wait", token, on_btc, 409);
  EXPECT_EQ(call("POST", "/bots/" + id + "/compile", token).at("status"), "CERTIFIED");
  EXPECT_EQ(call("GET", "/bots/" + id + "/validation-status", token),
            (json::object{{"ready", false}, {"pending", false}}));
  for (const auto& [body, status] : std::vector<std::pair<std::string, int>>{
           {R"({})", 400},
           {R"({"symbol":"btc usdt"})", 400},
           {R"({"symbol":5})", 400},
           {"x", 400},
           {R"({"symbol":"BTCUSDT","pad":")" + std::string(2000, 'x') + "\"}", 413}}) {
    EXPECT_EQ(send("POST", "/bots/" + id + "/validation/start-wait", token, body).status, status)
        << body.substr(0, 40);
  }

  const auto started = call("POST", "/bots/" + id + "/validation/start-wait", token, on_btc);
  EXPECT_EQ(started, (json::object{{"validationPendingSince", iso_time(week_start)},
                                   {"validationSymbol", "BTCUSDT"},
                                   {"daysRequired", 7}}));
  call("POST", "/bots/" + id + "/validation/start-wait", token, on_btc, 409);
  const auto runs = call("GET", "/bot-instances", token).as_array();
  ASSERT_EQ(runs.size(), 1u);
  const std::string run(runs[0].at("id").as_string());
  EXPECT_EQ(runs[0].at("state"), "RUNNING");
  EXPECT_EQ(runs[0].at("mode"), "PAPER");
  EXPECT_EQ(runs[0].at("symbol"), "BTCUSDT");
  auto record = call("GET", "/bots/" + id, token);
  EXPECT_EQ(record.at("validationPendingSince"), json::value(iso_time(week_start)));
  EXPECT_EQ(record.at("validationSymbol"), "BTCUSDT");
  EXPECT_EQ(record.at("validationReport"), nullptr);

  // The run's trades as it keeps them: three in the week, one after it.
  const auto owner = ann_id_;
  const auto into_week = [&](std::int64_t ms, int trade_id, double r) {
    return trade(trade_id, true, 100, 99, 1, week_start + ms, week_start + ms + kMin, r);
  };
  std::vector<std::pair<std::int64_t, std::string>> trades;
  for (const auto& t : {into_week(kDayMs, 101, 2), into_week(2 * kDayMs, 102, -1),
                        into_week(3 * kDayMs, 103, 1), into_week(7 * kDayMs + 1, 104, 5)}) {
    trades.emplace_back(t.id, trade_record(t));
  }
  ASSERT_TRUE(bots_->save_trades(owner, run, trades).ok());

  // The week passes four hours at a time, each step once the run has acted on the bars it
  // brought (a run that finds bars missing stops, and its week would not be covered). The run
  // looks at its next poll: the clock moves a poll at a time until it has.
  const auto caught_up = [&] {
    for (int poll = 0; poll < 200; ++poll) {
      if (testbed::wait_for(
              [&] {
                const auto last = bots_->last_bar(owner, run);
                return last && *last >= clock_.wall_ms() - 2 * 60'000;
              },
              50ms)) {
        return true;
      }
      clock_.advance(5s);
    }
    return false;
  };
  const auto pass = [&](int steps) {
    for (int i = 0; i < steps; ++i) {
      ASSERT_TRUE(caught_up()) << "step " << i;
      clock_.advance(4h);
    }
  };
  pass(21);
  // Compared as numbers: the JSON parser of this Boost reads some 17-digit doubles one unit in
  // the last place off what it wrote.
  auto halfway = call("GET", "/bots/" + id + "/validation-status", token).as_object();
  EXPECT_DOUBLE_EQ(halfway.at("daysElapsed").to_number<double>(),
                   static_cast<double>(clock_.wall_ms() - week_start) / kDayMs);
  halfway.erase("daysElapsed");
  EXPECT_EQ(halfway, (json::object{{"ready", false}, {"pending", true}, {"daysRequired", 7}}));
  // The week cannot be cut short.
  call("POST", "/bot-instances/" + run + "/stop", token, nullptr, 409);

  pass(21);
  // The week ends on the service's clock with nobody looking: the run stops.
  ASSERT_TRUE(testbed::wait_for([&] { return bots_->instance(owner, run)->state == "STOPPED"; }));
  const auto done = call("GET", "/bots/" + id + "/validation-status", token);
  EXPECT_EQ(done.at("ready"), true);
  EXPECT_EQ(done.at("report"), (json::object{{"source", "paper"},
                                             {"symbol", "BTCUSDT"},
                                             {"windowDays", 7},
                                             {"trades", 3},
                                             {"winRate", 200.0 / 3},
                                             {"avgR", 2.0 / 3},
                                             {"profitFactor", 3.0},
                                             {"maxDrawdownR", 1.0},
                                             {"generatedAt", iso_time(clock_.wall_ms())},
                                             {"fullyCovered", true}}));
  record = call("GET", "/bots/" + id, token);
  EXPECT_EQ(record.at("validationReport"), done.at("report"));
  EXPECT_EQ(record.at("validationPendingSince"), nullptr);
  call("POST", "/bots/" + id + "/validation/start-wait", token, on_btc, 409);

  // A saved change is another version: its test is still to run.
  call("PUT", "/bots/" + id, token, json::object{{"source", std::string(kWeekly) + "\n"}});
  record = call("GET", "/bots/" + id, token);
  EXPECT_EQ(record.at("validationReport"), nullptr);
  EXPECT_EQ(record.at("validationSymbol"), nullptr);
}

TEST(TradeReplay, AgreesWithTheRunOnlyWhereTheBarsTradedItsEvents) {
  // A long from 100 with its stop at 98 and the ladder's targets at 103, 106 and 110, on minute
  // bars just above the entry except where a case moves one.
  struct Case {
    const char* name;
    std::int64_t close_ms;
    std::vector<std::pair<int, std::pair<double, double>>> moved;  // minute → (low, high)
    std::optional<std::int64_t> tp1_ms;                            // with the stop to the entry
    bool agrees;
  };
  const std::int64_t stop_bar = 10;
  for (const auto& c : std::vector<Case>{
           {"a stop exit at a print in its bar", 10 * kMin + 20'000, {{10, {97.9, 100}}}, {}, true},
           {"a stop exit stamped at its bar's close", 11 * kMin, {{10, {97.9, 100}}}, {}, true},
           {"the stop traded before the run left",
            10 * kMin + 20'000,
            {{4, {97.9, 100}}, {10, {97.9, 100}}},
            {},
            false},
           {"a target passed that the run never recorded",
            10 * kMin + 20'000,
            {{6, {100.2, 103.5}}, {10, {97.9, 100}}},
            {},
            false},
           {"a target recorded that the bars never reached",
            10 * kMin + 20'000,
            {{10, {97.9, 100}}},
            6 * kMin + 5'000,
            false},
           {"a target hit stamped at its bar's close",
            10 * kMin + 20'000,
            {{6, {100.2, 103.5}}, {10, {97.9, 100}}},
            7 * kMin,
            true},
       }) {
    SCOPED_TRACE(c.name);
    auto t = trade(1, true, 100, 98, 1, kT0 + 5'000, kT0 + c.close_ms, -1);
    if (c.tp1_ms) {
      t.targets[0].hit_ts = kT0 + *c.tp1_ms;
      t.sl_path.push_back({kT0 + *c.tp1_ms, 100});
    }
    std::vector<KeptCandle> bars;
    for (int m = 0; m <= 2 * stop_bar; ++m) {
      // The entry's bar reaches 100; the others stay above it, clear of a stop at the entry.
      KeptCandle bar{kT0 + m * kMin,        100.5, m == 0 ? 100.4 : 100.8,
                     m == 0 ? 99.8 : 100.2, 100.5, 1};
      for (const auto& [minute, range] : c.moved) {
        if (minute == m) std::tie(bar.low, bar.high) = range;
      }
      bars.push_back(bar);
    }
    EXPECT_EQ(replay_agrees(t, bars, kMin), c.agrees);
  }
}

}  // namespace
}  // namespace ht::service
