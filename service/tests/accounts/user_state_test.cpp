// The settings mirror over real HTTP with a temporary database: what one device stores another
// pulls, a device never gets its own changes back, removals travel as null values, a cursor
// limits a pull to later changes, and bodies, keys and callers outside the rules are refused
// without storing anything.

#include "service/accounts/user_state.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <random>

#include "app/runtime.h"
#include "net/clock.h"
#include "net/http_client.h"
#include "service/service.h"
#include "test_values.h"
#include "testbed/testbed.h"
#include "testbed/wait.h"

namespace ht::service {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using testbed::Catch;

class UserStateTest : public testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    dir_ = std::filesystem::temp_directory_path() /
           ("ht-user-state-test-" + std::to_string(random()) + std::to_string(random()));
    auto client = net::HttpClient::make(runtime_.context());
    ASSERT_TRUE(client.ok());
    http_.emplace(std::move(*client));
    ASSERT_TRUE(testbed_.start().ok());
    start();
    token_ = dev_token();
  }

  void TearDown() override {
    service_.reset();
    testbed_.stop();
    runtime_.shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  void start() {
    ServiceOptions options;
    options.data_dir = dir_;
    options.dev_credential = "dev-secret";
    options.storage = storage_;
    EXPECT_TRUE(options.endpoints.apply_overrides(testbed_.endpoints_json()).ok());
    service_ = std::make_unique<Service>(runtime_.context(), clock_, options);
    ASSERT_TRUE(service_->start().ok());
  }

  net::HttpResponse send(const std::string& method, const std::string& target,
                         const std::string& token, std::string body = {}) {
    net::HttpHeaders headers{{"Content-Type", "application/json"}};
    if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
    Catch<net::NetResult<net::HttpResponse>> reply;
    http_->request({method, service_->origin() + target, std::move(headers), std::move(body), 10s},
                   reply.callback());
    auto got = reply.wait();
    if (!got || !got->ok()) {
      ADD_FAILURE() << "no answer to " << method << " " << target;
      return {};
    }
    return std::move(got->value());
  }

  std::string dev_token() {
    const auto r = send("POST", "/auth/google", "", R"({"credential":"dev-secret"})");
    EXPECT_EQ(r.status, 200) << r.body;
    return std::string(json::parse(r.body).at("token").as_string());
  }

  int put(const std::string& device, const json::array& entries) {
    const auto r = send("PUT", "/user-state", token_,
                        json::serialize(json::object{{"deviceId", device}, {"entries", entries}}));
    return r.status;
  }

  // The pulled entries as key → value text ("null" for a removal), and the answer's `now`.
  std::map<std::string, std::string> pull(const std::string& device,
                                          std::optional<std::int64_t> since,
                                          std::int64_t* now = nullptr) {
    std::string target = "/user-state?deviceId=" + device;
    if (since) target += "&since=" + std::to_string(*since);
    const auto r = send("GET", target, token_);
    EXPECT_EQ(r.status, 200) << r.body;
    std::map<std::string, std::string> out;
    if (r.status != 200) return out;
    const auto doc = json::parse(r.body).as_object();
    if (now) *now = doc.at("now").as_int64();
    for (const auto& e : doc.at("entries").as_array()) {
      const auto& o = e.as_object();
      out[std::string(o.at("key").as_string())] =
          o.at("value").is_null() ? "null" : std::string(o.at("value").as_string());
    }
    return out;
  }

  static json::object entry(std::string_view key, json::value value) {
    return json::object{{"key", key}, {"value", std::move(value)}};
  }

  std::filesystem::path dir_;
  ManualClock clock_{kNow};
  Runtime runtime_{2};
  testbed::Testbed testbed_{runtime_.context(), clock_};
  std::optional<net::HttpClient> http_;
  std::unique_ptr<Service> service_;
  StorageCaps storage_{};
  std::string token_;
};

TEST_F(UserStateTest, OneDeviceStoresAnotherPullsRemovalsIncluded) {
  ASSERT_EQ(put("desk", {entry("ht.drawings.v1", R"({"BTCUSDT":[1]})"),
                         entry("halvern-terminal-hotkeys", "{}")}),
            200);
  using Map = std::map<std::string, std::string>;
  // Without a cursor: everything the account holds, whichever device wrote it.
  EXPECT_EQ(pull("desk", std::nullopt),
            (Map{{"ht.drawings.v1", R"({"BTCUSDT":[1]})"}, {"halvern-terminal-hotkeys", "{}"}}));
  std::int64_t cursor = 0;
  EXPECT_EQ(pull("laptop", std::nullopt, &cursor).size(), 2u);
  EXPECT_EQ(cursor, kNow);

  // Later changes: the other device sees them from its cursor on; the writer never does.
  clock_.advance(5s);
  ASSERT_EQ(put("desk", {entry("ht.drawings.v1", nullptr), entry("ht.tags", R"(["a"])")}), 200);
  EXPECT_EQ(pull("laptop", cursor + 1), (Map{{"ht.drawings.v1", "null"}, {"ht.tags", R"(["a"])"}}));
  EXPECT_EQ(pull("desk", cursor + 1), Map{});
  clock_.advance(5s);
  std::int64_t now = 0;
  EXPECT_EQ(pull("laptop", clock_.wall_ms(), &now), Map{});
  EXPECT_EQ(now, clock_.wall_ms());

  // The laptop's own write wins over the desk's, by the service's clock, and the mirror lasts
  // over a restart.
  ASSERT_EQ(put("laptop", {entry("ht.tags", R"(["b"])")}), 200);
  service_.reset();
  start();
  token_ = dev_token();
  EXPECT_EQ(pull("desk", cursor + 1), (Map{{"ht.tags", R"(["b"])"}}));
  EXPECT_EQ(pull("phone", std::nullopt).at("ht.drawings.v1"), "null");
}

