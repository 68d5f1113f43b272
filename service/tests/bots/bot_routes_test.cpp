// The bot script routes over real HTTP on loopback with a temporary database: each account sees
// only its own scripts, a save and a compile store what the terminal reads back, and the
// service's own starter scripts pass its compile.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <filesystem>
#include <random>
#include <tuple>

#include "app/runtime.h"
#include "net/clock.h"
#include "net/http_client.h"
#include "net/ws_client.h"
#include "service/service.h"
#include "service_on_stand_ins.h"
#include "test_values.h"
#include "testbed/raw_socket.h"
#include "testbed/wait.h"

namespace ht::service {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// A script in the bot language whose quotes and line breaks have to survive JSON both ways: the
// isolation test saves it and later expects the same text back, character for character.
constexpr const char* kGuard =
    "strategy \"MyBot\"\n\nOnTick(price):\n    if not ((RSI(H1, 14) < 30.0)):\n        return\n"
    "    Log(\"dip\")\n";

// Each test gets its own service on a free-standing data directory, with two accounts already
// signed in. Requests go through send(), which overrides the one in ServiceRequests; call() comes
// from that base, and tests use send() directly where they look at a status, a header or a
// refusal's body.
class BotRoutesTest : public testing::Test, protected ServiceRequests {
 protected:
  // The order matters: account() posts to the running service through http_, so the client and the
  // service have to exist before the two tokens can be fetched.
  void SetUp() override {
    std::random_device random;
    // Two random numbers in the name keep test processes running at the same time out of each
    // other's data.
    dir_ = std::filesystem::temp_directory_path() /
           ("ht-bots-test-" + std::to_string(random()) + std::to_string(random()));
    auto client = net::HttpClient::make(runtime_.context());
    ASSERT_TRUE(client.ok());
    http_.emplace(std::move(*client));
    start();
    ann_ = account("ann");
    bob_ = account("bob");
  }

  // Reads dir_ and storage_ at the moment of the call, so a test can drop the service, change the
  // caps and call this again. The directory stays the same across such a restart, and the tokens
  // in ann_ and bob_ go on working with the new service.
  void start() {
    ServiceOptions options;
    options.data_dir = dir_;
    options.storage = storage_;
    service_ = std::make_unique<Service>(runtime_.context(), clock_, options);
    ASSERT_TRUE(service_->start().ok());
  }

