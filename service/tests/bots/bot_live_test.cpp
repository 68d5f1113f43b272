// LIVE runs on the Binance stand-in over real sockets, with the key the user keeps on the service:
// the start's guards (a passed 7-day paper test, the trader's confirmation of the account and the
// risk per trade), the entry resting at the venue with its stop beside it, the fill and its
// targets, the stop hit with the trade closed and its journal row, the account's limits refusing
// an entry, the stop-all leaving the venue with nothing of the run, and a restart that leaves a
// LIVE run in "ERROR", not resumed, with its position still protected at the venue until the
// trader stops it.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <boost/json.hpp>
#include <functional>
#include <string>

#include "net/ws_client.h"
#include "service/bots/bot_store.h"
#include "service/storage/store.h"
#include "service_on_stand_ins.h"
#include "test_values.h"

namespace ht::service {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using testbed::kOne;
using testbed::binance::Product;

constexpr const char* kLiveKey = "LKEYaaaaaaaaaaaaaaaaaaaaaaaaaaaaZZ01";

// A script that enters once, long, with its stop, sized by the risk per trade: `entry` and `stop`
// the prices, `kind` that of OpenManagedAt (1 a limit, 3 a stop).
std::string entering_once(double entry, double stop, int kind) {
  return fmt::format(R"hs(strategy "Live"

params:
    RISK_PCT = 0.5
        min = 0.1
        max = 1.0

state:
    entered: float = 0.0

OnInit():
    Subscribe("BTCUSDT")
    SetBarTimeframe(M1)

OnBarClose():
    if entered == 0.0 and Position().size == 0.0 and PendingCount() == 0:
        entered = 1.0
        OpenManagedAt(LONG, {0:.1f}, {1:.1f}, RiskQty({0:.1f}, {1:.1f}, RISK_PCT), {2})
)hs",
                     entry, stop, kind);
}

// One limit entry below the market, its stop 1 % under it.
const std::string kLiveScript = entering_once(29'900, 29'600, 1);
// The same entry as a stop above the market: a breakout long.
const std::string kStopScript = entering_once(30'100, 29'800, 3);

class BotLiveTest : public ServiceOnStandIns {
 protected:
  void SetUp() override {
    auto& b = testbed_.binance();
    b.add_account({kLiveKey, kSecret, 10'000 * kOne, {}});
    b.add_symbol(Product::futures, {"BTCUSDT", "BTC", "USDT", kOne / 10, kOne / 1000, kOne / 1000});
    market().set_mark("BTCUSDT", 30'000 * kOne);
    ServiceOnStandIns::SetUp();
    token_ = dev_token();
    key_id_ = std::string(call("POST", "/bot-keys", token_,
                               json::object{{"label", "main"},
                                            {"apiKey", kLiveKey},
                                            {"apiSecret", kSecret},
                                            {"exchange", "BINANCE"},
                                            {"testnet", false}})
                              .at("id")
                              .as_string());
    const auto created =
        call("POST", "/bots", token_, json::object{{"name", "Live"}, {"source", kLiveScript}});
    script_ = std::string(created.at("id").as_string());
    ASSERT_EQ(call("POST", "/bots/" + script_ + "/compile", token_).at("status"), "CERTIFIED");
  }

  testbed::Market& market() { return testbed_.binance().market(Product::futures); }

  // The script's 7-day paper test as it ends: its report kept for the script's version.
  void pass_paper_week() {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "bots.sqlite3").string().c_str(), &db), SQLITE_OK);
    auto store = Store::open(dir_ / "service.sqlite3");
    ASSERT_TRUE(store.ok());
    const auto account = (*store)->find_login("dev")->account.id;
    const auto version = call("GET", "/bots/" + script_, token_).at("version").to_number<int>();
    const auto sql = fmt::format(
        "INSERT INTO bot_validations VALUES ({}, '{}', {}, 'BTCUSDT', 'week', {}, "
        "'{{\"source\":\"paper\",\"symbol\":\"BTCUSDT\",\"windowDays\":7,\"trades\":3}}')",
        account, script_, version, clock_.wall_ms() - 8 * 86'400'000LL);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_FALSE(call("GET", "/bots/" + script_, token_).at("validationReport").is_null());
  }

