// "/ai/generate" over real HTTP against a stand-in chat-completions server: the user's words and
// a system prompt naming every runnable built-in go to the model with its key; a script that
// compiles comes back with its source, one that does not with its problems; a model that does
// not answer ends in its own text; an account gets one generation at a time and a daily allowance.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <random>

#include "app/runtime.h"
#include "net/clock.h"
#include "net/http_client.h"
#include "service/service.h"
#include "service_on_stand_ins.h"
#include "testbed/ai/chat_completions.h"
#include "testbed/wait.h"

namespace ht::service {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using Answer = testbed::ChatCompletionsStandIn::Answer;

constexpr const char* kWords = "Buy ETH on the 15 minute chart when RSI drops below 30.";

class BotAiTest : public testing::Test, protected ServiceRequests {
 protected:
  void SetUp() override {
    std::random_device random;
    dir_ = std::filesystem::temp_directory_path() /
           ("ht-ai-test-" + std::to_string(random()) + std::to_string(random()));
    auto client = net::HttpClient::make(runtime_.context());
    ASSERT_TRUE(client.ok());
    http_.emplace(std::move(*client));
    ASSERT_TRUE(model_.start().ok());
    ServiceOptions options;
    options.data_dir = dir_;
    options.dev_credential = "dev-secret";
    options.ai = AiOptions{model_.base_url(), "local-coder", "sk-test-key", 1s, 2};
    service_ = std::make_unique<Service>(runtime_.context(), clock_, options);
    ASSERT_TRUE(service_->start().ok());
    const auto r = send("POST", "/auth/google", "", R"({"credential":"dev-secret"})");
    ASSERT_EQ(r.status, 200) << r.body;
    token_ = std::string(json::parse(r.body).at("token").as_string());
  }

  // The service again on the same data, with another model setting.
  void restart(AiOptions ai) {
    service_.reset();
    ServiceOptions options;
    options.data_dir = dir_;
    options.dev_credential = "dev-secret";
    options.ai = std::move(ai);
    service_ = std::make_unique<Service>(runtime_.context(), clock_, options);
    ASSERT_TRUE(service_->start().ok());
  }

  void TearDown() override {
    service_.reset();
    runtime_.shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  net::HttpRequest generate_request() const {
    return {"POST",
            service_->origin() + "/ai/generate",
            {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token_}},
            json::serialize(json::object{{"description", kWords}}),
            30s};
  }

  net::HttpResponse send(const std::string& method, const std::string& target,
                         const std::string& token, std::string body = {}) override {
    net::HttpHeaders headers{{"Content-Type", "application/json"}};
    if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
    testbed::Catch<net::NetResult<net::HttpResponse>> reply;
    http_->request({method, service_->origin() + target, std::move(headers), std::move(body), 30s},
                   reply.callback());
    auto got = reply.wait(30s);
    if (!got || !got->ok()) {
      ADD_FAILURE() << "no answer to " << method << " " << target;
      return {};
    }
    return std::move(got->value());
  }

  json::value generate() {
    return call("POST", "/ai/generate", token_, json::object{{"description", kWords}});
  }

