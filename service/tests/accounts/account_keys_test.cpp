// The exchange keys the service keeps ("/bot-keys", "/account-key") and the profile changes of
// PATCH "/me", over real HTTP against the Binance stand-in: a key is kept only after the venue
// accepted it, no answer and no byte of the database carries a secret, and each account sees
// only its own keys.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "app/runtime.h"
#include "net/clock.h"
#include "net/http_client.h"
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

// Two keys the stand-in knows, each with its own futures wallet.
constexpr const char* kOtherKey = "BKEYbbbbbbbbbbbbbbbbbbbbbbbbbbbbZZ02";
// The tests look for the word SECRET in answers and in the database files, so a new value here
// must keep that word or those checks would pass without testing anything.
constexpr const char* kOtherSecret = "SECRETtttttttttttttttttttttttttttttttt2";

// Binary mode keeps the bytes as they are on disk. A file that does not exist reads as an empty
// string rather than failing, which lets the caller scan names that may or may not be there.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class AccountKeysTest : public testing::Test, protected ServiceRequests {
 protected:
  // The order matters: the venue needs its accounts and must be running before start() takes its
  // endpoints, and ann and bob can only be made once the service answers HTTP.
  void SetUp() override {
    auto& b = testbed_.binance();
    // Amounts are fixed point in units of kOne: 1234 units and half a unit make the 1234.5 that
    // the tests expect as balanceUsd, so a lost fraction would show.
    b.add_account({kKey, kSecret, 1234 * testbed::kOne + testbed::kOne / 2, {}});
    b.add_account({kOtherKey, kOtherSecret, 50 * testbed::kOne, {}});
    ASSERT_TRUE(testbed_.start().ok());
    start();
    ann_ = account("ann");
    bob_ = account("bob");
  }

  // The service goes first, while the venue and the runtime it uses still exist, and the directory
  // goes last, when no database in it is open. The error_code form keeps a failed removal from
  // throwing.
  void TearDown() override {
    service_.reset();
    testbed_.stop();
    runtime_.shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Runs in SetUp and again for a restart. It reuses dir_, so the database and the key file carry
  // over, and a caller that restarts must reset the old service first. A failed ASSERT here leaves
  // only this function; the calling test goes on.
  void start() {
    ServiceOptions options;
    options.data_dir = dir_;
    ASSERT_TRUE(options.endpoints.apply_overrides(testbed_.endpoints_json()).ok());
    service_ = std::make_unique<Service>(runtime_.context(), clock_, options);
    ASSERT_TRUE(service_->start().ok());
  }

  // Blocks until the answer arrives. When none does, the test is marked failed but goes on with an
  // empty response. The status is left to the caller, since many tests want a refusal.
  net::HttpResponse send(const std::string& method, const std::string& target,
                         const std::string& token, std::string body = {}) override {
    net::HttpHeaders headers{{"Content-Type", "application/json"}};
    // An empty token sends no Authorization header at all, which is how a test asks as nobody.
    if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
    testbed::Catch<net::NetResult<net::HttpResponse>> reply;
    http_.request({method, service_->origin() + target, std::move(headers), std::move(body), 15s},
                  reply.callback());
    auto got = reply.wait();
    if (!got || !got->ok()) {
      ADD_FAILURE() << "no answer to " << method << " " << target;
      return {};
    }
    // Whatever the route, the secrets never come back.
    EXPECT_EQ(got->value().body.find("SECRET"), std::string::npos) << got->value().body;
    // The masked keyHint passes this check because it never holds the whole key in one piece.
    EXPECT_EQ(got->value().body.find(kKey), std::string::npos) << got->value().body;
    return std::move(got->value());
  }

  // Registers a user through the sign-in form and cuts the session token out of the redirect. In
  // "x?token=abc&state=s" start is 2 and end is 11, so the substring begins at 8, runs for 3
  // characters and gives "abc". This relies on the token standing directly before the state. With
  // no token the result is empty, and later requests go out unsigned.
  std::string account(const std::string& login) {
    auto r = send("POST", "/login", "",
                  "callback=" + std::string(kCallbackEscaped) +
                      "&state=s&action=create&login=" + login + "&password=secret1");
    const auto location = std::string(r.header("Location").value_or(""));
    const auto start = location.find("token=");
    const auto end = location.find("&state=");
    EXPECT_NE(start, std::string::npos) << r.body;
    if (start == std::string::npos) return "";
    return location.substr(start + 6, end - start - 6);
  }

  // Holds neither a label nor a testnet flag, so it suits the account key route, while the bot key
  // route refuses it for want of a label.
  static json::object key_body(const char* key, const char* secret) {
    return {{"exchange", "BINANCE"}, {"apiKey", key}, {"apiSecret", secret}};
  }

  json::array keys_of(const std::string& token) {
    return call("GET", "/api/bot-keys", token).as_array();
  }

  void restrictions_say(const char* body) {
    testbed::Fault f;
    f.scope = testbed::binance::kSpotScope;
    f.method = "GET";
    f.path = "/sapi/v1/account/apiRestrictions";
    f.status = 200;
    f.body = body;
    testbed_.faults().add(std::move(f));
  }

  // The clock stands still at kNow, which is why createdAt can be compared to the millisecond.
  ManualClock clock_{kNow};
  // Members are built in the order written, so the runtime has to stay above the testbed and the
  // HTTP client that take its context.
  Runtime runtime_{2};
  testbed::Testbed testbed_{runtime_.context(), clock_};
  std::filesystem::path dir_ = std::filesystem::temp_directory_path() /
                               ("ht-keys-test-" + std::to_string(std::random_device{}()));
  std::unique_ptr<Service> service_;
  net::HttpClient http_ = *net::HttpClient::make(runtime_.context());
  std::string ann_;
  std::string bob_;
};