  std::string live_run() {
    const auto created = call("POST", "/bot-instances", token_,
                              json::object{{"scriptId", script_},
                                           {"symbol", "BTCUSDT"},
                                           {"mode", "LIVE"},
                                           {"keyId", key_id_},
                                           {"params", json::object{}}});
    return std::string(created.at("id").as_string());
  }

  static json::object confirmed(const char* account = "main", json::value risk = 0.5) {
    return {{"confirm", json::object{{"account", account}, {"riskPct", risk}}}};
  }

  // One trade at the mark on the stand-in's trade stream: the run's feed is not silent.
  void print() {
    const auto mark = market().mark("BTCUSDT").value_or(0);
    testbed_.binance()
        .streams(Product::futures)
        .publish("btcusdt@trade",
                 json::serialize(json::object{{"e", "trade"},
                                              {"E", clock_.wall_ms()},
                                              {"s", "BTCUSDT"},
                                              {"t", ++trade_id_},
                                              {"p", fmt::format("{}", double(mark) / kOne)},
                                              {"q", "0.5"},
                                              {"T", clock_.wall_ms()},
                                              {"m", false}}));
  }

  // Moves the clock a poll at a time, with a print at the mark at each step, until `done`.
  template <class Done>
  bool poll_until(Done done) {
    for (int step = 0; step < 200; ++step) {
      if (testbed::wait_for(done, 30ms)) return true;
      print();
      clock_.advance(5s);
    }
    return false;
  }

  std::vector<testbed::Conditional> stops() {
    std::vector<testbed::Conditional> out;
    for (const auto& c : market().open_conditionals(kLiveKey, "BTCUSDT")) {
      if (c.type == testbed::OrderType::stop_market) out.push_back(c);
    }
    return out;
  }
  double position() {
    const auto account = market().account(kLiveKey);
    if (!account) return 0;
    const auto it = account->positions.find("BTCUSDT");
    return it == account->positions.end() ? 0 : static_cast<double>(it->second.amount) / kOne;
  }
  bool venue_clear() {
    return position() == 0 && market().open_orders(kLiveKey, "BTCUSDT").empty() &&
           market().open_conditionals(kLiveKey, "BTCUSDT").empty();
  }
  json::value trades(const std::string& run) {
    return call("GET", "/bot-instances/" + run + "/trades", token_);
  }

  // The account's bots stream, read a log line at a time.
  struct BotLogs {
    BotLiveTest& test;
    std::optional<net::WsConnection> socket;
    testbed::Catch<net::NetResult<std::optional<net::WsMessage>>> frame;

    bool ok() const { return socket.has_value(); }
    // The text of the next log line that starts with `start`, moving the clock a poll at a time
    // with a print at the mark while none comes; empty when none came.
    std::string next_starting(std::string_view start) {
      for (int step = 0; step < 200; ++step) {
        if (auto got = frame.wait(30ms)) {
          if (!got->ok() || !got->value()) return {};
          const auto message = json::parse(got->value()->data);
          frame = {};
          socket->read(frame.callback());
          if (message.at("type") == "bot_log" &&
              message.at("text").as_string().starts_with(start)) {
            return std::string(message.at("text").as_string());
          }
          continue;
        }
        test.print();
        test.clock_.advance(5s);
      }
      return {};
    }
  };
  BotLogs bot_logs() {
    BotLogs logs{*this, std::nullopt, {}};
    auto origin = service_->origin();
    origin.replace(0, 4, "ws");
    auto ws = net::WsClient::make(runtime_.context());
    if (!ws.ok()) return logs;
    testbed::Catch<net::NetResult<net::WsConnection>> opened;
    ws->connect(origin + "/bots-ws?token=" + token_, {}, opened.callback());
    auto socket = opened.wait();
    if (!socket || !socket->ok()) return logs;
    logs.socket = std::move(**socket);
    logs.socket->read(logs.frame.callback());
    return logs;
  }

  // The run started and its entry resting at the venue with its stop.
  std::string entry_resting() {
    pass_paper_week();
    const auto run = live_run();
    EXPECT_EQ(call("POST", "/bot-instances/" + run + "/start", token_, confirmed()).at("state"),
              "RUNNING");
    EXPECT_TRUE(poll_until([&] { return !market().open_orders(kLiveKey, "BTCUSDT").empty(); }));
    return run;
  }

  std::int64_t trade_id_ = 0;
  std::string token_;
  std::string key_id_;
  std::string script_;
};