  // The service goes first because it was built on runtime_'s context, and the directory goes
  // last, when the service that was using it is gone. The error_code overload keeps a failed
  // removal from throwing out of the teardown.
  void TearDown() override {
    service_.reset();
    runtime_.shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Turns the callback-style client into a blocking call. With no answer it records a test failure
  // and returns an empty response, so the caller's later checks fail as well instead of reading a
  // missing value. The JSON content type goes out with each request, including the form text that
  // account() posts.
  net::HttpResponse send(const std::string& method, const std::string& target,
                         const std::string& token, std::string body = {}) override {
    net::HttpHeaders headers{{"Content-Type", "application/json"}};
    // An empty token leaves the header out altogether, which is how the tests make a request that
    // is not signed in.
    if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
    testbed::Catch<net::NetResult<net::HttpResponse>> reply;
    http_->request({method, service_->origin() + target, std::move(headers), std::move(body), 5s},
                   reply.callback());
    auto got = reply.wait();
    if (!got || !got->ok()) {
      ADD_FAILURE() << "no answer to " << method << " " << target;
      return {};
    }
    return std::move(got->value());
  }

  // A new account through the sign-in form; returns its token.
  std::string account(const std::string& login) {
    // The sign-in form answers with a redirect to the callback address, and the new token travels
    // in that redirect's query, not in the body.
    auto r = send("POST", "/login", "",
                  "callback=" + std::string(kCallbackEscaped) +
                      "&state=s&action=create&login=" + login + "&password=secret1");
    const auto location = std::string(r.header("Location").value_or(""));
    const auto start = location.find("token=");
    const auto end = location.find("&state=");
    EXPECT_NE(start, std::string::npos) << r.body;
    if (start == std::string::npos) return "";
    // The 6 is the length of "token=". For a location ending in "token=abc&state=s" the length
    // works out as 3 and the result is "abc". Should "&state=" be absent, end is npos and substr
    // takes the rest of the text.
    return location.substr(start + 6, end - start - 6);
  }

  // Returns the new script's id. The name is fixed to "Bot", which the compile test relies on when
  // it checks that a save without a name keeps the old one.
  std::string create(const std::string& token, const std::string& source) {
    const auto created =
        call("POST", "/bots", token, json::object{{"name", "Bot"}, {"source", source}});
    return std::string(created.at("id").as_string());
  }

  // Declared ahead of the client and the service, which are built on its context: members are
  // destroyed in reverse order, so it outlives both.
  Runtime runtime_{2};
  // Milliseconds since the Unix epoch, equal to 2023-11-14T22:13:20.000Z. The isolation test
  // expects exactly that text as createdAt, so changing the number means changing that check too.
  ManualClock clock_{1'700'000'000'000};
  std::optional<net::HttpClient> http_;
  std::filesystem::path dir_;
  std::unique_ptr<Service> service_;
  // Read by start() alone. A new value takes effect once the service has been dropped and started
  // again.
  StorageCaps storage_{};
  std::string ann_;
  std::string bob_;
};

// Creation goes through /api/bots and the later requests through /bots, so the test also shows
// that both paths reach the same scripts.
TEST_F(BotRoutesTest, KeepsEachAccountsScriptsToItself) {
  const auto builder = json::object{{"kind", "rules"}, {"version", 1}};
  const auto created =
      call("POST", "/api/bots", ann_,
           json::object{{"name", "Dip"}, {"source", kGuard}, {"builderJson", builder}});
  const std::string id(created.at("id").as_string());
  EXPECT_EQ(created.at("status"), "DRAFT");
  EXPECT_EQ(created.at("builderJson"), builder);
  EXPECT_EQ(created.at("version"), 1);
  EXPECT_EQ(created.at("createdAt"), "2023-11-14T22:13:20.000Z");
  EXPECT_EQ(created.at("report"), nullptr);

  EXPECT_EQ(call("GET", "/bots", ann_).as_array().size(), 1u);
  EXPECT_TRUE(call("GET", "/bots", bob_).as_array().empty());
  // Bob knows the right id and still gets the same "script not found" on all six routes, so the
  // answer does not tell him that the script exists. The body is one that a PUT accepts from the
  // owner, which makes the refusal depend on the account and not on the content.
  for (const auto& [method, target] :
       std::vector<std::pair<std::string, std::string>>{{"GET", "/bots/" + id},
                                                        {"PUT", "/bots/" + id},
                                                        {"DELETE", "/bots/" + id},
                                                        {"POST", "/bots/" + id + "/compile"},
                                                        {"GET", "/bots/" + id + "/report"},
                                                        {"GET", "/bots/" + id + "/params"}}) {
    const auto r = send(method, target, bob_, R"({"source":"x"})");
    EXPECT_EQ(r.status, 404) << method << " " << target;
    EXPECT_EQ(r.body, R"({"error":"script not found"})");
  }
  EXPECT_EQ(send("GET", "/bots", "").status, 401);
  EXPECT_EQ(send("GET", "/bots/templates", "wrong-token").status, 401);
  // After Bob's PUT and DELETE the script is still there with its first source, so the 404 answers
  // came without a change behind them.
  EXPECT_EQ(call("GET", "/bots/" + id, ann_).at("source"), kGuard);

  call("DELETE", "/bots/" + id, ann_);
  EXPECT_TRUE(call("GET", "/bots", ann_).as_array().empty());
}

// An account's scripts are capped in number and in the bytes of their sources and editor models
// together; a save past a cap changes nothing, and another account is not held back.
TEST_F(BotRoutesTest, AnAccountsScriptsStopAtTheirCountAndSize) {
  storage_.bot_scripts = 2;
  storage_.bot_script_bytes = 2000;
  // The old service has to go before start() runs. Without the reset, make_unique would construct
  // the new service on the same directory while the old one was still alive, since the assignment
  // drops the old one last.
  service_.reset();
  start();
  const auto first = create(ann_, std::string(500, ' '));
  const auto second = create(ann_, std::string(500, ' '));
  struct Case {
    const char* what;
    std::string method;
    std::string target;
    std::size_t source;
    int status;
    std::string error;
  };
  // Each script's editor model is "null" (4 bytes) until one is saved.
  const std::vector<Case> cases = {
      {"a third script", "POST", "/bots", 10, 413, "an account keeps at most 2 scripts"},
      {"a save past the bytes", "PUT", "/bots/" + first, 1500, 413,
       "the account's scripts would take 2008 bytes, past its limit of 2000 bytes"},
      {"a save within them", "PUT", "/bots/" + first, 1000, 200, ""},
  };
  // The cases run in order against the same two scripts, which take 504 bytes each. The third
  // script would bring the total to about 1,022 bytes, so the count alone refuses it. A save
  // counts the new size in place of the old: 1500 + 4 + 504 = 2008 is refused, while 1000 + 4 +
  // 504 = 1508 fits.
  for (const auto& c : cases) {
    const auto r = send(
        c.method, c.target, ann_,
        json::serialize(json::object{{"name", "Bot"}, {"source", std::string(c.source, ' ')}}));
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    if (!c.error.empty()) {
      EXPECT_EQ(json::parse(r.body).at("error").as_string(), c.error) << c.what;
    }
  }
  EXPECT_EQ(call("GET", "/bots/" + first, ann_).at("source").as_string().size(), 1000u);
  // Still two: the refused third script left no record behind.
  EXPECT_EQ(call("GET", "/bots", ann_).as_array().size(), 2u);
  // Ann is at her count here, so this succeeds only if the caps are kept per account. create()
  // reads the id from the answer and cannot get one from a refusal.
  create(bob_, "");
  // A removed script makes room.
  call("DELETE", "/bots/" + second, ann_);
  create(ann_, "");
}

// The list of an account's scripts goes out as it is read, a batch at a time (chunked), and holds
// every script's own record, oldest first, as the whole list would.
TEST_F(BotRoutesTest, TheListOfScriptsGoesOutInPiecesOldestFirst) {
  // Twelve scripts of 20 KB: several batches.
  json::array records;
  // Each record is fetched singly right after its creation, which makes the array the expected
  // answer, in the expected order.
  for (int i = 0; i < 12; ++i) {
    const auto id =
        create(ann_, "// script " + std::to_string(i) + "\n" + std::string(20'000, ' '));
    records.push_back(call("GET", "/bots/" + id, ann_));
    // Gives each script its own creation time. With equal times, oldest first would not settle the
    // order that the comparison below depends on.
    clock_.advance(1s);
  }
  create(bob_, "// another account's");
  const auto r = send("GET", "/bots", ann_);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Transfer-Encoding"), "chunked");
  // Array equality covers order and content together, and Bob's script would show up here as an
  // extra element.
  EXPECT_EQ(json::parse(r.body), records);
}

TEST_F(BotRoutesTest, CompilesAnEditorsTextCertifiedAndReadsItsParams) {
  const std::string source =
      "strategy \"P\"\n\nparams:\n    RISK_PCT = 0.5\n        label = \"Risk\"\n        min = 0.1\n"
      "        max = 1.0\n\nOnTick(price):\n    if not ((RSI(H1, 14) < 30.0)):\n        return\n"
      "    Log(\"dip\")\n";
  const auto id = create(ann_, source);
  // Before a compile the params are null, not an empty list; the compile is what makes them
  // readable.
  EXPECT_EQ(call("GET", "/bots/" + id + "/params", ann_).at("params"), nullptr);
  const auto verdict = call("POST", "/bots/" + id + "/compile", ann_);
  EXPECT_EQ(verdict, (json::object{{"status", "CERTIFIED"}, {"report", nullptr}}));
  const auto stored = call("GET", "/bots/" + id, ann_);
  EXPECT_EQ(stored.at("status"), "CERTIFIED");
  EXPECT_EQ(stored.at("astHash").as_string().size(), 64u);
  // The report route returns the same status and report pair that the compile answered with, now
  // read back from what was stored.
  EXPECT_EQ(call("GET", "/bots/" + id + "/report", ann_), verdict);
  // Attributes that the script leaves out, such as step and group, are present as null, so a
  // reader finds the same set of keys either way.
  EXPECT_EQ(call("GET", "/bots/" + id + "/params", ann_).at("params"),
            (json::array{json::object{{"name", "RISK_PCT"},
                                      {"default", 0.5},
                                      {"label", "Risk"},
                                      {"min", 0.1},
                                      {"max", 1.0},
                                      {"step", nullptr},
                                      {"description", nullptr},
                                      {"group", nullptr}}}));

  // A saved change is a new draft: the earlier verdict does not hold for it.
  const auto saved = call("PUT", "/bots/" + id, ann_, json::object{{"source", source + "\n"}});
  // One added line break is enough to lose the certificate: the version goes from 1 to 2 and the
  // hash is cleared, though the meaning of the script is the same.
  EXPECT_EQ(saved.at("status"), "DRAFT");
  EXPECT_EQ(saved.at("version"), 2);
  EXPECT_EQ(saved.at("astHash"), nullptr);
  // The PUT body held just the source, so a field left out of a save keeps its stored value.
  EXPECT_EQ(saved.at("name"), "Bot");
}

TEST_F(BotRoutesTest, RejectsASyntaxErrorWithLineAndColumn) {
  const auto id = create(ann_, "strategy \"A\"\n\nOnTick(price):\n    Log(\"x\"\n");
  const auto verdict = call("POST", "/bots/" + id + "/compile", ann_);
  EXPECT_EQ(verdict.at("status"), "REJECTED");
  const auto& first = verdict.at("report").as_array().at(0).as_object();
  // Both numbers count from 1. The fourth line is four spaces followed by Log("x", which fills
  // columns 1 to 11, so the missing parenthesis is expected at column 12.
  EXPECT_EQ(first.at("line"), 4);
  EXPECT_EQ(first.at("col"), 12);
  EXPECT_EQ(first.at("code"), "EXPECTED");
  EXPECT_EQ(call("GET", "/bots/" + id, ann_).at("astHash"), nullptr);

  // This one parses, and is rejected by a rule instead: a market buy with no stop. Such a finding
  // carries a "goal" entry beside its code.
  const auto unstopped = create(ann_, "strategy \"A\"\n\nOnTick(price):\n    BuyMarket(1.0)\n");
  const auto finding = call("POST", "/bots/" + unstopped + "/compile", ann_);
  EXPECT_EQ(finding.at("status"), "REJECTED");
  EXPECT_EQ(finding.at("report").as_array().at(0).at("code"), "NO_STOP");
  EXPECT_TRUE(finding.at("report").as_array().at(0).as_object().contains("goal"));
}

// Scripts nested past what the compile allows: any signed-in account can send them, and each
// parse or run level is a frame of the service's stack. The answer is a compile error at the
// line, and the service still answers afterwards.
TEST_F(BotRoutesTest, RefusesScriptsNestedTooDeepWithTheLineAndKeepsAnswering) {
  const auto repeat = [](std::string_view piece, int n) {
    std::string out;
    for (int k = 0; k < n; ++k) out += piece;
    return out;
  };
  const auto in_handler = [](const std::string& line) {
    return "strategy \"Deep\"\n\nOnTick(price):\n    Log(\"x\")\n    let v = " + line + "\n";
  };
  std::string blocks = "strategy \"Deep\"\n\nOnTick(price):\n";
  for (int depth = 1; depth <= 300; ++depth) blocks += std::string(depth, ' ') + "if true:\n";
  blocks += std::string(301, ' ') + "Log(\"x\")\n";
  // The repeat counts are far past 256, yet the texts stay under the 256 KiB that a source may
  // have; the longest, 60,000 times "not ", is about 240,000 bytes. A larger count could be
  // refused when saved and never reach the compile. The chain of additions and the field reads
  // have no brackets around them and still count as nesting.
  const struct {
    const char* what;
    std::string source;
    int line;
  } cases[] = {
      {"parentheses", in_handler(repeat("(", 3000) + "1" + repeat(")", 3000)), 5},
      {"unary minus", in_handler(repeat("-", 20'000) + "1"), 5},
      {"not", in_handler(repeat("not ", 60'000) + "true"), 5},
      {"a long chain", in_handler("1" + repeat(" + 1", 5'000)), 5},
      {"fields", in_handler("Position()" + repeat(".size", 1'000)), 5},
      {"calls", in_handler(repeat("EMA(M1, ", 1'000) + "1" + repeat(")", 1'000)), 5},
      {"blocks", blocks, 260},
  };
  for (const auto& c : cases) {
    const auto id = create(ann_, c.source);
    const auto verdict = call("POST", "/bots/" + id + "/compile", ann_);
    EXPECT_EQ(verdict.at("status"), "REJECTED") << c.what;
    const auto& report = verdict.at("report").as_array();
    // Searches the whole report, so the test does not depend on the nesting error being the first
    // finding.
    const auto deep = std::find_if(report.begin(), report.end(), [](const json::value& item) {
      return item.at("code") == "NESTING";
    });
    // Fatal on purpose: the lines below dereference the iterator, which must not be end().
    ASSERT_NE(deep, report.end()) << c.what << ": " << json::serialize(report);
    EXPECT_EQ(deep->at("message"), "nesting deeper than 256") << c.what;
    EXPECT_EQ(deep->at("line"), c.line) << c.what;
  }
  // Just inside the limit still compiles.
  const auto id = create(ann_, in_handler(repeat("(", 200) + "1" + repeat(")", 200)));
  EXPECT_EQ(call("POST", "/bots/" + id + "/compile", ann_).at("status"), "CERTIFIED");
}

TEST_F(BotRoutesTest, OffersStarterScriptsThatPassTheCompile) {
  const auto templates = call("GET", "/bots/templates", ann_).as_array();
  // With an empty list the loop below would check nothing and the test would pass.
  ASSERT_FALSE(templates.empty());
  for (const auto& t : templates) {
    const auto id = create(ann_, std::string(t.at("source").as_string()));
    EXPECT_EQ(call("POST", "/bots/" + id + "/compile", ann_).at("status"), "CERTIFIED")
        << t.at("name");
  }
}

TEST_F(BotRoutesTest, RefusesMalformedBodies) {
  // One character past the longest name allowed.
  const std::string long_name(61, 'x');
  for (const auto& [body, message] : std::vector<std::pair<std::string, std::string>>{
           {"not json", "body must be a JSON object"},
           {R"({"source":"x"})", "name must be a text of 1 to 60 characters"},
           {R"({"name":""})", "name must be a text of 1 to 60 characters"},
           {R"({"name":")" + long_name + R"("})", "name must be a text of 1 to 60 characters"},
           {R"({"name":"a","source":5})", "source must be a text of at most 256 KiB"}}) {
    const auto r = send("POST", "/bots", ann_, body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(r.body, json::serialize(json::object{{"error", message}})) << body;
  }
  // The refused creations stored nothing, not even those whose body was valid JSON.
  EXPECT_TRUE(call("GET", "/bots", ann_).as_array().empty());
}

TEST_F(BotRoutesTest, CreatesRunsOfCertifiedScriptsWithDeclaredParametersOnly) {
  const std::string source =
      "strategy \"P\"\n\nparams:\n    RISK_PCT = 0.5\n        min = 0.1\n        max = 1.0\n\n"
      "OnTick(price):\n    return\n";
  const auto script = create(ann_, source);
  const auto draft = send("POST", "/bot-instances", ann_,
                          json::serialize(json::object{
                              {"scriptId", script}, {"symbol", "BTCUSDT"}, {"mode", "PAPER"}}));
  // The same body succeeds after the compile below, so the draft status is the sole reason for
  // this refusal.
  EXPECT_EQ(draft.status, 409) << draft.body;
  call("POST", "/bots/" + script + "/compile", ann_);

  const auto run =
      call("POST", "/bot-instances", ann_,
           json::object{{"scriptId", script}, {"symbol", "BTCUSDT"}, {"mode", "PAPER"}});
  // A run keeps just the values that were set for it. The script's default of 0.5 is not copied
  // in, and the tuned run below likewise holds its 0.3 alone.
  EXPECT_EQ(run.at("params"), json::object{});
  EXPECT_EQ(run.at("keyId"), nullptr);
  EXPECT_EQ(run.at("state"), "STOPPED");
  EXPECT_EQ(run.at("startedAt"), nullptr);
  const std::string id(run.at("id").as_string());
  const auto tuned = call("POST", "/bot-instances", ann_,
                          json::object{{"scriptId", script},
                                       {"symbol", "ETHUSDT"},
                                       {"mode", "PAPER"},
                                       {"params", json::object{{"RISK_PCT", 0.3}}}});
  EXPECT_EQ(tuned.at("params"), (json::object{{"RISK_PCT", 0.3}}));
  EXPECT_EQ(call("GET", "/bot-instances", ann_).as_array().size(), 2u);
  EXPECT_TRUE(call("GET", "/bot-instances", bob_).as_array().empty());

  struct Refused {
    json::object body;
    int status;
    const char* error;
  };
  // Each entry changes or adds one thing to a body that is otherwise accepted, so the message can
  // be tied to that field. The text "0.5" lies within the range and is still refused, because a
  // number is required and text is not converted.
  const std::vector<Refused> refused{
      {{{"scriptId", script},
        {"symbol", "BTCUSDT"},
        {"mode", "PAPER"},
        {"params", json::object{{"RISK", 1}}}},
       400,
       "unknown parameter RISK"},
      {{{"scriptId", script},
        {"symbol", "BTCUSDT"},
        {"mode", "PAPER"},
        {"params", json::object{{"RISK_PCT", 2}}}},
       400,
       "RISK_PCT must be from 0.1 to 1"},
      {{{"scriptId", script},
        {"symbol", "BTCUSDT"},
        {"mode", "PAPER"},
        {"params", json::object{{"RISK_PCT", "0.5"}}}},
       400,
       "RISK_PCT must be a number"},
      {{{"scriptId", script}, {"symbol", "btc/usdt"}, {"mode", "PAPER"}},
       400,
       "symbol must look like BTCUSDT"},
      {{{"scriptId", script}, {"symbol", "BTCUSDT"}, {"mode", "DEMO"}},
       400,
       "mode must be PAPER or LIVE"},
      {{{"scriptId", script}, {"symbol", "BTCUSDT"}, {"mode", "LIVE"}},
       400,
       "a LIVE run needs a key"},
  };
  for (const auto& r : refused) {
    const auto answer = send("POST", "/bot-instances", ann_, json::serialize(r.body));
    EXPECT_EQ(answer.status, r.status) << r.error;
    EXPECT_EQ(answer.body, json::serialize(json::object{{"error", r.error}}));
  }
  const auto foreign = send("POST", "/bot-instances", bob_,
                            json::serialize(json::object{
                                {"scriptId", script}, {"symbol", "BTCUSDT"}, {"mode", "PAPER"}}));
  EXPECT_EQ(foreign.status, 404);

  // The first run has never been started, so its owner gets empty lists, while Bob gets 404 for
  // the same addresses.
  for (const auto& target :
       {"/bot-instances/" + id + "/trades?limit=50", "/bot-instances/" + id + "/equity"}) {
    EXPECT_EQ(send("GET", target, bob_).status, 404) << target;
    EXPECT_EQ(call("GET", target, ann_), json::array{});
  }
  // Numbers past the allowed range, text and an empty value are all refused, not clamped or
  // replaced with a default; the 50 used above is accepted.
  for (const auto* bad : {"0", "501", "abc", ""}) {
    EXPECT_EQ(send("GET", "/bot-instances/" + id + "/trades?limit=" + bad, ann_).status, 400)
        << bad;
  }
  EXPECT_EQ(send("POST", "/bot-instances/" + id + "/stop", bob_).status, 404);
  // Stopping a run that is already stopped succeeds and reports the state. The channel tests use
  // this to cause a frame without starting a run.
  EXPECT_EQ(call("POST", "/bot-instances/" + id + "/stop", ann_).at("state"), "STOPPED");
}

// The guards of a LIVE start themselves are in bot_live_test.cpp, against the Binance stand-in.
TEST_F(BotRoutesTest, RefusesALiveStartBeforeThePaperWeek) {
  const auto script = create(ann_, "strategy \"P\"\n\nOnTick(price):\n    return\n");
  call("POST", "/bots/" + script + "/compile", ann_);
  // Creating a LIVE run asks for a key id but not for a passed paper test; that condition is
  // checked at the start, which answers 409.
  const auto run = call(
      "POST", "/bot-instances", ann_,
      json::object{{"scriptId", script}, {"symbol", "BTCUSDT"}, {"mode", "LIVE"}, {"keyId", "k1"}});
  const auto start =
      send("POST", "/bot-instances/" + std::string(run.at("id").as_string()) + "/start", ann_);
  EXPECT_EQ(start.status, 409);
  EXPECT_EQ(start.body,
            json::serialize(json::object{
                {"error", "a LIVE run needs the script's 7-day paper test passed first"}}));
}

// The description is checked before availability is: too short or 1,501 characters gives 400, and
// just the acceptable one gets as far as the 503.
TEST_F(BotRoutesTest, AnswersThatGenerationFromWordsIsUnavailable) {
  for (const auto& [body, status, error] : std::vector<std::tuple<std::string, int, std::string>>{
           {R"({"description":"short"})", 400, "bad_description"},
           {json::serialize(json::object{{"description", std::string(1501, 'x')}}), 400,
            "bad_description"},
           {R"({"description":"Buy ETH when RSI drops below 30."})", 503, "ai_unavailable"}}) {
    const auto r = send("POST", "/ai/generate", ann_, body);
    EXPECT_EQ(r.status, status) << body;
    EXPECT_EQ(r.body, json::serialize(json::object{{"error", error}}));
  }
  EXPECT_EQ(send("POST", "/ai/generate", "", R"({"description":"Buy ETH when RSI drops."})").status,
            401);
}

// The live channel: a socket per page, opened with the session token in its address, refused
// without a valid token or from a foreign page, and carrying only its own account's frames.
class BotsChannelTest : public BotRoutesTest {
 protected:
  // The open socket, or nothing when the service refused it.
  std::optional<net::WsConnection> connect(const std::string& token,
                                           net::HttpHeaders headers = {}) {
    testbed::Catch<net::NetResult<net::WsConnection>> opened;
    auto origin = service_->origin();
    origin.replace(0, 4, "ws");
    ws_.connect(origin + "/api/bots-ws?token=" + token, std::move(headers), opened.callback());
    auto got = opened.wait();
    if (!got || !got->ok()) return std::nullopt;
    return got->value();
  }

  // Waits up to 5 seconds for one frame. A timeout, a read error and a read that ends without a
  // message all come back as nullopt.
  static std::optional<json::value> next(const net::WsConnection& socket) {
    testbed::Catch<net::NetResult<std::optional<net::WsMessage>>> got;
    socket.read(got.callback());
    auto r = got.wait(5s);
    if (!r || !r->ok() || !r->value()) return std::nullopt;
    return json::parse(r->value()->data);
  }

  // A stopped run of a certified script of the account.
  std::string run_of(const std::string& token) {
    // The compile is required, because a run of a draft script is refused with 409.
    const auto script = create(token, "strategy \"P\"\n\nOnTick(price):\n    return\n");
    call("POST", "/bots/" + script + "/compile", token);
    const auto run =
        call("POST", "/bot-instances", token,
             json::object{{"scriptId", script}, {"symbol", "BTCUSDT"}, {"mode", "PAPER"}});
    return std::string(run.at("id").as_string());
  }

  // Base class members are constructed first, so runtime_ already exists when this initializer
  // uses its context.
  net::WsClient ws_ = *net::WsClient::make(runtime_.context());
};

TEST_F(BotsChannelTest, RefusesSocketsWithoutAValidTokenOrFromAForeignPage) {
  EXPECT_FALSE(connect("not-a-token"));
  EXPECT_FALSE(connect(""));
  // The token is the same valid one as in the next line, so the Origin header alone decides
  // between refusal and success.
  EXPECT_FALSE(connect(ann_, {{"Origin", "https://evil.example"}}));
  EXPECT_TRUE(connect(ann_, {{"Origin", "htapp://terminal"}}));
}

TEST_F(BotsChannelTest, SendsAnAccountsFramesToItsOwnSocketsOnly) {
  const auto ann_run = run_of(ann_);
  const auto bob_run = run_of(bob_);
  // Both sockets are open before either run is stopped, so each is there to receive what the stops
  // send.
  auto ann_socket = connect(ann_);
  auto bob_socket = connect(bob_);
  ASSERT_TRUE(ann_socket && bob_socket);
  // Ann's run is stopped first, so a frame sent to the wrong account would reach Bob's socket
  // ahead of his own and fail the last check.
  call("POST", "/bot-instances/" + ann_run + "/stop", ann_);
  call("POST", "/bot-instances/" + bob_run + "/stop", bob_);
  const auto ann_frame = next(*ann_socket);
  const auto bob_frame = next(*bob_socket);
  ASSERT_TRUE(ann_frame && bob_frame);
  EXPECT_EQ(*ann_frame, (json::object{{"type", "bot_state"},
                                      {"instanceId", ann_run},
                                      {"state", "STOPPED"},
                                      {"stateMsg", nullptr}}));
  // Bob's first frame is about his own run: Ann's never reached him.
  EXPECT_EQ(bob_frame->at("instanceId"), json::value(bob_run));
}

// One account holds at most 8 bot streams, read or not: the next is refused with the limit named,
// while another account's stream still opens and signed-in requests are served; a stream that
// ends makes room for another.
TEST_F(BotsChannelTest, AnAccountsStreamsStopAtItsCapWhileOtherAccountsConnect) {
  const auto port = service_->port();
  // Writes the WebSocket handshake by hand, which lets the test see the status line and headers of
  // a refusal and hold streams open without reading them. Returns the socket with the response
  // head, or an empty pair when the connection fails.
  const auto open_stream =
      [port](
          const std::string& token) -> std::pair<std::optional<testbed::RawSocket>, std::string> {
    auto socket = testbed::RawSocket::connect(port);
    if (!socket) return {};
    socket->write(
        "GET /bots-ws?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    auto head = socket->read_until("\r\n\r\n", testbed::kWait);
    return {std::move(socket), std::move(head)};
  };
  std::vector<testbed::RawSocket> streams;  // never read
  for (int i = 0; i < 8; ++i) {
    auto [socket, head] = open_stream(ann_);
    ASSERT_TRUE(socket && head.starts_with("HTTP/1.1 101")) << i << ": " << head;
    // Keeping the socket in the vector keeps its stream open. Left in the loop variable it would
    // close at the end of each pass, and the cap would not be reached.
    streams.push_back(std::move(*socket));
  }
  auto [extra, head] = open_stream(ann_);
  ASSERT_TRUE(extra);
  EXPECT_TRUE(head.starts_with("HTTP/1.1 429")) << head;
  EXPECT_NE(head.find("Retry-After: 5"), std::string::npos) << head;
  // The head and the next read are joined before the search, so it does not matter which of the
  // two reads picked up the start of the body.
  EXPECT_NE((head + extra->read_until("again\"}", testbed::kWait))
                .find(R"({"error":"this account has 8 bot streams open, its limit: close one and )"
                      R"(try again"})"),
            std::string::npos);

  auto [other, other_head] = open_stream(bob_);
  EXPECT_TRUE(other && other_head.starts_with("HTTP/1.1 101")) << other_head;
  EXPECT_EQ(send("GET", "/bots", ann_).status, 200);

  // Destroying the socket closes the connection, but the service learns of that a little later, so
  // the new stream is tried repeatedly until the place is free.
  streams.pop_back();
  EXPECT_TRUE(
      testbed::wait_for([&] { return open_stream(ann_).second.starts_with("HTTP/1.1 101"); }));
}

}  // namespace
}  // namespace ht::service