  Runtime runtime_{2};
  ManualClock clock_{1'700'000'000'000};
  testbed::ChatCompletionsStandIn model_{runtime_.context(), "sk-test-key"};
  std::optional<net::HttpClient> http_;
  std::filesystem::path dir_;
  std::unique_ptr<Service> service_;
  std::string token_;
};

TEST_F(BotAiTest, ReturnsACompiledScriptOrWhyNotAndKeepsToTheDailyAllowance) {
  const auto good = generate();
  EXPECT_EQ(good.at("status"), "CERTIFIED");
  EXPECT_EQ(good.at("name"), "ETH RSI Dip");
  EXPECT_EQ(good.at("summary"), kWords);
  // The fences and the chatter around the code are left out.
  EXPECT_EQ(good.at("source"), testbed::ChatCompletionsStandIn::kGoodScript);

  // The model got the words, the model name and a system prompt that teaches the language.
  const auto sent = model_.last_request();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->at("model"), "local-coder");
  const auto& messages = sent->at("messages").as_array();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].at("role"), "user");
  EXPECT_EQ(messages[1].at("content"), kWords);
  const std::string prompt(messages[0].at("content").as_string());
  for (const auto* part : {"GetGlobalLevels(count)", "RiskQty(entry, sl, riskPct)",
                           "OpenManaged(side, entry, sl, qty)", "strategy \"Name\""}) {
    EXPECT_NE(prompt.find(part), std::string::npos) << part;
  }
  // Built-ins the service does not run are not offered.
  EXPECT_EQ(prompt.find("FindWall"), std::string::npos);

  model_.answer_with(Answer::broken);
  const auto broken = generate();
  EXPECT_EQ(broken.at("status"), "FAILED");
  EXPECT_EQ(broken.at("message"), "The model's script does not compile.");
  EXPECT_FALSE(broken.at("problems").as_array().empty());
  EXPECT_FALSE(broken.as_object().contains("source"));

  // Two a day for this account; the next day counts again.
  EXPECT_EQ(call("POST", "/ai/generate", token_, json::object{{"description", kWords}}, 429),
            (json::object{{"error", "daily_max"}}));
  clock_.advance(std::chrono::hours(24));
  model_.answer_with(Answer::good);
  EXPECT_EQ(generate().at("status"), "CERTIFIED");
}

TEST_F(BotAiTest, AModelThatDoesNotAnswerEndsInItsOwnText) {
  model_.answer_with(Answer::silent);
  EXPECT_EQ(generate(), (json::object{{"status", "ERROR"},
                                      {"message", "The model server did not answer within 1 s."}}));
  // Once it has ended, the account may ask again.
  model_.answer_with(Answer::good);
  EXPECT_EQ(generate().at("status"), "CERTIFIED");
}

TEST_F(BotAiTest, HoldsOneGenerationPerAccountAtATime) {
  restart(AiOptions{model_.base_url(), "local-coder", "sk-test-key", 120s, 5});
  model_.answer_with(Answer::silent);
  testbed::Catch<net::NetResult<net::HttpResponse>> first;
  http_->request(generate_request(), first.callback());
  ASSERT_TRUE(testbed::wait_for([&] { return model_.last_request().has_value(); }));
  // While the model works on the first, a second from the same account is refused.
  EXPECT_EQ(call("POST", "/ai/generate", token_, json::object{{"description", kWords}}, 409),
            (json::object{{"error", "busy"}}));
  model_.answer_held();
  const auto answered = first.wait(30s);
  ASSERT_TRUE(answered && answered->ok());
  EXPECT_EQ(json::parse((*answered)->body).at("status"), "CERTIFIED");
  model_.answer_with(Answer::good);
  EXPECT_EQ(generate().at("status"), "CERTIFIED");
}

TEST_F(BotAiTest, AWrongKeyIsTheModelServersRefusalAndTheKeyIsNeverAnswered) {
  restart(AiOptions{model_.base_url(), "local-coder", "sk-wrong-key", 1s, 3});
  const auto r =
      send("POST", "/ai/generate", token_, json::serialize(json::object{{"description", kWords}}));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(json::parse(r.body),
            (json::object{{"status", "ERROR"},
                          {"message", "The model server refused the request (HTTP 401)."}}));
  EXPECT_EQ(r.body.find("sk-"), std::string::npos);
}

TEST(BotAiOptions, RefusesAnEndpointThatWouldSendTheKeyInTheClear) {
  const struct {
    const char* url;
    const char* model;
    bool ok;
  } cases[] = {
      {"http://127.0.0.1:8080/v1", "m", true},      {"https://models.example.com/v1", "m", true},
      {"http://models.example.com/v1", "m", false}, {"not a url", "m", false},
      {"http://127.0.0.1:8080/v1", "", false},
  };
  for (const auto& c : cases) {
    AiOptions options;
    options.url = c.url;
    options.model = c.model;
    EXPECT_EQ(check_ai_options(options).ok(), c.ok) << c.url;
  }
}

}  // namespace
}  // namespace ht::service