TEST_F(BotLiveTest, StartsOnlyAfterThePaperWeekAndTheTradersConfirmation) {
  const auto run = live_run();
  struct Case {
    const char* what;
    json::value body;
    int status;
  };
  const auto refused = [&](const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const auto r = send("POST", "/bot-instances/" + run + "/start", token_,
                          c.body.is_null() ? "" : json::serialize(c.body));
      EXPECT_EQ(r.status, c.status) << r.body;
    }
  };
  refused({{"before the paper week, even confirmed", confirmed(), 409}});
  pass_paper_week();
  refused(
      {{"no confirmation", nullptr, 428},
       {"an empty body", json::object{}, 428},
       {"another account", confirmed("other"), 409},
       {"another risk per trade", confirmed("main", 1.0), 409},
       {"the risk left out", json::object{{"confirm", json::object{{"account", "main"}}}}, 409}});
  EXPECT_EQ(market().open_orders(kLiveKey, "BTCUSDT").size(), 0u);
  EXPECT_EQ(call("GET", "/bot-instances", token_).at(0).at("state"), "STOPPED");

  EXPECT_EQ(call("POST", "/bot-instances/" + run + "/start", token_, confirmed()).at("state"),
            "RUNNING");
}

TEST_F(BotLiveTest, TradesItsEntryWithTheStopAtTheVenueAndJournalsTheStop) {
  const auto run = entry_resting();
  // The entry rests as a limit below the market, sized by the risk per trade (0.5 % of 10,000
  // over 300 of stop, stepped), with its closing stop beside it before any fill.
  const auto orders = market().open_orders(kLiveKey, "BTCUSDT");
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0].price, 29'900 * kOne);
  EXPECT_EQ(orders[0].qty, 166 * kOne / 1000);
  ASSERT_EQ(stops().size(), 1u);
  EXPECT_EQ(stops()[0].trigger, 29'600 * kOne);
  EXPECT_TRUE(stops()[0].close_position);

  // The market comes down to the entry: the run sees the fill and places its targets.
  market().set_mark("BTCUSDT", 29'850 * kOne);
  ASSERT_TRUE(poll_until([&] {
    return position() > 0 && market().open_conditionals(kLiveKey, "BTCUSDT").size() == 4;
  }));
  ASSERT_TRUE(poll_until([&] { return trades(run).as_array().size() == 1; }));
  EXPECT_EQ(trades(run).at(0).at("status"), "OPEN");

  // The market falls through the stop: the venue closes the position at 29,500 and the trade
  // closes a loser of 400 on a risk of 300, with its journal row.
  market().set_mark("BTCUSDT", 29'500 * kOne);
  ASSERT_TRUE(poll_until([&] { return trades(run).at(0).at("status") == "CLOSED"; }));
  EXPECT_EQ(position(), 0);
  const auto trade = trades(run).at(0);
  EXPECT_EQ(trade.at("entry"), 29'900.0);
  EXPECT_EQ(trade.at("exit"), 29'500.0);
  EXPECT_NEAR(trade.at("pnlR").to_number<double>(), -4.0 / 3, 1e-9);
  EXPECT_TRUE(poll_until([&] { return market().open_conditionals(kLiveKey, "BTCUSDT").empty(); }));
  const auto journal = call("GET", "/trades", token_);
  const auto& rows = journal.is_object() ? journal.at("trades").as_array() : journal.as_array();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("side"), "LONG");
  EXPECT_EQ(rows[0].at("tags"), "bot");
  EXPECT_LT(rows[0].at("pnlUsd").to_number<double>(), 0);
}

TEST_F(BotLiveTest, RefusesEntriesPastTheAccountsLimits) {
  pass_paper_week();
  auto logs = bot_logs();
  ASSERT_TRUE(logs.ok());
  // The run's next log line that starts with "line": its entry's refusal.
  const auto refusal = [&] { return logs.next_starting("line"); };
  // A loss of 100 realised today: 0.1 bought at 30,000 and sold at 29,000.
  const auto lose_100 = [&] {
    testbed::NewOrder order{kLiveKey, "BTCUSDT", testbed::Side::buy};
    order.qty = kOne / 10;
    ASSERT_TRUE(market().place(order).ok());
    market().set_mark("BTCUSDT", 29'000 * kOne);
    order.side = testbed::Side::sell;
    ASSERT_TRUE(market().place(order).ok());
    market().set_mark("BTCUSDT", 30'000 * kOne);
  };
  struct Case {
    const char* what;
    std::function<void()> before;
    const char* limits;  // as the terminal's risk gate sends them
    const char* refused;
  };
  const Case cases[] = {
      {"a position of about 5,000 USD against a max position of 1,000", [] {},
       R"({"enabled":false,"maxPositionUsd":1000,"dailyLossLimitUsd":0})",
       "line 18: refused: a position of 4963.40 USD is above the account's max position of "
       "1000.00 USD"},
      {"a day that lost 100 against a daily loss limit of 50", lose_100,
       R"({"enabled":false,"maxPositionUsd":0,"dailyLossLimitUsd":50})",
       "line 18: refused: today's loss of 100.00 USD reached the account's daily loss limit of "
       "50.00 USD"},
      {"the risk gate's lock in force", [] {}, R"({"enabled":false,"lockedUntilMs":9000000000000})",
       "line 18: refused: the account's trading is locked by its risk limits"},
      // The venue refuses a stop the market is already through: the entry is never sent.
      {"a stop the venue refuses", [&] { market().set_mark("BTCUSDT", 29'500 * kOne); },
       R"({"enabled":false})",
       "line 18: the stop was refused, no entry was sent: binance 400 Bad Request: Order would "
       "immediately trigger."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.before();
    const auto r = send("POST", "/trade-guard/risk-state", token_, c.limits);
    ASSERT_LT(r.status, 300) << r.body;
    const auto run = live_run();
    call("POST", "/bot-instances/" + run + "/start", token_, confirmed());
    const auto said = refusal();
    EXPECT_TRUE(said.starts_with(c.refused)) << said;
    EXPECT_TRUE(venue_clear());
    call("POST", "/bot-instances/" + run + "/stop", token_);
  }
}

// A LIVE run's handler waits on the venue. Two LIVE runs whose venue keeps their first request
// unanswered held both of the threads every account's PAPER runs share: a PAPER run started then
// ran nothing until the venue answered or timed out.
TEST_F(BotLiveTest, LiveRunsWaitingOnTheVenueHoldNoPaperRun) {
  pass_paper_week();
  auto logs = bot_logs();
  ASSERT_TRUE(logs.ok());
  testbed::Fault silent;
  silent.scope = "binance.futures.rest";
  silent.path = "/fapi/v1/exchangeInfo";
  silent.action = testbed::Fault::Action::hold;
  silent.times = 0;
  testbed_.faults().add(silent);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(
        call("POST", "/bot-instances/" + live_run() + "/start", token_, confirmed()).at("state"),
        "RUNNING");
  }
  ASSERT_TRUE(testbed::wait_for([&] { return testbed_.faults().held() == 2; }, 5s));

  const auto paper_script =
      std::string(call("POST", "/bots", token_,
                       json::object{{"name", "Paper"},
                                    {"source",
                                     "strategy \"Paper\"\n\nOnInit():\n    Subscribe(\"BTCUSDT\")\n"
                                     "    SetBarTimeframe(M1)\n    Log(\"paper ready\")\n"}})
                      .at("id")
                      .as_string());
  ASSERT_EQ(call("POST", "/bots/" + paper_script + "/compile", token_).at("status"), "CERTIFIED");
  const auto paper = call("POST", "/bot-instances", token_,
                          json::object{{"scriptId", paper_script},
                                       {"symbol", "BTCUSDT"},
                                       {"mode", "PAPER"},
                                       {"params", json::object{}}});
  EXPECT_EQ(
      call("POST", "/bot-instances/" + std::string(paper.at("id").as_string()) + "/start", token_)
          .at("state"),
      "RUNNING");
  EXPECT_EQ(logs.next_starting("paper"), "paper ready");
  EXPECT_EQ(testbed_.faults().held(), 2) << "the LIVE runs were still waiting on the venue";
  testbed_.faults().clear();
  testbed_.faults().release();
}

// A stop entry is a conditional order at the venue; one the venue ended was never looked for, so
// the run held it pending for ever (and its stop rested on): now the run is told at its next look,
// and the entry's stop goes.
TEST_F(BotLiveTest, AStopEntryTheVenueEndsIsSeenAndItsStopGoes) {
  script_ = std::string(
      call("POST", "/bots", token_, json::object{{"name", "Breakout"}, {"source", kStopScript}})
          .at("id")
          .as_string());
  ASSERT_EQ(call("POST", "/bots/" + script_ + "/compile", token_).at("status"), "CERTIFIED");
  pass_paper_week();
  auto logs = bot_logs();
  ASSERT_TRUE(logs.ok());
  const auto run = live_run();
  EXPECT_EQ(call("POST", "/bot-instances/" + run + "/start", token_, confirmed()).at("state"),
            "RUNNING");
  ASSERT_TRUE(
      poll_until([&] { return market().open_conditionals(kLiveKey, "BTCUSDT").size() == 2; }));
  const auto resting = market().open_conditionals(kLiveKey, "BTCUSDT");
  const auto entry = std::find_if(resting.begin(), resting.end(),
                                  [](const auto& c) { return c.side == testbed::Side::buy; });
  ASSERT_NE(entry, resting.end());
  EXPECT_EQ(entry->trigger, 30'100 * kOne);

  ASSERT_TRUE(market().cancel_conditional(kLiveKey, {entry->id, entry->client_id}).ok());
  EXPECT_EQ(logs.next_starting("the venue"), "the venue ended the entry: CANCELED");
  EXPECT_TRUE(poll_until([&] { return venue_clear(); }));
  EXPECT_EQ(call("GET", "/bot-instances", token_).at(0).at("state"), "RUNNING");
}

TEST_F(BotLiveTest, LeavesTheTradersOwnPositionAlone) {
  pass_paper_week();
  testbed::NewOrder own{kLiveKey, "BTCUSDT", testbed::Side::buy};
  own.qty = kOne / 10;
  ASSERT_TRUE(market().place(own).ok());
  const auto run = live_run();
  // A run that never ran stops without touching the venue.
  EXPECT_EQ(call("POST", "/bot-instances/" + run + "/stop", token_).at("state"), "STOPPED");
  // It does not start on a symbol the trader holds: it could not tell its orders from theirs.
  call("POST", "/bot-instances/" + run + "/start", token_, confirmed());
  ASSERT_TRUE(poll_until(
      [&] { return call("GET", "/bot-instances", token_).at(0).at("state") == "ERROR"; }));
  EXPECT_EQ(call("GET", "/bot-instances", token_).at(0).at("stateMsg"),
            "BTCUSDT already has a position or orders at the venue: a LIVE run starts on a clear "
            "symbol");
  EXPECT_EQ(position(), 0.1);
  EXPECT_TRUE(market().open_orders(kLiveKey, "BTCUSDT").empty());
  EXPECT_TRUE(market().open_conditionals(kLiveKey, "BTCUSDT").empty());
}

TEST_F(BotLiveTest, StopAllLeavesTheVenueWithNothingOfTheRun) {
  const auto run = entry_resting();
  market().set_mark("BTCUSDT", 29'850 * kOne);
  ASSERT_TRUE(poll_until([&] { return trades(run).as_array().size() == 1; }));
  ASSERT_GT(position(), 0);

  EXPECT_EQ(call("POST", "/bot-instances/" + run + "/stop", token_).at("state"), "STOPPED");
  EXPECT_TRUE(poll_until([&] { return venue_clear(); }));
  EXPECT_EQ(call("GET", "/bot-instances", token_).at(0).at("state"), "STOPPED");
}

TEST_F(BotLiveTest, ARestartLeavesTheRunInErrorWithItsPositionProtected) {
  const auto run = entry_resting();
  market().set_mark("BTCUSDT", 29'850 * kOne);
  ASSERT_TRUE(poll_until([&] { return position() > 0; }));

  service_.reset();
  start();
  const auto row = call("GET", "/bot-instances", token_).at(0);
  EXPECT_EQ(row.at("state"), "ERROR");
  EXPECT_NE(row.at("stateMsg").as_string().find("LIVE run is not resumed"), json::string::npos);
  // Nothing was sent for it: the position rests at the venue with its stop.
  EXPECT_GT(position(), 0);
  ASSERT_EQ(stops().size(), 1u);
  EXPECT_EQ(stops()[0].trigger, 29'600 * kOne);

  // Its stop-all still reaches the venue.
  EXPECT_EQ(call("POST", "/bot-instances/" + run + "/stop", token_).at("state"), "STOPPED");
  EXPECT_TRUE(poll_until([&] { return venue_clear(); }));
  EXPECT_EQ(call("GET", "/bot-instances", token_).at(0).at("state"), "STOPPED");
}

}  // namespace
}  // namespace ht::service
