// Telegram over real HTTP against a stand-in of the Bot API: a user links their chat through the
// bot's start link (one use, for a while), journal closes posted with "notifyTelegram" reach the
// linked chat once, and so do the price alerts and bot halts the user switched on (a run on the
// stand-in Binance market that ends on its own); a chat whose user blocked the bot is unlinked,
// an unlinked or other account gets nothing, an account past its alerts a minute is refused
// while others go on, and the bot's token is never answered. Without a token every route that
// reaches Telegram says so.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <random>

#include "app/runtime.h"
#include "net/clock.h"
#include "net/http_client.h"
#include "service/service.h"
#include "service_on_stand_ins.h"
#include "testbed/telegram/bot_api.h"
#include "testbed/testbed.h"
#include "testbed/wait.h"

namespace ht::service {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using testbed::TelegramBotApiStandIn;

// send() searches each answer for the start of the part after the colon, so the two must be
// changed together.
constexpr const char* kBotToken = "7000000001:AAHsecret-part_of-the-token";
// Serves as both the user and the chat: in a private Telegram chat the two ids are the same, so
// texts_to(kUser) finds what this user was sent.
constexpr std::int64_t kUser = 424242;

class TelegramLinksTest : public testing::Test, protected ServiceRequests {
 protected:
  void SetUp() override {
    std::random_device random;
    dir_ = std::filesystem::temp_directory_path() /
           ("ht-telegram-test-" + std::to_string(random()) + std::to_string(random()));
    auto client = net::HttpClient::make(runtime_.context());
    ASSERT_TRUE(client.ok());
    http_.emplace(std::move(*client));
    ASSERT_TRUE(bot_api_.start().ok());
    TelegramOptions telegram{kBotToken};
    telegram.poll_wait = 1s;
    start(telegram);
    // The service learns the bot's name from the Bot API after its own start has returned. Until
    // then the state shows a null bot, and a test that ran at once could fail on it.
    ASSERT_TRUE(testbed::wait_for([&] { return !state(token_).at("bot").is_null(); }));
  }

  // Puts a new service in place of the current one on the same data directory, so accounts, links
  // and switches carry over. Without options the service runs with no bot. It signs in again and
  // renews token_, so a copy taken earlier should not be used. A failed ASSERT leaves only this
  // function.
  void start(std::optional<TelegramOptions> telegram) {
    // The old service must let go of the database before the new one opens the same directory.
    service_.reset();
    ServiceOptions options;
    options.data_dir = dir_;
    options.dev_credential = "dev-secret";
    options.telegram = std::move(telegram);
    // Only the bot run test sets a market. Its overrides and the Bot API address below go onto the
    // same endpoints, one after the other, and that test needs both.
    if (market_) {
      ASSERT_TRUE(options.endpoints.apply_overrides(market_->endpoints_json()).ok());
    }
    ASSERT_TRUE(
        options.endpoints
            .apply_overrides(json::serialize(json::object{{"telegram.bot.api", bot_api_.origin()}}))
            .ok());
    service_ = std::make_unique<Service>(runtime_.context(), clock_, options);
    ASSERT_TRUE(service_->start().ok());
    // The credential is the very text set as dev_credential above, so no real Google sign-in takes
    // part.
    const auto r = send("POST", "/auth/google", "", R"({"credential":"dev-secret"})");
    ASSERT_EQ(r.status, 200) << r.body;
    token_ = std::string(json::parse(r.body).at("token").as_string());
  }