// Follows one account key slot through its life: stored, tested, kept through a refusal, replaced,
// reopened after a restart and deleted.
TEST_F(AccountKeysTest,
       AnAccountKeyIsKeptSealedOnlyAfterTheVenueTookItAndReplacedOnlyByABetterOne) {
  const auto put = call("PUT", "/api/account-key", ann_, key_body(kKey, kSecret));
  EXPECT_DOUBLE_EQ(put.at("balanceUsd").to_number<double>(), 1234.5);
  const auto id = std::string(put.at("id").as_string());

  auto keys = keys_of(ann_);
  ASSERT_EQ(keys.size(), 1u);
  const auto& key = keys[0].as_object();
  EXPECT_EQ(key.at("id"), json::value(id));
  EXPECT_EQ(key.at("exchange"), "BINANCE");
  EXPECT_EQ(key.at("label"), "account");
  EXPECT_EQ(key.at("testnet"), false);
  // The hint is the first four and the last four characters of the key with twelve bullets
  // between.
  EXPECT_EQ(key.at("keyHint"),
            "AKEY\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"
            "\u2022\u2022ZZ01");
  EXPECT_EQ(key.at("createdAt"), "2023-11-14T22:13:20.000Z");

  // The request names only the id, so the right balance shows that the service could unseal the
  // stored key and use it.
  const auto tested = call("POST", "/api/bot-keys/" + id + "/test", ann_);
  EXPECT_EQ(tested.at("ok"), true);
  EXPECT_DOUBLE_EQ(tested.at("balanceUsd").to_number<double>(), 1234.5);

  // A key the venue refuses leaves the kept one as it was, with the venue's own words.
  const auto refused =
      send("PUT", "/api/account-key", ann_, json::serialize(key_body(kKey, "SECRETwrong")));
  EXPECT_EQ(refused.status, 400);
  EXPECT_NE(refused.body.find("Signature"), std::string::npos) << refused.body;
  // Comparing the whole list also covers the id, the hint and createdAt, so a refused key may not
  // touch the row at all.
  EXPECT_EQ(keys_of(ann_), keys);

  // A key that passes replaces the account key: still one row per exchange.
  call("PUT", "/api/account-key", ann_, key_body(kOtherKey, kOtherSecret));
  keys = keys_of(ann_);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_TRUE(keys[0].at("keyHint").as_string().starts_with("BKEY"));

  // Neither the database nor its journal holds a key or a secret in clear; the sealing key is
  // a file of its own, this user's alone.
  for (const char* name : {"service.sqlite3", "service.sqlite3-wal", "service.sqlite3-journal"}) {
    // The service still has the database open here, so rows that so far sit only in the
    // write-ahead log are scanned too.
    const auto bytes = file_bytes(dir_ / name);
    EXPECT_EQ(bytes.find("SECRET"), std::string::npos) << name;
    EXPECT_EQ(bytes.find(kOtherKey), std::string::npos) << name;
  }
  EXPECT_EQ(file_mode(dir_ / "keys.seal"), 0600u);

  // Sealed keys open again after a restart with the same key file.
  service_.reset();
  start();
  // The id was read before the restart, and a balance of 50 belongs to the second key, so both the
  // row and the replacement survived.
  const auto again =
      call("POST", "/api/bot-keys/" + std::string(keys[0].at("id").as_string()) + "/test", ann_);
  EXPECT_DOUBLE_EQ(again.at("balanceUsd").to_number<double>(), 50);

  call("DELETE", "/api/account-key/BINANCE", ann_);
  EXPECT_TRUE(keys_of(ann_).empty());
}

