// A PAPER run on the stand-in Binance market over real sockets: the account's page hears the run
// start, its OnInit log line and its fill at the next closed bar; the prints of the service's
// market feed reach the script's OnTick and fill its resting entries, a symbol whose prints stop
// halts new entries ("data") until they come again, and a stopped run lets the feed drop its
// symbol; runs left RUNNING by an earlier start go on after a restart with their position, or
// stop with the reason they cannot.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <random>

#include "app/runtime.h"
#include "net/clock.h"
#include "net/http_client.h"
#include "net/ws_client.h"
#include "service/service.h"
#include "service_on_stand_ins.h"
#include "test_values.h"
#include "testbed/testbed.h"
#include "testbed/wait.h"

namespace ht::service {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using testbed::binance::Product;

constexpr const char* kScript =
    "strategy \"Paper\"\n\nOnInit():\n    Subscribe(\"BTCUSDT\")\n    SetBarTimeframe(M1)\n"
    "    Log(\"hello\")\n\nOnBarClose():\n"
    "    if Position().size == 0.0 and PendingCount() == 0:\n"
    "        OpenManaged(LONG, Price(), Price() * 0.99, 1.0)\n";

class BotEngineTest : public testing::Test, protected ServiceRequests {
 protected:
  void SetUp() override {
    auto& b = testbed_.binance();
    b.add_symbol(Product::futures,
                 {"BTCUSDT", "BTC", "USDT", *testbed::parse_fixed("0.1"),
                  *testbed::parse_fixed("0.001"), *testbed::parse_fixed("0.001"), 0});
    b.market(Product::futures).set_mark("BTCUSDT", *testbed::parse_fixed("30000"));
    ASSERT_TRUE(testbed_.start().ok());
    std::random_device random;
    dir_ = std::filesystem::temp_directory_path() /
           ("ht-bot-engine-test-" + std::to_string(random()) + std::to_string(random()));
    ServiceOptions options;
    options.data_dir = dir_;
    ASSERT_TRUE(options.endpoints.apply_overrides(testbed_.endpoints_json()).ok());
    service_ = std::make_unique<Service>(runtime_.context(), clock_, options);
    ASSERT_TRUE(service_->start().ok());
    token_ = account("ann");
  }

  void TearDown() override {
    service_.reset();
    testbed_.stop();
    runtime_.shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  net::HttpResponse send(const std::string& method, const std::string& target,
                         const std::string& token, std::string body = {}) override {
    testbed::Catch<net::NetResult<net::HttpResponse>> reply;
    http_.request({method,
                   service_->origin() + target,
                   {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}},
                   std::move(body),
                   5s},
                  reply.callback());
    auto got = reply.wait();
    if (!got || !got->ok()) {
      ADD_FAILURE() << "no answer to " << method << " " << target;
      return {};
    }
    return std::move(got->value());
  }

  std::string account(const std::string& login) {
    testbed::Catch<net::NetResult<net::HttpResponse>> reply;
    http_.request({"POST",
                   service_->origin() + "/login",
                   {{"Content-Type", "application/x-www-form-urlencoded"}},
                   "callback=" + std::string(kCallbackEscaped) +
                       "&state=s&action=create&login=" + login + "&password=secret1",
                   5s},
                  reply.callback());
    auto got = reply.wait();
    const auto location = std::string(got->value().header("Location").value_or(""));
    const auto start = location.find("token=") + 6;
    return location.substr(start, location.find("&state=") - start);
  }

  // The next frame of the socket, waiting on real time while the test moves the market's clock.
  std::optional<json::value> next(const net::WsConnection& socket) {
    testbed::Catch<net::NetResult<std::optional<net::WsMessage>>> got;
    socket.read(got.callback());
    auto r = got.wait(5s);
    if (!r || !r->ok() || !r->value()) return std::nullopt;
    return json::parse(r->value()->data);
  }

  // Moves the clock a poll at a time until the socket has a frame; while the tape runs, the
  // market prints at its mark at each step.
  std::optional<json::value> next_moving(const net::WsConnection& socket) {
    testbed::Catch<net::NetResult<std::optional<net::WsMessage>>> got;
    socket.read(got.callback());
    for (int step = 0; step < 200; ++step) {
      if (auto r = got.wait(50ms)) {
        if (!r->ok() || !r->value()) return std::nullopt;
        return json::parse(r->value()->data);
      }
      if (tape_) print(30000);
      clock_.advance(5s);
    }
    return std::nullopt;
  }