TEST_F(UserStateTest, RefusesWhatTheRulesDoNotAllowAndStoresNothingOfIt) {
  const std::string big(UserState::kMaxBody, 'x');
  struct Case {
    const char* name;
    std::string method;
    std::string target;
    bool token;
    std::string body;
    int status;
  };
  const std::vector<Case> cases = {
      {"a pull without a token", "GET", "/user-state?deviceId=d", false, "", 401},
      {"a push without a token", "PUT", "/user-state", false, R"({"deviceId":"d","entries":[]})",
       401},
      {"a pull without a device", "GET", "/user-state", true, "", 400},
      {"a pull with a bad cursor", "GET", "/user-state?deviceId=d&since=soon", true, "", 400},
      {"a body above 2 MB", "PUT", "/user-state", true,
       R"({"deviceId":"d","entries":[{"key":"ht.a","value":")" + big + R"("}]})", 413},
      {"a key outside the terminal's", "PUT", "/user-state", true,
       R"({"deviceId":"d","entries":[{"key":"ht.ok","value":"1"},{"key":"other","value":"1"}]})",
       400},
      {"a value that is no text", "PUT", "/user-state", true,
       R"({"deviceId":"d","entries":[{"key":"ht.a","value":1}]})", 400},
      {"a push without a device", "PUT", "/user-state", true, R"({"entries":[]})", 400},
      {"a body that is no object", "PUT", "/user-state", true, "[]", 400},
  };
  for (const auto& c : cases) {
    const auto r = send(c.method, c.target, c.token ? token_ : "", c.body);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
  }
  // A refused batch stores none of its entries, not even the good ones before the bad.
  EXPECT_EQ(pull("other", std::nullopt).size(), 0u);
}

// What an account keeps is capped in bytes (keys and values) and in keys, removals included; a
// batch past a cap is refused whole, and a value it replaces counts once.
TEST_F(UserStateTest, AnAccountsSettingsStopAtTheirCapsAndARefusedBatchStoresNothing) {
  storage_.user_state_bytes = 1000;
  storage_.user_state_keys = 3;
  service_.reset();
  start();
  const json::string v300(300, 'x');
  struct Case {
    const char* what;
    json::array entries;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"two keys", {entry("ht.a", v300), entry("ht.b", v300)}, 200, ""},
      {"one of them again", {entry("ht.a", v300)}, 200, ""},
      {"a third past the bytes",
       {entry("ht.c", json::string(500, 'x'))},
       413,
       "the settings would take 1112 bytes, past the account's limit of 1000 bytes"},
      {"two more keys past the count",
       {entry("ht.c", "1"), entry("ht.d", nullptr)},
       413,
       "the settings would hold 4 keys, past the account's limit of 3 keys"},
      {"a third within both", {entry("ht.c", "1")}, 200, ""},
  };
  for (const auto& c : cases) {
    const auto r = send("PUT", "/user-state", token_,
                        json::serialize(json::object{{"deviceId", "d"}, {"entries", c.entries}}));
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    if (!c.error.empty()) {
      EXPECT_EQ(json::parse(r.body).at("error").as_string(), c.error) << c.what;
    }
  }
  const auto kept = pull("other", std::nullopt);
  EXPECT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept.count("ht.d"), 0u);
  EXPECT_EQ(kept.at("ht.c"), "1");
}

// A list of any length goes out as it is read, a batch at a time (chunked), and reads byte for byte
// as the list built whole would: every key once in key order, removals as null, any text escaped.
TEST_F(UserStateTest, ALongListGoesOutInPiecesAndReadsAsTheWholeList) {
  // 300 keys of about 1 KB each: several batches.
  std::map<std::string, json::value> desk;
  json::array first;
  for (int i = 0; i < 300; ++i) {
    const auto number = std::to_string(1000 + i);
    const auto key = "ht.list." + number;
    json::value value = nullptr;
    if (i % 7 != 0) value = json::string("\"quoted\" \\ é\n\x01" + std::string(1000, 'a') + number);
    desk[key] = value;
    first.push_back(entry(key, value));
  }
  ASSERT_EQ(put("desk", first), 200);
  const auto first_now = clock_.wall_ms();
  // Later, the laptop changes every tenth key.
  clock_.advance(5s);
  std::map<std::string, json::value> laptop;
  json::array changes;
  for (int i = 0; i < 300; i += 10) {
    const auto key = "ht.list." + std::to_string(1000 + i);
    laptop[key] = json::string("laptop " + key);
    changes.push_back(entry(key, laptop[key]));
  }
  ASSERT_EQ(put("laptop", changes), 200);
  for (const auto& [key, value] : laptop) desk[key] = value;

  const auto whole = [this](const std::map<std::string, json::value>& rows) {
    json::array entries;
    for (const auto& [key, value] : rows) entries.push_back(entry(key, value));
    return json::serialize(json::object{{"now", clock_.wall_ms()}, {"entries", entries}});
  };
  struct Case {
    const char* what;
    std::string target;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"everything", "/user-state?deviceId=phone", whole(desk)},
      {"the laptop's changes, to the desk",
       "/user-state?deviceId=desk&since=" + std::to_string(first_now + 1), whole(laptop)},
      {"nothing new", "/user-state?deviceId=laptop&since=" + std::to_string(first_now + 1),
       whole({})},
  };
  for (const auto& c : cases) {
    const auto r = send("GET", c.target, token_);
    EXPECT_EQ(r.status, 200) << c.what;
    EXPECT_EQ(r.header("Transfer-Encoding"), "chunked") << c.what;
    EXPECT_EQ(r.body, c.body) << c.what;
  }
}

}  // namespace
}  // namespace ht::service