// Every case expects an empty list afterwards, so the cases can share one account without
// affecting each other.
TEST_F(AccountKeysTest, KeysTheServiceCannotProveAreRefusedAndNothingIsKept) {
  struct Case {
    const char* what;
    const char* method;
    json::object body;
    const char* restrictions;  // the venue's restrictions answer, when not its own
    int status;
    const char* error;  // part of the error text
  };
  // The status tells whose problem it is: 400 for a malformed request or a key the venue refuses,
  // 422 for a key that may withdraw, 501 for a known exchange without a check, and 502 when the
  // venue gives no usable answer. A missing enableWithdrawals is not read as false.
  const Case cases[] = {
      {"withdrawals on", "PUT", key_body(kKey, kSecret),
       R"({"enableReading":true,"enableWithdrawals":true})", 422, "withdraw"},
      {"restrictions unsaid", "PUT", key_body(kKey, kSecret), R"({"enableReading":true})", 502,
       "did not say whether this key may withdraw"},
      {"an exchange it cannot check",
       "PUT",
       {{"exchange", "OKX"}, {"apiKey", kKey}, {"apiSecret", kSecret}},
       nullptr,
       501,
       "cannot check OKX keys"},
      {"an unknown exchange",
       "POST",
       {{"label", "bot"}, {"exchange", "KRAKEN"}, {"apiKey", kKey}, {"apiSecret", kSecret}},
       nullptr,
       400,
       "exchange must be one of"},
      {"no secret",
       "PUT",
       {{"exchange", "BINANCE"}, {"apiKey", kKey}},
       nullptr,
       400,
       "apiSecret must be"},
      {"a key with a space", "PUT", key_body("AKEY 1", kSecret), nullptr, 400, "apiKey must be"},
      {"a testnet account key",
       "PUT",
       {{"exchange", "BINANCE"}, {"apiKey", kKey}, {"apiSecret", kSecret}, {"testnet", true}},
       nullptr,
       400,
       "own slot"},
      {"a bot key without a label", "POST", key_body(kKey, kSecret), nullptr, 400, "label must be"},
      {"a key the venue does not know",
       "POST",
       {{"label", "bot"},
        {"exchange", "BINANCE"},
        {"apiKey", "NOSUCHKEYxxxxxxxx"},
        {"apiSecret", kSecret}},
       nullptr,
       400,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.restrictions) restrictions_say(c.restrictions);
    const auto target = std::string(c.method) == "PUT" ? "/api/account-key" : "/api/bot-keys";
    const auto r = send(c.method, target, ann_, json::serialize(c.body));
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_NE(r.body.find(c.error), std::string::npos) << r.body;
    EXPECT_TRUE(keys_of(ann_).empty());
    // Without this, a faked restrictions answer could reach the cases after it.
    testbed_.faults().clear();
  }

  // A venue that cannot be reached proves nothing either.
  testbed_.stop();
  // The first test stores this same key, so the refusal here comes from the venue being down and
  // not from the key.
  EXPECT_EQ(send("PUT", "/api/account-key", ann_, json::serialize(key_body(kKey, kSecret))).status,
            502);
  EXPECT_TRUE(keys_of(ann_).empty());
}