  // One trade of BTCUSDT on the stand-in's futures trade stream, as the venue sends it.
  void print(double price) {
    ++trade_id_;
    testbed_.binance()
        .streams(Product::futures)
        .publish("btcusdt@trade", json::serialize(json::object{{"e", "trade"},
                                                               {"E", clock_.wall_ms()},
                                                               {"s", "BTCUSDT"},
                                                               {"t", trade_id_},
                                                               {"p", fmt::format("{}", price)},
                                                               {"q", "0.5"},
                                                               {"T", clock_.wall_ms()},
                                                               {"m", false}}));
  }

  // Whether the service's feed follows the symbol's trades now.
  bool followed() {
    return testbed_.binance().streams(Product::futures).subscribed("btcusdt@trade");
  }

  // The service again on the same data folder, as after a restart of its process.
  void restart() {
    service_.reset();
    ServiceOptions options;
    options.data_dir = dir_;
    ASSERT_TRUE(options.endpoints.apply_overrides(testbed_.endpoints_json()).ok());
    service_ = std::make_unique<Service>(runtime_.context(), clock_, options);
    ASSERT_TRUE(service_->start().ok());
  }

  json::value start_run(const char* source) {
    const auto script =
        call("POST", "/bots", token_, json::object{{"name", "Run"}, {"source", source}});
    const std::string script_id(script.at("id").as_string());
    EXPECT_EQ(call("POST", "/bots/" + script_id + "/compile", token_).at("status"), "CERTIFIED");
    return call("POST", "/bot-instances", token_,
                json::object{{"scriptId", script_id}, {"symbol", "BTCUSDT"}, {"mode", "PAPER"}});
  }

  net::WsConnection open_page() {
    auto origin = service_->origin();
    origin.replace(0, 4, "ws");
    testbed::Catch<net::NetResult<net::WsConnection>> opened;
    ws_.connect(origin + "/bots-ws?token=" + token_, {}, opened.callback());
    auto socket = opened.wait();
    EXPECT_TRUE(socket && socket->ok());
    return socket->value();
  }

  ManualClock clock_{1'700'000'000'000};
  Runtime runtime_{2};
  testbed::Testbed testbed_{runtime_.context(), clock_};
  net::HttpClient http_ = *net::HttpClient::make(runtime_.context());
  net::WsClient ws_ = *net::WsClient::make(runtime_.context());
  std::filesystem::path dir_;
  std::unique_ptr<Service> service_;
  std::string token_;
  bool tape_ = true;
  std::int64_t trade_id_ = 0;
};

TEST_F(BotEngineTest, RunsAPaperBotOnTheMarketAndHaltsWhileTheFeedIsSilent) {
  const auto script =
      call("POST", "/bots", token_, json::object{{"name", "Paper"}, {"source", kScript}});
  const std::string script_id(script.at("id").as_string());
  ASSERT_EQ(call("POST", "/bots/" + script_id + "/compile", token_).at("status"), "CERTIFIED");
  const auto run =
      call("POST", "/bot-instances", token_,
           json::object{{"scriptId", script_id}, {"symbol", "BTCUSDT"}, {"mode", "PAPER"}});
  const std::string id(run.at("id").as_string());

  auto origin = service_->origin();
  origin.replace(0, 4, "ws");
  testbed::Catch<net::NetResult<net::WsConnection>> opened;
  ws_.connect(origin + "/bots-ws?token=" + token_, {}, opened.callback());
  auto socket = opened.wait();
  ASSERT_TRUE(socket && socket->ok());
  const auto& page = socket->value();

  EXPECT_EQ(call("POST", "/bot-instances/" + id + "/start", token_).at("state"), "RUNNING");
  const auto state = next(page);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->at("type"), "bot_state");
  EXPECT_EQ(state->at("state"), "RUNNING");
  const auto log = next(page);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->at("type"), "bot_log");
  EXPECT_EQ(log->at("text"), "hello");
  // The run's prints come from the service's feed, which follows the symbol for it now.
  ASSERT_TRUE(testbed::wait_for([&] { return followed(); }));

  const auto trade = next_moving(page);
  ASSERT_TRUE(trade);
  EXPECT_EQ(trade->at("type"), "bot_trade");
  EXPECT_EQ(trade->at("side"), "LONG");
  EXPECT_EQ(trade->at("qty"), 1.0);

  // The fill is the run's open trade, with the stop the script gave it.
  const auto trades = call("GET", "/bot-instances/" + id + "/trades?limit=50", token_).as_array();
  ASSERT_EQ(trades.size(), 1u);
  EXPECT_EQ(trades[0].at("status"), "OPEN");
  EXPECT_EQ(trades[0].at("side"), "LONG");
  EXPECT_NEAR(trades[0].at("sl").as_double(), trades[0].at("entry").as_double() * 0.99, 1e-6);
  EXPECT_EQ(call("GET", "/bot-instances/" + id + "/equity", token_), json::array{});

  // The run keeps the minute bars it read in the service's store: its trade's chart draws the
  // half hour before the entry from them without asking the venue.
  const auto chart = call("GET", "/bot-instances/" + id + "/trades/1/chart", token_);
  EXPECT_EQ(chart.at("closeTs"), nullptr);
  EXPECT_EQ(chart.at("slPath").as_array().size(), 1u);
  const auto& candles = chart.at("candles").as_array();
  ASSERT_GE(candles.size(), 30u);
  const auto open_s = chart.at("openTs").as_int64();
  EXPECT_EQ(candles.front().at("t").as_int64(), open_s - open_s % 60 - 30 * 60);
  EXPECT_LE(candles.back().at("t").as_int64(), clock_.wall_ms() / 1000);

  // The bars still come; the prints stop.
  tape_ = false;
  const auto halt = next_moving(page);
  ASSERT_TRUE(halt);
  EXPECT_EQ(halt->at("type"), "bot_halt");
  ASSERT_EQ(halt->at("halts").as_array().size(), 1u);
  EXPECT_EQ(halt->at("halts").as_array()[0].at("kind"), "data");

  const auto listed = call("GET", "/bot-instances", token_).as_array();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].at("haltState").as_array().at(0).at("kind"), "data");

  tape_ = true;
  const auto resumed = next_moving(page);
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->at("type"), "bot_halt");
  EXPECT_TRUE(resumed->at("halts").as_array().empty());

  EXPECT_TRUE(
      call("GET", "/bot-instances", token_).as_array()[0].at("haltState").as_array().empty());
  EXPECT_EQ(call("POST", "/bot-instances/" + id + "/stop", token_).at("state"), "STOPPED");
}

