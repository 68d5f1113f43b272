// Telegram over real HTTP against a stand-in of the Bot API: a user links their chat through the
// bot's start link (one use, for a while), journal closes posted with "notifyTelegram" reach the
// linked chat once, a chat whose user blocked the bot is unlinked, an unlinked or other account
// gets nothing, and the bot's token is never answered. Without a token every route says so.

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
#include "testbed/wait.h"

namespace ht::service {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using testbed::TelegramBotApiStandIn;

constexpr const char* kBotToken = "7000000001:AAHsecret-part_of-the-token";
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
    ASSERT_TRUE(testbed::wait_for([&] { return !state(token_).at("bot").is_null(); }));
  }

  void start(std::optional<TelegramOptions> telegram) {
    service_.reset();
    ServiceOptions options;
    options.data_dir = dir_;
    options.dev_credential = "dev-secret";
    options.telegram = std::move(telegram);
    ASSERT_TRUE(
        options.endpoints
            .apply_overrides(json::serialize(json::object{{"telegram.bot.api", bot_api_.origin()}}))
            .ok());
    service_ = std::make_unique<Service>(runtime_.context(), clock_, options);
    ASSERT_TRUE(service_->start().ok());
    const auto r = send("POST", "/auth/google", "", R"({"credential":"dev-secret"})");
    ASSERT_EQ(r.status, 200) << r.body;
    token_ = std::string(json::parse(r.body).at("token").as_string());
  }

  void TearDown() override {
    service_.reset();
    runtime_.shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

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
    std::vector<std::string> out;
    for (const auto& m : bot_api_.sent()) {
      if (m.at("chat").at("id").as_int64() == chat) out.emplace_back(m.at("text").as_string());
    }
    return out;
  }

  bool wait_for_texts(std::int64_t chat, std::size_t count) const {
    return testbed::wait_for([&] { return texts_to(chat).size() >= count; });
  }

  void link(const std::string& token, std::int64_t user, const std::string& name) {
    bot_api_.user_writes(user, name, "/start " + start_link(token));
    ASSERT_TRUE(testbed::wait_for([&] { return state(token).at("linked").as_bool(); }));
  }

  static json::object trade(const std::string& ext_id, bool note) {
    return json::object{
        {"extId", ext_id},    {"symbol", "BTCUSDT"},   {"side", "SHORT"},
        {"entry", 30'000.5},  {"exit", 29'800},        {"sizeUsd", 2980},
        {"pnlUsd", 20.05},    {"pnlPct", 0.6728},      {"closeTime", 1'700'000'000'000},
        {"tags", "terminal"}, {"notifyTelegram", note}};
  }

  Runtime runtime_{2};
  ManualClock clock_{1'700'000'000'000};
  TelegramBotApiStandIn bot_api_{runtime_.context(), kBotToken};
  std::optional<net::HttpClient> http_;
  std::filesystem::path dir_;
  std::unique_ptr<Service> service_;
  std::string token_;
};

TEST_F(TelegramLinksTest, AStartLinkLinksTheChatThatOpensItOnce) {
  EXPECT_EQ(state(token_), (json::object{{"available", true},
                                         {"bot", "@halvern_alerts_bot"},
                                         {"linked", false},
                                         {"chat", nullptr}}));
  const auto start = start_link(token_);
  EXPECT_EQ(start.size(), 64u);
  bot_api_.user_writes(kUser, "trader", "/start " + start);
  ASSERT_TRUE(testbed::wait_for([&] { return state(token_).at("linked").as_bool(); }));
  EXPECT_EQ(state(token_).at("chat"), "@trader");
  EXPECT_EQ(call("GET", "/me", token_).at("user").at("telegram"), "@trader");
  ASSERT_TRUE(wait_for_texts(kUser, 1));
  EXPECT_NE(texts_to(kUser)[0].find("now linked"), std::string::npos);

  // The same link again, from someone else, links nothing: it was used.
  bot_api_.user_writes(777, "stranger", "/start " + start);
  ASSERT_TRUE(wait_for_texts(777, 1));
  EXPECT_NE(texts_to(777)[0].find("A link works once"), std::string::npos);
  EXPECT_EQ(state(token_).at("chat"), "@trader");

  // A link past its life links nothing either.
  const auto late = start_link(token_);
  clock_.advance(11min);
  bot_api_.user_writes(888, "late", "/start " + late);
  ASSERT_TRUE(wait_for_texts(888, 1));
  EXPECT_EQ(state(token_).at("chat"), "@trader");

  // Unlinked, the account and its record show so.
  EXPECT_EQ(send("DELETE", "/telegram/link", token_).status, 204);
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
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[1], "BTCUSDT SHORT closed\nEntry 30000.5 → Exit 29800\nPnL +20.05 USDT (+0.67%)");
  EXPECT_EQ(texts[2], texts[1]);
  // The trade was kept without the post's switch.
  const auto rows = call("GET", "/trades", token_).at("trades").as_array();
  ASSERT_FALSE(rows.empty());
  EXPECT_FALSE(rows[0].as_object().contains("notifyTelegram"));
}

TEST_F(TelegramLinksTest, AChatWhoseUserBlockedTheBotIsUnlinked) {
  link(token_, kUser, "trader");
  bot_api_.block(kUser);
  EXPECT_EQ(send("POST", "/trades", token_, json::serialize(trade("t-1", true))).status, 200);
  EXPECT_TRUE(testbed::wait_for([&] { return !state(token_).at("linked").as_bool(); }));
}

TEST_F(TelegramLinksTest, WithoutATokenTheRoutesSaySoAndNothingIsSent) {
  link(token_, kUser, "trader");
  ASSERT_TRUE(wait_for_texts(kUser, 1));
  start(std::nullopt);
  EXPECT_EQ(state(token_),
            (json::object{
                {"available", false}, {"bot", nullptr}, {"linked", true}, {"chat", "@trader"}}));
  EXPECT_EQ(call("POST", "/telegram/link", token_, nullptr, 503),
            (json::object{{"error", "telegram_unavailable"}}));
  EXPECT_EQ(send("POST", "/trades", token_, json::serialize(trade("t-1", true))).status, 200);
  EXPECT_EQ(send("GET", "/telegram", "").status, 401);
  EXPECT_EQ(texts_to(kUser).size(), 1u);
}

TEST_F(TelegramLinksTest, ATokenThatIsNotABotTokenStopsTheStart) {
  for (const char* token : {"", "secret", "123:", ":abc", "12a:abc", "123:abc/../x", "123:a?b=c"}) {
    service_.reset();
    ServiceOptions options;
    options.data_dir = dir_;
    options.telegram = TelegramOptions{token};
    Service service(runtime_.context(), clock_, options);
    const auto started = service.start();
    ASSERT_FALSE(started.ok()) << token;
    EXPECT_EQ(started.error(),
              "the Telegram bot token must read <bot id>:<secret> as BotFather gives it");
  }
}

}  // namespace
}  // namespace ht::service
