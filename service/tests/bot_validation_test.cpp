// The 7-day paper test of a script over real HTTP, against the stand-in venue, with a clock the
// test moves: pending while the week runs, not stoppable early, and the report of the trades the
// run opened in the week once it has passed.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "service/bot_store.h"
#include "service/bot_trade_record.h"
#include "service/iso_time.h"
#include "service/store.h"
#include "service_on_stand_ins.h"

namespace ht::service {
namespace {

namespace json = boost::json;
using testbed::binance::Product;
using namespace std::chrono_literals;

constexpr const char* kCertified =
    "strategy \"Week\"\n\nOnInit():\n    Subscribe(\"BTCUSDT\")\n    SetBarTimeframe(M1)\n";
constexpr std::int64_t kDayMs = 86'400'000;

class BotValidationTest : public ServiceOnStandIns {
 protected:
  void SetUp() override {
    auto& b = testbed_.binance();
    b.add_symbol(Product::futures,
                 {"BTCUSDT", "BTC", "USDT", *testbed::parse_fixed("0.1"),
                  *testbed::parse_fixed("0.001"), *testbed::parse_fixed("0.001"), 0});
    b.market(Product::futures).set_mark("BTCUSDT", *testbed::parse_fixed("30000"));
    ServiceOnStandIns::SetUp();
  }

  json::value call(const std::string& method, const std::string& target, const std::string& token,
                   const json::value& body = nullptr, int status = 200) {
    const auto r = send(method, target, token, body.is_null() ? "" : json::serialize(body));
    EXPECT_EQ(r.status, status) << method << " " << target << ": " << r.body;
    boost::system::error_code ec;
    auto parsed = json::parse(r.body, ec);
    EXPECT_FALSE(ec) << r.body;
    return parsed;
  }
};

// A closed trade of the run with its result in R.
PaperTrade closed(int id, std::int64_t open_ms, double r) {
  PaperTrade t;
  t.id = id;
  t.order = id;
  t.entry = 100;
  t.sl = 99;
  t.qty = 1;
  t.open_ts = open_ms;
  t.close_ts = open_ms + 60'000;
  t.pnl_r = r;
  t.close_reason = r > 0 ? "targets" : "stop";
  t.sl_path.push_back({open_ms, 99});
  return t;
}

TEST_F(BotValidationTest, RunsAPaperWeekAndReportsItAtItsEnd) {
  const auto token = dev_token();
  const auto script =
      call("POST", "/bots", token, json::object{{"name", "Week"}, {"source", kCertified}});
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
  EXPECT_EQ(started, (json::object{{"validationPendingSince", "2023-11-14T22:13:20.000Z"},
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
  EXPECT_EQ(record.at("validationPendingSince"), "2023-11-14T22:13:20.000Z");
  EXPECT_EQ(record.at("validationSymbol"), "BTCUSDT");
  EXPECT_EQ(record.at("validationReport"), nullptr);

  // The run's trades as it keeps them: three in the week, one after it.
  auto store = Store::open(dir_ / "service.sqlite3");
  auto bots = BotStore::open(dir_ / "bots.sqlite3");
  ASSERT_TRUE(store.ok() && bots.ok());
  const auto account = (*store)->find_login("dev");
  ASSERT_TRUE(account.has_value());
  const auto owner = account->account.id;
  std::vector<std::pair<std::int64_t, std::string>> trades;
  for (const auto& t :
       {closed(101, kStart + kDayMs, 2), closed(102, kStart + 2 * kDayMs, -1),
        closed(103, kStart + 3 * kDayMs, 1), closed(104, kStart + 7 * kDayMs + 1, 5)}) {
    trades.emplace_back(t.id, trade_record(t));
  }
  ASSERT_TRUE((*bots)->save_trades(owner, run, trades).ok());

  // The week passes four hours at a time, each step once the run has acted on the bars it
  // brought (a run that finds bars missing stops, and its week would not be covered). The run
  // looks at its next poll: the clock moves a poll at a time until it has.
  const auto caught_up = [&] {
    for (int poll = 0; poll < 200; ++poll) {
      if (testbed::wait_for(
              [&] {
                const auto last = (*bots)->last_bar(owner, run);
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
  EXPECT_EQ(call("GET", "/bots/" + id + "/validation-status", token),
            (json::object{{"ready", false},
                          {"pending", true},
                          {"daysElapsed", static_cast<double>(clock_.wall_ms() - kStart) / kDayMs},
                          {"daysRequired", 7}}));
  // The week cannot be cut short.
  call("POST", "/bot-instances/" + run + "/stop", token, nullptr, 409);

  pass(21);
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
  EXPECT_EQ(call("GET", "/bot-instances", token).as_array()[0].at("state"), "STOPPED");
  record = call("GET", "/bots/" + id, token);
  EXPECT_EQ(record.at("validationReport"), done.at("report"));
  EXPECT_EQ(record.at("validationPendingSince"), nullptr);
  call("POST", "/bots/" + id + "/validation/start-wait", token, on_btc, 409);

  // A saved change is another version: its test is still to run.
  call("PUT", "/bots/" + id, token, json::object{{"source", std::string(kCertified) + "\n"}});
  record = call("GET", "/bots/" + id, token);
  EXPECT_EQ(record.at("validationReport"), nullptr);
  EXPECT_EQ(record.at("validationSymbol"), nullptr);
}

}  // namespace
}  // namespace ht::service