TEST_F(BotEngineTest, TradesThePrintsOfTheSharedFeedAndLetsItGoAtStop) {
  // Each print with nothing open or resting rests a buy ten below it; a print through that price
  // fills it.
  constexpr const char* kTicks =
      "strategy \"Ticks\"\n\nOnInit():\n    Subscribe(\"BTCUSDT\")\n    SetBarTimeframe(M1)\n"
      "    Log(\"ready\")\n\nOnTick(price):\n"
      "    if Position().size == 0.0 and PendingCount() == 0:\n"
      "        Log(\"tick\", price)\n        BuyLimit(price - 10.0, price - 100.0, 1.0)\n";
  const std::string id(start_run(kTicks).at("id").as_string());
  const auto socket = open_page();
  EXPECT_EQ(call("POST", "/bot-instances/" + id + "/start", token_).at("state"), "RUNNING");
  EXPECT_EQ(next(socket).value_or(nullptr).at("type"), "bot_state");
  EXPECT_EQ(next(socket).value_or(nullptr).at("text"), "ready");
  ASSERT_TRUE(testbed::wait_for([&] { return followed(); }));

  const struct {
    double print;
    json::object heard;  // the fields of the frame the print brings
  } tape[] = {
      {30000, {{"type", "bot_log"}, {"text", "tick 30000"}}},
      // Above the resting buy: nothing; the next print's frame is the fill at the buy's price.
      {29995, {}},
      {29985, {{"type", "bot_trade"}, {"side", "LONG"}, {"price", 29990.0}, {"qty", 1.0}}},
      // The stop closes it: an exit is no new trade, so the next frame is the script resting its
      // next buy.
      {29890, {{"type", "bot_log"}, {"text", "tick 29890"}}},
  };
  for (const auto& step : tape) {
    print(step.print);
    if (step.heard.empty()) continue;
    const auto frame = next(socket);
    ASSERT_TRUE(frame) << "nothing after the print at " << step.print;
    for (const auto& [key, value] : step.heard) {
      EXPECT_EQ(frame->at(key), value) << key << " after the print at " << step.print;
    }
  }
  const auto trades = call("GET", "/bot-instances/" + id + "/trades", token_).as_array();
  ASSERT_EQ(trades.size(), 1u);
  EXPECT_EQ(trades[0].at("entry"), 29990.0);
  EXPECT_EQ(trades[0].at("sl"), 29900.0);

  // Nothing else watches BTCUSDT: with the run stopped the feed stops following it.
  EXPECT_EQ(call("POST", "/bot-instances/" + id + "/stop", token_).at("state"), "STOPPED");
  EXPECT_TRUE(testbed::wait_for([&] { return !followed(); }));
}