  void TearDown() override {
    service_.reset();
    if (market_) market_->stop();
    runtime_.shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Blocks until the answer arrives. With no answer the test is marked failed and goes on with an
  // empty response. The status is left to the caller.
  net::HttpResponse send(const std::string& method, const std::string& target,
                         const std::string& token, std::string body = {}) override {
    net::HttpHeaders headers{{"Content-Type", "application/json"}};
    if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
    testbed::Catch<net::NetResult<net::HttpResponse>> reply;
    http_->request({method, service_->origin() + target, std::move(headers), std::move(body), 10s},
                   reply.callback());
    auto got = reply.wait(10s);
    if (!got || !got->ok()) {
      ADD_FAILURE() << "no answer to " << method << " " << target;
      return {};
    }
    // The bot's token is the service's secret.
    EXPECT_EQ(got->value().body.find("AAHsecret"), std::string::npos) << target;
    return std::move(got->value());
  }

  // A second account, made through the sign-in form.
  std::string other_token() {
    testbed::Catch<net::NetResult<net::HttpResponse>> reply;
    // Goes round send() because the sign-in form needs its own content type and no Authorization
    // header.
    http_->request({"POST",
                    service_->origin() + "/login",
                    {{"Content-Type", "application/x-www-form-urlencoded"}},
                    "callback=http%3A%2F%2F127.0.0.1%3A5999%2Fcallback&state=s&action=create&"
                    "login=bob&password=secret1",
                    5s},
                   reply.callback());
    const auto r = std::move(reply.wait()->value());
    const auto location = std::string(r.header("Location").value_or(""));
    const auto at = location.find("token=");
    EXPECT_NE(at, std::string::npos) << r.status << " " << r.body;
    // The 6 skips "token=", and the token is taken as exactly 64 characters, so a change of the
    // token's length has to be made here too.
    return location.substr(at + 6, 64);
  }

  json::object state(const std::string& token) {
    return call("GET", "/telegram", token).as_object();
  }

  // The start parameter of a fresh link.
  std::string start_link(const std::string& token) {
    const auto link = call("POST", "/telegram/link", token);
    const std::string url(link.at("url").as_string());
    const std::string prefix =
        "https://t.me/" + std::string(TelegramBotApiStandIn::kUsername) + "?start=";
    EXPECT_TRUE(url.starts_with(prefix)) << url;
    return url.substr(prefix.size());
  }

  // The texts the bot sent to a chat.
  std::vector<std::string> texts_to(std::int64_t chat) const {
    // Keeps the order of sending, so an index into the result is the position in that chat. Texts
    // to other chats are left out.
    std::vector<std::string> out;
    for (const auto& m : bot_api_.sent()) {
      if (m.at("chat").at("id").as_int64() == chat) out.emplace_back(m.at("text").as_string());
    }
    return out;
  }

  // Waits for at least this many texts, so one too many goes unnoticed here. Tests that care
  // compare the exact size afterwards. False means the time ran out.
  bool wait_for_texts(std::int64_t chat, std::size_t count) const {
    return testbed::wait_for([&] { return texts_to(chat).size() >= count; });
  }

  // Links as a real user would, by sending the start parameter to the bot, and returns once the
  // account shows as linked. The greeting may still be on its way then, so a test that counts
  // texts must first wait for one.
  void link(const std::string& token, std::int64_t user, const std::string& name) {
    bot_api_.user_writes(user, name, "/start " + start_link(token));
    ASSERT_TRUE(testbed::wait_for([&] { return state(token).at("linked").as_bool(); }));
  }

  static json::object alert(std::string message) {
    return json::object{{"symbol", "BTCUSDT"}, {"price", 30'000.5}, {"message", message}};
  }

  // The figures are the same for every id, so two trades give the same note text. The switch is
  // always in the body, as true or false.
  static json::object trade(const std::string& ext_id, bool note) {
    return json::object{
        {"extId", ext_id},    {"symbol", "BTCUSDT"},   {"side", "SHORT"},
        {"entry", 30'000.5},  {"exit", 29'800},        {"sizeUsd", 2980},
        {"pnlUsd", 20.05},    {"pnlPct", 0.6728},      {"closeTime", 1'700'000'000'000},
        {"tags", "terminal"}, {"notifyTelegram", note}};
  }

  // The texts the bot sent to a chat since its first `skip`.
  std::vector<std::string> texts_after(std::int64_t chat, std::size_t skip) const {
    // The chat must already hold at least `skip` texts, or the erased range would run past the
    // end. Callers wait for the texts first.
    auto texts = texts_to(chat);
    texts.erase(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(skip));
    return texts;
  }

  Runtime runtime_{2};
  // Time moves only through advance(), so link lifetimes and the alert limit can be tested without
  // sleeping and do not depend on how fast the test runs.
  ManualClock clock_{1'700'000'000'000};
  TelegramBotApiStandIn bot_api_{runtime_.context(), kBotToken};
  // The Binance stand-in, for the tests that run bots.
  std::optional<testbed::Testbed> market_;
  std::optional<net::HttpClient> http_;
  std::filesystem::path dir_;
  std::unique_ptr<Service> service_;
  std::string token_;
};

TEST_F(TelegramLinksTest, AStartLinkLinksTheChatThatOpensItOnce) {
  // A new account has both switches off, and its chat is there as null rather than left out.
  EXPECT_EQ(state(token_), (json::object{{"available", true},
                                         {"bot", "@halvern_alerts_bot"},
                                         {"linked", false},
                                         {"chat", nullptr},
                                         {"notes", {{"alerts", false}, {"halts", false}}}}));
  const auto start = start_link(token_);
  // 64 characters is the most Telegram allows in a start parameter, so a longer one would not work
  // in a real link.
  EXPECT_EQ(start.size(), 64u);
  bot_api_.user_writes(kUser, "trader", "/start " + start);
  ASSERT_TRUE(testbed::wait_for([&] { return state(token_).at("linked").as_bool(); }));
  EXPECT_EQ(state(token_).at("chat"), "@trader");
  EXPECT_EQ(call("GET", "/me", token_).at("user").at("telegram"), "@trader");
  ASSERT_TRUE(wait_for_texts(kUser, 1));
  EXPECT_NE(texts_to(kUser)[0].find("now linked"), std::string::npos);

  // The same link again, from someone else, links nothing: it was used.
  bot_api_.user_writes(777, "stranger", "/start " + start);
  // The bot's reply shows that the message was handled. Checking the chat before it came would
  // prove nothing.
  ASSERT_TRUE(wait_for_texts(777, 1));
  EXPECT_NE(texts_to(777)[0].find("A link works once"), std::string::npos);
  EXPECT_EQ(state(token_).at("chat"), "@trader");

  // A link past its life links nothing either.
  const auto late = start_link(token_);
  // The link was issued before the clock moved, so 11 minutes put it past its life while the
  // account stays linked to the first chat.
  clock_.advance(11min);
  bot_api_.user_writes(888, "late", "/start " + late);
  ASSERT_TRUE(wait_for_texts(888, 1));
  EXPECT_EQ(state(token_).at("chat"), "@trader");

  // Unlinked, the account and its record show so.
  EXPECT_EQ(send("DELETE", "/telegram/link", token_).status, 204);
  // The link shows in two places, the Telegram state and the user record, and both have to drop
  // it.
  EXPECT_EQ(state(token_).at("linked"), false);
  EXPECT_TRUE(call("GET", "/me", token_).at("user").at("telegram").is_null());
}

TEST_F(TelegramLinksTest, AJournalCloseThatAsksForANoteReachesTheLinkedChatOnce) {
  link(token_, kUser, "trader");
  ASSERT_TRUE(wait_for_texts(kUser, 1));  // the greeting

  const auto other = other_token();
  struct Case {
    const char* what;
    std::string token;
    json::object row;
    std::size_t notes;  // texts in the chat afterwards
  };
  // The counts are running totals for one chat: the greeting is 1, the first close makes 2, and
  // the repeated, silent and foreign closes leave it at 2 until t-4 makes 3. The order matters,
  // because the last case must be one that sends.
  const Case cases[] = {
      {"a close that asks", token_, trade("t-1", true), 2},
      {"the same close posted again", token_, trade("t-1", true), 2},
      {"a close that does not ask", token_, trade("t-2", false), 2},
      {"another account's close", other, trade("t-3", true), 2},
      {"a second close that asks", token_, trade("t-4", true), 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(send("POST", "/trades", c.token, json::serialize(c.row)).status, 200) << c.what;
    // A note that should not go out would have gone by the next one's; the last case waits.
    if (c.notes > texts_to(kUser).size()) {
      EXPECT_TRUE(wait_for_texts(kUser, c.notes)) << c.what;
    }
  }
  const auto texts = texts_to(kUser);
  // The exact size catches a surplus note that the waits above would let through.
  ASSERT_EQ(texts.size(), 3u);
  // The prices keep only the decimals they have, the profit gets its plus sign, and the percentage
  // is rounded to two places, from 0.6728 to 0.67.
  EXPECT_EQ(texts[1], "BTCUSDT SHORT closed\nEntry 30000.5 → Exit 29800\nPnL +20.05 USDT (+0.67%)");
  EXPECT_EQ(texts[2], texts[1]);
  // The trade was kept without the post's switch.
  const auto rows = call("GET", "/trades", token_).at("trades").as_array();
  ASSERT_FALSE(rows.empty());
  EXPECT_FALSE(rows[0].as_object().contains("notifyTelegram"));
}

TEST_F(TelegramLinksTest, AChatWhoseUserBlockedTheBotIsUnlinked) {
  link(token_, kUser, "trader");
  // Blocked only after linking, so the service finds out when it tries to deliver the note. The
  // post still answers 200, since the trade is stored whether or not the note arrives.
  bot_api_.block(kUser);
  EXPECT_EQ(send("POST", "/trades", token_, json::serialize(trade("t-1", true))).status, 200);
  EXPECT_TRUE(testbed::wait_for([&] { return !state(token_).at("linked").as_bool(); }));
}

TEST_F(TelegramLinksTest, WithoutATokenTheRoutesSaySoAndNothingIsSent) {
  link(token_, kUser, "trader");
  ASSERT_TRUE(wait_for_texts(kUser, 1));
  // The link was made while there was a bot, and the restart on the same directory keeps it. That
  // lets the test tell "linked" apart from "available".
  start(std::nullopt);
  // Changing a switch only touches stored settings, so it works without a bot. Creating a link and
  // sending an alert need one and answer 503.
  EXPECT_EQ(call("PUT", "/telegram/notes", token_, json::object{{"alerts", true}}),
            (json::object{{"alerts", true}, {"halts", false}}));
  EXPECT_EQ(state(token_), (json::object{{"available", false},
                                         {"bot", nullptr},
                                         {"linked", true},
                                         {"chat", "@trader"},
                                         {"notes", {{"alerts", true}, {"halts", false}}}}));
  EXPECT_EQ(call("POST", "/telegram/link", token_, nullptr, 503),
            (json::object{{"error", "telegram_unavailable"}}));
  EXPECT_EQ(call("POST", "/telegram/alert", token_, alert("Alert fired"), 503),
            (json::object{{"error", "telegram_unavailable"}}));
  EXPECT_EQ(send("POST", "/trades", token_, json::serialize(trade("t-1", true))).status, 200);
  EXPECT_EQ(send("GET", "/telegram", "").status, 401);
  // The one text is the greeting from before the restart.
  EXPECT_EQ(texts_to(kUser).size(), 1u);
}

TEST_F(TelegramLinksTest, EachAccountSwitchesItsOwnNotes) {
  const auto other = other_token();
  struct Case {
    const char* what;
    json::value body;
    int status;
    json::object notes;  // the account's notes afterwards
  };
  // Each case starts from what the one before it left. A body with one valid and one unknown
  // switch must change nothing: alerts stays false although the body asked for true.
  const Case cases[] = {
      {"alerts on", json::object{{"alerts", true}}, 200, {{"alerts", true}, {"halts", false}}},
      {"halts on, alerts kept",
       json::object{{"halts", true}},
       200,
       {{"alerts", true}, {"halts", true}}},
      {"both off",
       json::object{{"alerts", false}, {"halts", false}},
       200,
       {{"alerts", false}, {"halts", false}}},
      {"a switch that is not a bool",
       json::object{{"alerts", "yes"}},
       400,
       {{"alerts", false}, {"halts", false}}},
      {"a kind the service does not send",
       json::object{{"alerts", true}, {"closes", true}},
       400,
       {{"alerts", false}, {"halts", false}}},
      {"an empty object", json::object{}, 400, {{"alerts", false}, {"halts", false}}},
      {"not an object", json::array{true}, 400, {{"alerts", false}, {"halts", false}}},
  };
  for (const auto& c : cases) {
    const auto r = send("PUT", "/telegram/notes", token_, json::serialize(c.body));
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    // The switches are read back after refusals too, so a body that was answered with 400 but
    // partly stored would be caught.
    EXPECT_EQ(state(token_).at("notes"), c.notes) << c.what;
  }
  // Only halts was posted, yet the answer holds both switches. The first account's own switches,
  // read next, must stay off.
  EXPECT_EQ(call("PUT", "/telegram/notes", other, json::object{{"halts", true}}),
            (json::object{{"alerts", false}, {"halts", true}}));
  EXPECT_EQ(state(token_).at("notes"), (json::object{{"alerts", false}, {"halts", false}}));
  EXPECT_EQ(send("PUT", "/telegram/notes", "", R"({"alerts":true})").status, 401);
}

TEST_F(TelegramLinksTest, AFiredAlertReachesTheLinkedChatWhenSwitchedOn) {
  link(token_, kUser, "trader");
  ASSERT_TRUE(wait_for_texts(kUser, 1));  // the greeting
  const auto other = other_token();
  // This account has alerts on but no linked chat, so its "sent": false below can only come from
  // the missing link.
  call("PUT", "/telegram/notes", other, json::object{{"alerts", true}});

  struct Case {
    const char* what;
    std::string token;
    // No value leaves the switch as it is. The first case relies on this to test the default,
    // which is off.
    std::optional<bool> switch_to;  // the account's alerts switch before the post
    json::object body;
    bool sent;
  };
  const Case cases[] = {
      {"alerts off", token_, std::nullopt, alert("Alert fired"), false},
      {"another account, not linked", other, std::nullopt, alert("Alert fired"), false},
      {"alerts on", token_, true, alert("  Trendline crossed up "), true},
      {"alerts off again", token_, false, alert("Alert fired"), false},
  };
  for (const auto& c : cases) {
    if (c.switch_to) {
      call("PUT", "/telegram/notes", c.token, json::object{{"alerts", *c.switch_to}});
    }
    // An alert that is not passed on is not an error: the answer is still a success and says so in
    // "sent".
    EXPECT_EQ(call("POST", "/telegram/alert", c.token, c.body), (json::object{{"sent", c.sent}}))
        << c.what;
  }
  // The one sent went out; one that should not have would have gone before it was answered.
  ASSERT_TRUE(wait_for_texts(kUser, 2));
  // The message is trimmed before the symbol and the price are added to it.
  EXPECT_EQ(texts_after(kUser, 1),
            (std::vector<std::string>{"Trendline crossed up: BTCUSDT at 30000.5"}));

  struct Bad {
    const char* what;
    std::string body;
    int status;
  };
  // The long message is one character over its limit. In the large body the padding alone reaches
  // the body limit, so the other fields push it over, and it is refused for its size with 413
  // rather than 400.
  const Bad bad[] = {
      {"not JSON", "alert", 400},
      {"a symbol that is not one", R"({"symbol":"btc/usdt","price":1,"message":"m"})", 400},
      {"no price", R"({"symbol":"BTCUSDT","message":"m"})", 400},
      {"a price of zero", R"({"symbol":"BTCUSDT","price":0,"message":"m"})", 400},
      {"a price as text", R"({"symbol":"BTCUSDT","price":"1","message":"m"})", 400},
      {"a blank message", R"({"symbol":"BTCUSDT","price":1,"message":"  "})", 400},
      {"a message too long",
       json::serialize(alert(std::string(TelegramLinks::kMaxAlertMessage + 1, 'x'))), 400},
      {"a body too large",
       json::serialize(json::object{{"symbol", "BTCUSDT"},
                                    {"price", 1},
                                    {"message", "m"},
                                    {"pad", std::string(TelegramLinks::kMaxAlertBody, ' ')}}),
       413},
  };
  // The last case above left this account's alerts off, so a 400 here instead of "sent": false
  // shows that the body is checked before the switch is looked at.
  for (const auto& b : bad) {
    EXPECT_EQ(send("POST", "/telegram/alert", token_, b.body).status, b.status) << b.what;
  }
  EXPECT_EQ(texts_to(kUser).size(), 2u);
}

TEST_F(TelegramLinksTest, AnAccountPastItsAlertsAMinuteIsRefusedWhileOthersGoOn) {
  link(token_, kUser, "trader");
  call("PUT", "/telegram/notes", token_, json::object{{"alerts", true}});
  const auto other = other_token();
  // The clock stands still, so all of these fall within the same minute however long the requests
  // take.
  for (std::size_t i = 0; i < TelegramLinks::kAlertsPerMinute; ++i) {
    EXPECT_EQ(call("POST", "/telegram/alert", token_, alert("Alert fired")).at("sent"), true);
  }
  // The limit is written out in this text, so it has to be changed along with kAlertsPerMinute.
  EXPECT_EQ(call("POST", "/telegram/alert", token_, alert("Alert fired"), 429),
            (json::object{{"error", "at most 10 alerts a minute go to Telegram"}}));
  // The other account has no linked chat, so nothing is sent for it, but it is not refused with
  // 429: the limit is counted per account.
  EXPECT_EQ(call("POST", "/telegram/alert", other, alert("Alert fired")).at("sent"), false);
  // One minute exactly is enough for the account to be let through again.
  clock_.advance(1min);
  EXPECT_EQ(call("POST", "/telegram/alert", token_, alert("Alert fired")).at("sent"), true);
  // The greeting and each alert let through, once.
  ASSERT_TRUE(wait_for_texts(kUser, TelegramLinks::kAlertsPerMinute + 2));
  // With a limit of 10 this is 12: the greeting, ten alerts and the one after the minute. The
  // refused alert would make it 13.
  EXPECT_EQ(texts_to(kUser).size(), TelegramLinks::kAlertsPerMinute + 2);
}

// A PAPER run on the stand-in market whose handler passes its budget ends in ERROR: its owner
// hears of it when linked with halts switched on; nothing goes out with halts off, for an
// unlinked account, or for a stop the user asked for.
TEST_F(TelegramLinksTest, ABotRunThatEndsOnItsOwnIsANoteWhenHaltsAreOn) {
  // SetUp has already started a service without a market. The market is therefore set up and
  // started first, and the service is then started again to take its endpoints.
  market_.emplace(runtime_.context(), clock_);
  auto& binance = market_->binance();
  binance.add_symbol(testbed::binance::Product::futures,
                     {"BTCUSDT", "BTC", "USDT", *testbed::parse_fixed("0.1"),
                      *testbed::parse_fixed("0.001"), *testbed::parse_fixed("0.001"), 0});
  binance.market(testbed::binance::Product::futures)
      .set_mark("BTCUSDT", *testbed::parse_fixed("30000"));
  ASSERT_TRUE(market_->start().ok());
  TelegramOptions telegram{kBotToken};
  telegram.poll_wait = 1s;
  start(telegram);
  link(token_, kUser, "trader");
  ASSERT_TRUE(wait_for_texts(kUser, 1));  // the greeting
  const auto other = other_token();

  // The nested loops ask for about ten billion passes inside OnInit, so the run goes past its
  // budget long before they could finish. The script still compiles, which means the halt happens
  // while it runs.
  constexpr const char* kRunaway =
      "strategy \"Loop\"\n\nOnInit():\n    Subscribe(\"BTCUSDT\")\n    SetBarTimeframe(M1)\n"
      "    for i in 0..100000:\n        for j in 0..100000:\n            let x = i * j\n";
  // The same script without the loops, so its run goes on until the user stops it.
  constexpr const char* kQuiet =
      "strategy \"Quiet\"\n\nOnInit():\n    Subscribe(\"BTCUSDT\")\n    SetBarTimeframe(M1)\n";
  struct Case {
    const char* what;
    std::string token;
    bool halts;
    const char* source;
    const char* ends_in;  // the state the run ends in; a STOPPED run the test stops itself
  };
  // Only the last case should send something. Each earlier one lacks a single condition: the
  // switch, the link, or a run that ended on its own.
  const Case cases[] = {
      {"halts off", token_, false, kRunaway, "ERROR"},
      {"an unlinked account with halts on", other, true, kRunaway, "ERROR"},
      {"a stop the user asked for", token_, true, kQuiet, "STOPPED"},
      {"halts on", token_, true, kRunaway, "ERROR"},
  };
  for (const auto& c : cases) {
    call("PUT", "/telegram/notes", c.token, json::object{{"halts", c.halts}});
    const auto script =
        call("POST", "/bots", c.token, json::object{{"name", "Loop"}, {"source", c.source}});
    const std::string script_id(script.at("id").as_string());
    // The script has to be certified before a run is made from it, so a compile failure ends the
    // test here instead of showing up as a missing note.
    ASSERT_EQ(call("POST", "/bots/" + script_id + "/compile", c.token).at("status"), "CERTIFIED")
        << c.what;
    const auto run =
        call("POST", "/bot-instances", c.token,
             json::object{{"scriptId", script_id}, {"symbol", "BTCUSDT"}, {"mode", "PAPER"}});
    const std::string id(run.at("id").as_string());
    // The start is answered as RUNNING even for the script that is about to halt, so the final
    // state has to be polled for below.
    EXPECT_EQ(call("POST", "/bot-instances/" + id + "/start", c.token).at("state"), "RUNNING")
        << c.what;
    // The string_view makes this compare the characters; two plain char pointers would compare
    // addresses.
    if (std::string_view(c.ends_in) == "STOPPED") {
      EXPECT_EQ(call("POST", "/bot-instances/" + id + "/stop", c.token).at("state"), "STOPPED")
          << c.what;
    }
    // Finds the run in the account's list. A run that is not listed gives null, which equals no
    // state, so the wait goes on and fails when its time is up.
    const auto state_of = [&] {
      const auto rows = call("GET", "/bot-instances", c.token);
      for (const auto& row : rows.as_array()) {
        if (row.at("id") == json::value(id)) return row.at("state");
      }
      return json::value(nullptr);
    };
    EXPECT_TRUE(testbed::wait_for([&] { return state_of() == c.ends_in; })) << c.what;
  }
  // The last case's note; one that should not have gone out would have gone before it.
  ASSERT_TRUE(wait_for_texts(kUser, 2));
  EXPECT_EQ(
      texts_after(kUser, 1),
      (std::vector<std::string>{"Bot \"Loop\" on BTCUSDT: halted: OnInit ran past its budget"}));
}

TEST_F(TelegramLinksTest, ATokenThatIsNotABotTokenStopsTheStart) {
  // Bot API requests carry the token in the URL path, so a slash or a question mark in it would
  // change the address that is asked. The other values lack the colon, the id or the secret, or
  // have a letter in the id.
  for (const char* token : {"", "secret", "123:", ":abc", "12a:abc", "123:abc/../x", "123:a?b=c"}) {
    // SetUp left a service running on this directory. It has to go before another one is made
    // there, and the local one below is destroyed at the end of each pass.
    service_.reset();
    ServiceOptions options;
    options.data_dir = dir_;
    options.telegram = TelegramOptions{token};
    Service service(runtime_.context(), clock_, options);
    const auto started = service.start();
    ASSERT_FALSE(started.ok()) << token;
    // The text gives the expected form without repeating the value that was passed in, so a
    // mistyped token does not end up in an error message.
    EXPECT_EQ(started.error(),
              "the Telegram bot token must read <bot id>:<secret> as BotFather gives it");
  }
}

}  // namespace
}  // namespace ht::service