TEST_F(AccountKeysTest, BotKeysAndTheirTestnetSlotBelongToTheirAccountOnly) {
  // The exchange is posted in lower case and read back below as "BINANCE".
  const auto live = call("POST", "/api/bot-keys", ann_,
                         json::object{{"label", "grid bot"},
                                      {"exchange", "binance"},
                                      {"apiKey", kKey},
                                      {"apiSecret", kSecret}});
  // The test network has no restrictions route: its key proves itself by the balance alone.
  const auto testnet = call("POST", "/api/bot-keys", ann_,
                            json::object{{"label", "testnet"},
                                         {"exchange", "BINANCE"},
                                         {"apiKey", kOtherKey},
                                         {"apiSecret", kOtherSecret},
                                         {"testnet", true}});
  const auto live_id = std::string(live.at("id").as_string());
  const auto testnet_id = std::string(testnet.at("id").as_string());
  auto keys = keys_of(ann_);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].at("exchange"), "BINANCE");
  EXPECT_EQ(keys[1].at("testnet"), true);

  // Deleting the account key leaves the bots' keys alone.
  call("DELETE", "/api/account-key/binance", ann_);
  // Ann has no account key here, so the deletion must not fall back on her bot keys for the same
  // exchange.
  EXPECT_EQ(keys_of(ann_).size(), 2u);

  // Another account, or nobody, reaches none of them.
  EXPECT_TRUE(keys_of(bob_).empty());
  // The answer is 404 rather than a refusal, the same as for an id that was never issued, so bob
  // cannot learn that the key exists.
  EXPECT_EQ(send("POST", "/api/bot-keys/" + live_id + "/test", bob_).status, 404);
  EXPECT_EQ(send("DELETE", "/api/bot-keys/" + live_id, bob_).status, 404);
  EXPECT_EQ(send("GET", "/api/bot-keys", "").status, 401);
  EXPECT_EQ(send("PUT", "/api/account-key", "not-a-token", json::serialize(key_body(kKey, kSecret)))
                .status,
            401);
  EXPECT_EQ(send("DELETE", "/api/bot-keys/x1", ann_).status, 404);

  call("DELETE", "/api/bot-keys/" + testnet_id, ann_);
  keys = keys_of(ann_);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].at("id"), json::value(live_id));
  EXPECT_EQ(send("DELETE", "/api/bot-keys/" + testnet_id, ann_).status, 404);
}

// The cases run in order on one account, and the reads at the end show what all of them left
// behind.
TEST_F(AccountKeysTest, TheProfileTakesOneCheckedChangeAtATime) {
  const std::string png = "data:image/png;base64,iVBORw0KGgo=";
  struct Case {
    const char* what;
    json::object body;
    int status;
    const char* error;
  };
  // The picture comes after the preset so that the last read shows the replacement. The oversize
  // picture has 350,000 base64 characters, which stand for 262,500 bytes, just over the 262,144 of
  // 256 KB. The long nickname is one character past the limit of 32.
  const Case cases[] = {
      {"a preset", {{"avatar", json::object{{"kind", "preset"}, {"id", "amber"}}}}, 200, ""},
      {"an unknown preset",
       {{"avatar", json::object{{"kind", "preset"}, {"id", "neon"}}}},
       400,
       "avatar id must be one of"},
      {"a picture", {{"avatar", json::object{{"kind", "image"}, {"url", png}}}}, 200, ""},
      {"an SVG picture",
       {{"avatar",
         json::object{{"kind", "image"}, {"url", "data:image/svg+xml;base64,PHN2Zz48L3N2Zz4="}}}},
       400,
       "PNG, JPEG or WebP"},
      {"an oversize picture",
       {{"avatar", json::object{{"kind", "image"},
                                {"url", "data:image/png;base64," + std::string(350'000, 'A')}}}},
       400,
       "at most 256 KB"},
      {"a picture that is not base64",
       {{"avatar", json::object{{"kind", "image"}, {"url", "data:image/png;base64,<script>"}}}},
       400,
       "damaged"},
      {"a blank nickname", {{"nickname", "   "}}, 400, "Nickname must be 1 to 32 characters"},
      {"a long nickname", {{"nickname", std::string(33, 'n')}}, 400, "Nickname must be"},
      {"a nickname", {{"nickname", "  Ann the Trader  "}}, 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = send("PATCH", "/api/me", ann_, json::serialize(c.body));
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_NE(r.body.find(c.error), std::string::npos) << r.body;
  }
  // The picture replaced the preset; refused changes changed nothing; the name came trimmed.
  const auto me = call("GET", "/api/me", ann_).at("user");
  EXPECT_EQ(me.at("nickname"), "Ann the Trader");
  EXPECT_EQ(me.at("avatar").at("kind"), "image");
  EXPECT_EQ(me.at("avatar").at("url"), json::value(png));
  EXPECT_EQ(call("GET", "/api/me", bob_).at("user").at("avatar").at("kind"), nullptr);
}

}  // namespace
}  // namespace ht::service