TEST_F(BotEngineTest, FiresTheTimerAndTellsTheScriptOfItsFills) {
  constexpr const char* kEvents =
      "strategy \"Events\"\n\nOnInit():\n    Subscribe(\"BTCUSDT\")\n    SetBarTimeframe(M1)\n"
      "    SetTimer(10.0)\n\nOnTimer():\n    Log(\"timer\")\n\nOnBarClose():\n"
      "    if Position().size == 0.0 and PendingCount() == 0:\n"
      "        BuyMarket(Price() * 0.99, 1.0)\n\n"
      "OnOrderFilled(order):\n    Log(\"filled\", order.id, order.side, order.is_entry)\n";
  const auto script =
      call("POST", "/bots", token_, json::object{{"name", "Events"}, {"source", kEvents}});
  const std::string script_id(script.at("id").as_string());
  ASSERT_EQ(call("POST", "/bots/" + script_id + "/compile", token_).at("status"), "CERTIFIED");
  const auto run =
      call("POST", "/bot-instances", token_,
           json::object{{"scriptId", script_id}, {"symbol", "BTCUSDT"}, {"mode", "PAPER"}});
  const std::string id(run.at("id").as_string());

  auto origin = service_->origin();
  origin.replace(0, 4, "ws");
  testbed::Catch<net::NetResult<net::WsConnection>> opened;
  ws_.connect(origin + "/bots-ws?token=" + token_, {}, opened.callback());
  auto socket = opened.wait();
  ASSERT_TRUE(socket && socket->ok());
  EXPECT_EQ(call("POST", "/bot-instances/" + id + "/start", token_).at("state"), "RUNNING");
  ASSERT_TRUE(testbed::wait_for([&] { return followed(); }));

  // The run's log lines in order, until its entry's fill has been told to the script.
  std::vector<std::string> lines;
  for (int frames = 0; frames < 50; ++frames) {
    const auto frame = next_moving(socket->value());
    ASSERT_TRUE(frame) << "no frame after " << frames;
    if (frame->at("type") != "bot_log") continue;
    lines.emplace_back(frame->at("text").as_string());
    if (lines.back().starts_with("filled")) break;
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "filled 1 LONG 1");
  // A bar is a minute and the timer ten seconds: it fired before the first new bar.
  EXPECT_EQ(lines.front(), "timer");
}

TEST_F(BotEngineTest, RunsLeftRunningByAnEarlierStartGoOnWhereTheyCan) {
  // The script enters once and logs every bar it sees, so a resumed run shows that it goes on
  // and whether it still knew its position (a forgotten one would be entered again).
  constexpr const char* kLogging =
      "strategy \"Resumed\"\n\nOnInit():\n    Subscribe(\"BTCUSDT\")\n    SetBarTimeframe(M1)\n\n"
      "OnBarClose():\n    Log(\"bar\")\n"
      "    if Position().size == 0.0 and PendingCount() == 0:\n"
      "        OpenManaged(LONG, Price(), Price() * 0.99, 1.0)\n";
  const auto started = [&](const char* source) {
    const auto script =
        call("POST", "/bots", token_, json::object{{"name", "Run"}, {"source", source}});
    const std::string script_id(script.at("id").as_string());
    EXPECT_EQ(call("POST", "/bots/" + script_id + "/compile", token_).at("status"), "CERTIFIED");
    const auto run =
        call("POST", "/bot-instances", token_,
             json::object{{"scriptId", script_id}, {"symbol", "BTCUSDT"}, {"mode", "PAPER"}});
    const std::string id(run.at("id").as_string());
    EXPECT_EQ(call("POST", "/bot-instances/" + id + "/start", token_).at("state"), "RUNNING");
    return std::pair{script_id, id};
  };
  const auto [going_script, going] = started(kLogging);
  const auto [edited_script, edited] = started(kScript);
  // The market prints at each look, so no silence pauses the entry.
  ASSERT_TRUE(testbed::wait_for([&] { return followed(); }));
  json::array before;
  for (int step = 0; step < 200 && before.empty(); ++step) {
    print(30000);
    clock_.advance(5s);
    before = call("GET", "/bot-instances/" + going + "/trades", token_).as_array();
  }
  ASSERT_EQ(before.size(), 1u);
  // A script saved again is a draft: the text the run started with is gone.
  call("PUT", "/bots/" + edited_script, token_,
       json::object{{"source", std::string(kScript) + "\n"}});

  restart();
  const auto state_of = [&](const std::string& id) {
    const auto rows = call("GET", "/bot-instances", token_);
    for (const auto& row : rows.as_array()) {
      if (row.at("id") == id.c_str()) return std::pair{row.at("state"), row.at("stateMsg")};
    }
    return std::pair{json::value(nullptr), json::value(nullptr)};
  };
  const struct {
    std::string id;
    json::value state;
    json::value message;
  } after_restart[] = {
      {going, "RUNNING", nullptr},
      {edited, "STOPPED",
       "stopped: the service restarted and its script changed since the run started"},
  };
  for (const auto& c : after_restart) {
    EXPECT_EQ(state_of(c.id), std::pair(c.state, c.message)) << c.id;
  }

  auto origin = service_->origin();
  origin.replace(0, 4, "ws");
  testbed::Catch<net::NetResult<net::WsConnection>> opened;
  ws_.connect(origin + "/bots-ws?token=" + token_, {}, opened.callback());
  auto socket = opened.wait();
  ASSERT_TRUE(socket && socket->ok());
  std::optional<json::value> frame;
  const auto is_bar = [](const json::value& f) {
    const auto* text = f.as_object().if_contains("text");
    return text && *text == "bar";
  };
  do {
    frame = next_moving(socket->value());
  } while (frame && !is_bar(*frame));
  ASSERT_TRUE(frame) << "the resumed run logged no bar";
  EXPECT_EQ(frame->at("instanceId"), going.c_str());
  // The position came back: the first trade is the one opened before the restart.
  const auto after = call("GET", "/bot-instances/" + going + "/trades", token_).as_array();
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after[0].at("openTs"), before[0].at("openTs"));
  EXPECT_EQ(after[0].at("entry"), before[0].at("entry"));

  // Down longer than the bars the venue still serves: the run cannot carry its position over the
  // gap and stops at its first look.
  service_.reset();
  clock_.advance(6h);
  restart();
  json::value state;
  for (int step = 0; step < 200 && state != "STOPPED"; ++step) {
    state = state_of(going).first;
    if (state != "STOPPED") clock_.advance(5s);
  }
  EXPECT_EQ(state_of(going),
            std::pair(json::value("STOPPED"),
                      json::value("stopped: the bars the run missed are no longer available")));
}

// A certified script whose OnInit would loop for hours: the service goes on answering another
// account while it runs, the run ends in "ERROR" with the reason once its handler passes its
// budget, and a restart leaves it there instead of looping again.
TEST_F(BotEngineTest, ARunawayHandlerHaltsItsRunAndLeavesTheServiceAnswering) {
  constexpr const char* kRunaway =
      "strategy \"Loop\"\n\nOnInit():\n    Subscribe(\"BTCUSDT\")\n    SetBarTimeframe(M1)\n"
      "    Log(\"start\")\n    for i in 0..100000:\n        for j in 0..100000:\n"
      "            let x = i * j\n";
  const std::string id(start_run(kRunaway).at("id").as_string());
  const auto bob = account("bob");
  const auto page = open_page();
  EXPECT_EQ(call("POST", "/bot-instances/" + id + "/start", token_).at("state"), "RUNNING");
  EXPECT_EQ(next(page).value_or(nullptr).at("state"), "RUNNING");
  // Another account is answered within a second while the handler works.
  testbed::Catch<net::NetResult<net::HttpResponse>> me;
  http_.request({"GET", service_->origin() + "/me", {{"Authorization", "Bearer " + bob}}, {}, 1s},
                me.callback());
  const auto answered = me.wait(2s);
  ASSERT_TRUE(answered && answered->ok()) << "no answer within a second";
  EXPECT_EQ((*answered)->status, 200);

  // What the handler logged before its budget ran out, why it ended, and the run's new state.
  EXPECT_EQ(next(page).value_or(nullptr).at("text"), "start");
  EXPECT_EQ(next(page).value_or(nullptr).at("text"), "halted: OnInit ran past its budget");
  const auto halted = next(page);
  ASSERT_TRUE(halted);
  EXPECT_EQ(halted->at("state"), "ERROR");
  EXPECT_EQ(halted->at("stateMsg"), "halted: OnInit ran past its budget");
  EXPECT_TRUE(testbed::wait_for([&] { return !followed(); }));

  const auto state_of = [&] {
    const auto row = call("GET", "/bot-instances", token_).as_array().at(0);
    return std::pair{row.at("state"), row.at("stateMsg")};
  };
  const auto halted_row =
      std::pair{json::value("ERROR"), json::value("halted: OnInit ran past its budget")};
  EXPECT_EQ(state_of(), halted_row);
  restart();
  EXPECT_EQ(state_of(), halted_row);
}

}  // namespace
}  // namespace ht::service
