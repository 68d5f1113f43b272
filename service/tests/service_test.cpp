// The service over real HTTP on loopback with a temporary database: accounts, the browser
// sign-in page and its redirect, bearer tokens, the development credential, CORS, and how the
// sign-in holds up against guessing.

#include "service/service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/json.hpp>
#include <charconv>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <random>

#include "app/runtime.h"
#include "net/clock.h"
#include "net/http_client.h"
#include "service/accounts/password.h"
#include "test_values.h"
#include "testbed/wait.h"

namespace ht::service {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using testbed::Catch;

// The plain form of the address that the forms send escaped. sign_in expects the redirect's
// Location to begin with exactly this text, so the two forms must name the same address.
constexpr const char* kCallback = "http://127.0.0.1:5999/callback";
constexpr auto kDay = std::chrono::hours(24);

// Two random draws in the name keep test runs side by side out of each other's folders. The folder
// is made here with the process's default permissions, before any service opens it, and the
// permissions test relies on the service narrowing it.
std::filesystem::path temp_dir() {
  std::random_device random;
  auto dir = std::filesystem::temp_directory_path() /
             ("ht-service-test-" + std::to_string(random()) + std::to_string(random()));
  std::filesystem::create_directories(dir);
  return dir;
}

// Holds the service's password threads as each job starts, until opened.
class Gate {
 public:
  // Counts the job before waiting, so arrived() also sees the jobs that are being held. While the
  // gate is open the predicate is already true and the job goes straight on.
  void pass() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    // One condition variable serves both the held jobs and a test waiting in arrived(), so every
    // change wakes all of them. Waking a single waiter could pick the one whose condition has not
    // changed.
    changed_.notify_all();
    changed_.wait(lock, [this] { return !closed_; });
  }
  // Holds back jobs that start from now on. One that is already past the gate runs to its end.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      closed_ = false;
    }
    changed_.notify_all();
  }
  // Whether `count` jobs have started since the gate was made, within the default wait.
  bool arrived(int count) {
    // The count is a running total that neither open() nor close() resets, so a test must add the
    // jobs of its earlier sign-ups. False means that the wait ran out.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, testbed::kWait, [&] { return arrived_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Starts open, so tests that don't use the gate hash without being held.
  bool closed_ = false;
  int arrived_ = 0;
};

// Each test gets its own folder, clock, runtime and service. What the service refers to is
// declared before service_, so it would outlive the service even if TearDown did not run to its
// end.
class ServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    auto client = net::HttpClient::make(runtime_.context());
    ASSERT_TRUE(client.ok());
    http_.emplace(std::move(*client));
    start();
  }

  // The order matters. A password thread held in pass() could not finish its job until the gate
  // opens, the service goes before the runtime whose context it was given, and the folder goes
  // last, once nothing uses it. The error code keeps a failed removal from throwing.
  void TearDown() override {
    gate_.open();
    service_.reset();
    runtime_.shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Also called by tests to imitate a restart on the same data folder. Such a test resets service_
  // first, because the assignment below builds the new service before it destroys the old one, and
  // both would have the folder open. Changes to password_work_ take effect here.
  void start() {
    ServiceOptions options;
    options.data_dir = dir_;
    options.dev_credential = "dev-secret";
    options.password_work = password_work_;
    // Set on the copy in the options after password_work_ is copied, so a test that changes thread
    // or queue numbers still gets the gate.
    options.password_work.on_start = [this] { gate_.pass(); };
    service_ = std::make_unique<Service>(runtime_.context(), clock_, options);
    ASSERT_TRUE(service_->start().ok());
  }

  // For answers expected without the clock moving. An answer held back on the service's clock
  // would run into the 5 s time-out here, since nothing advances that clock, so such requests go
  // through send_held. A missing answer fails the test and gives back a default response.
  net::HttpResponse send(const std::string& method, const std::string& target,
                         std::string body = {}, net::HttpHeaders headers = {}) {
    Catch<net::NetResult<net::HttpResponse>> reply;
    http_->request({method, service_->origin() + target, std::move(headers), std::move(body), 5s},
                   reply.callback());
    auto got = reply.wait();
    if (!got || !got->ok()) {
      ADD_FAILURE() << "no answer to " << method << " " << target;
      return {};
    }
    return std::move(got->value());
  }

  // An answer that may be held back until the service's clock moves: the clock is moved forward
  // in growing steps until the answer comes. Returns it with how far the clock had to move.
  struct Held {
    net::HttpResponse response;
    // The clock may step past the end of the hold while the answer is on its way, so this is an
    // upper bound on the hold. Tests compare it with "at least", not with equality.
    std::chrono::milliseconds moved{0};
  };
  Held send_held(const std::string& method, const std::string& target, std::string body = {},
                 net::HttpHeaders headers = {}) {
    Catch<net::NetResult<net::HttpResponse>> reply;
    http_->request({method, service_->origin() + target, std::move(headers), std::move(body), 10s},
                   reply.callback());
    Held held;
    // The steps double from 250 ms to at most 8 s, so the totals run 250, 750, 1750, 3750, 7750,
    // 15750 ms. An answer held for 1 s is freed by the third step, one held for 5 s by the fifth.
    auto step = 250ms;
    // These waits are real time. The first is longer, to give an answer that is not held the
    // chance to arrive before the clock moves at all. On a slow build it may still come later,
    // with a hold counted that was not there.
    for (auto wait = 50ms;; wait = 20ms) {
      if (auto got = reply.wait(wait)) {
        if (!got->ok()) ADD_FAILURE() << "no answer to " << method << " " << target;
        if (got->ok()) held.response = std::move(got->value());
        return held;
      }
      // Checked before each step, so the clock passes ten minutes by at most one step of 8 s
      // before the test gives up.
      if (held.moved > 10min) {
        ADD_FAILURE() << method << " " << target << " is still held after 10 min";
        return held;
      }
      clock_.advance(step);
      held.moved += step;
      // The type is spelled out because the doubled step is in milliseconds and the cap in
      // seconds, which std::min could not deduce as one type.
      step = std::min<std::chrono::milliseconds>(step * 2, 8s);
    }
  }

  // Makes an attempt; one refused while its login or client is closed is made again once its
  // Retry-After has passed, as a patient person would.
  Held patiently(const std::function<Held()>& try_once) {
    for (;;) {
      auto held = try_once();
      if (held.response.status != 429) return held;
      // Only the clock moves here. The result's `moved` belongs to the last try alone, so waiting
      // out a closed login is not mistaken for the time an answer was held. Each 429 must carry a
      // Retry-After for the loop to get on.
      clock_.advance(std::chrono::seconds(retry_after(held.response)));
    }
  }

  // The login and password go into the form as they are, so callers pass text that needs no
  // escaping or is already escaped.
  Held attempt(const std::string& login, const std::string& password) {
    return patiently([&] {
      return send_held("POST", "/login",
                       "callback=" + std::string(kCallbackEscaped) +
                           "&state=s1&action=signin&login=" + login + "&password=" + password,
                       {{"Content-Type", "application/x-www-form-urlencoded"}});
    });
  }

  // Gives -1 when the header is missing or does not begin with a number, since from_chars then
  // leaves the value alone. A check for a positive or exact number therefore also checks that the
  // header is there.
  static long retry_after(const net::HttpResponse& r) {
    const auto text = r.header("Retry-After").value_or("");
    long seconds = -1;
    std::from_chars(text.data(), text.data() + text.size(), seconds);
    return seconds;
  }

  net::HttpResponse post_form(const std::string& body) {
    return send("POST", "/login", body, {{"Content-Type", "application/x-www-form-urlencoded"}});
  }

  // The prefix is empty or "/api", since the service answers the same routes under both.
  net::HttpResponse me(const std::string& token, const std::string& prefix = "") {
    return send("GET", prefix + "/me", {}, {{"Authorization", "Bearer " + token}});
  }

  // Creates (or signs in to) an account through the form and returns the issued token.
  std::string sign_in(const std::string& action, const std::string& login,
                      const std::string& password) {
    // Posted with post_form, which does not move the clock, so a sign-in that is held back fails
    // here. The login goes in unescaped, and a test with other letters passes them
    // percent-encoded.
    auto r = post_form("callback=" + std::string(kCallbackEscaped) + "&state=s1&action=" + action +
                       "&login=" + login + "&password=" + password + "&nickname=Ann");
    EXPECT_EQ(r.status, 303) << r.body;
    const auto location = std::string(r.header("Location").value_or(""));
    const std::string prefix = std::string(kCallback) + "?token=";
    EXPECT_TRUE(location.starts_with(prefix)) << location;
    EXPECT_TRUE(location.ends_with("&state=s1")) << location;
    // The expectations above record a failure but do not stop the function. Without this check,
    // substr would throw on a Location shorter than the prefix. Callers see the failure as an
    // empty token.
    if (!location.starts_with(prefix) || !location.ends_with("&state=s1")) return "";
    // The 9 is the length of "&state=s1". With the 37 characters of the prefix and a token of 64,
    // the Location has 110 characters, and 110 - 37 - 9 leaves the 64.
    return location.substr(prefix.size(), location.size() - prefix.size() - 9);
  }

  std::filesystem::path dir_ = temp_dir();
  // Read when start() builds the service, so a test that changes it must reset the service and
  // start it again.
  PasswordWorkOptions password_work_{};
  Gate gate_;
  ManualClock clock_{kNow};
  Runtime runtime_{2};
  std::optional<net::HttpClient> http_;
  std::unique_ptr<Service> service_;
};

TEST_F(ServiceTest, CreatedAccountSignsInAndMeAnswersItUnderApiAndAtTheRoot) {
  const auto created = sign_in("create", "ann", "secret1");
  ASSERT_EQ(created.size(), 64u);  // 256 random bits in hex

  for (const std::string prefix : {"", "/api"}) {
    auto r = me(created, prefix);
    ASSERT_EQ(r.status, 200) << prefix;
    const auto user = json::parse(r.body).at("user");
    EXPECT_EQ(user.at("nickname").as_string(), "Ann");
    EXPECT_EQ(user.at("login").as_string(), "ann");
    EXPECT_TRUE(user.at("id").is_string());
  }

  // A second sign-in issues a token of its own and does not hand out the first one again.
  const auto again = sign_in("signin", "ann", "secret1");
  EXPECT_NE(again, created);
  EXPECT_EQ(me(again).status, 200);
}

// An unknown login and a wrong password must give the same status and message, so the form does
// not tell which logins exist. "ann" is made first because the wrong-password and taken-login
// cases need her. "five5" is one character short of the least length.
TEST_F(ServiceTest, WrongPasswordsAndBadNewAccountsStayOnTheFormWithoutAToken) {
  sign_in("create", "ann", "secret1");
  struct Case {
    const char* fields;
    int status;
    const char* message;
  } cases[] = {
      {"action=signin&login=ann&password=secret2", 401, "Wrong login or password"},
      {"action=signin&login=bob&password=secret1", 401, "Wrong login or password"},
      {"action=create&login=ann&password=secret1", 409, "login is taken"},
      {"action=create&login=bob&password=five5", 400, "Password must be at least 6 characters"},
      {"action=create&login=&password=secret1", 400, "Login must be 1 to 64 characters"},
  };
  for (const auto& c : cases) {
    auto r = post_form("callback=" + std::string(kCallbackEscaped) + "&state=s1&" + c.fields);
    EXPECT_EQ(r.status, c.status) << c.fields;
    // A token travels in the redirect's Location, so an answer without that header has handed out
    // none.
    EXPECT_FALSE(r.header("Location")) << c.fields;
    EXPECT_NE(r.body.find(c.message), std::string::npos) << c.fields;
  }
}

// The refused callbacks each depart from the accepted form in one way: another host, https, no
// port, another path, a user name before the host, a query, or nothing at all.
TEST_F(ServiceTest, SignInPageSendsTokensOnlyToALoopbackCallback) {
  struct Case {
    const char* callback;
    int status;
  } cases[] = {
      {"http%3A%2F%2F127.0.0.1%3A5999%2Fcallback", 200},
      {"http%3A%2F%2Flocalhost%3A5999%2Fcallback", 200},
      {"http%3A%2F%2Fevil.example%3A5999%2Fcallback", 400},
      {"https%3A%2F%2F127.0.0.1%3A5999%2Fcallback", 400},
      {"http%3A%2F%2F127.0.0.1%2Fcallback", 400},
      {"http%3A%2F%2F127.0.0.1%3A5999%2Fother", 400},
      {"http%3A%2F%2Fme%40127.0.0.1%3A5999%2Fcallback", 400},
      {"http%3A%2F%2F127.0.0.1%3A5999%2Fcallback%3Fx%3D1", 400},
      {"", 400},
  };
  // Each case creates a login of its own. With a shared one, a 409 for a taken login could pass
  // for a refused callback.
  int account = 0;
  for (const auto& c : cases) {
    auto page = send("GET", "/login?desktop=1&callback=" + std::string(c.callback) + "&state=s1");
    EXPECT_EQ(page.status, c.status) << c.callback;
    auto posted =
        post_form("callback=" + std::string(c.callback) + "&state=s1&action=create&login=u" +
                  std::to_string(++account) + "&password=secret1");
    // The posted form is checked apart from the page, because a client can post without loading
    // the page first. It must redirect for exactly the callbacks the page accepts.
    EXPECT_EQ(posted.status == 303, c.status == 200) << c.callback;
  }
}

// The state decodes to a quote, a closing bracket and a script tag, which would end an attribute's
// value and start a script if echoed as it is. The escaped form must appear, which shows that the
// state was echoed and not just dropped.
TEST_F(ServiceTest, SignInPageEscapesWhatItEchoes) {
  auto page = send("GET", "/api/login?desktop=1&callback=" + std::string(kCallbackEscaped) +
                              "&state=%22%3E%3Cscript%3E");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.body.find("<script>"), std::string::npos);
  EXPECT_NE(page.body.find("&quot;&gt;&lt;script&gt;"), std::string::npos);
  EXPECT_TRUE(page.header("Content-Security-Policy"));
}

// The site's home reads its session from "hr_token" with a script of this origin only: the page
// itself allows no inline script and asks nothing of other origins.
TEST_F(ServiceTest, SiteHomeLoadsItsScriptFromItsOwnOriginOnly) {
  auto home = send("GET", "/");
  ASSERT_EQ(home.status, 200);
  EXPECT_NE(home.body.find(R"(<script src="/site.js" defer></script>)"), std::string::npos);
  const auto policy = home.header("Content-Security-Policy");
  ASSERT_TRUE(policy);
  EXPECT_NE(policy->find("script-src 'self'"), std::string::npos);
  EXPECT_NE(policy->find("connect-src 'self'"), std::string::npos);
  auto script = send("GET", "/site.js");
  ASSERT_EQ(script.status, 200);
  // These two look for text in the script, and nothing here runs it. The key has to stay the one
  // under which the session is kept.
  EXPECT_NE(script.body.find(R"(localStorage.getItem("hr_token"))"), std::string::npos);
  EXPECT_NE(script.body.find("textContent"), std::string::npos);
}

// Covers no Authorization header, an unknown token, a token without "Bearer", and a token that was
// good until its sign-out. All four get the same status and error, so the answer does not tell
// which it was.
TEST_F(ServiceTest, MeRefusesMissingUnknownAndSignedOutTokens) {
  const auto token = sign_in("create", "ann", "secret1");
  ASSERT_EQ(send("POST", "/logout", {}, {{"Authorization", "Bearer " + token}}).status, 204);
  for (const auto& header : net::HttpHeaders{{"X-None", "-"},
                                             {"Authorization", "Bearer nope"},
                                             {"Authorization", token},
                                             {"Authorization", "Bearer " + token}}) {
    auto r = send("GET", "/me", {}, {header});
    EXPECT_EQ(r.status, 401) << header.second;
    EXPECT_EQ(json::parse(r.body).at("error").as_string(), "unauthorized");
  }
}

// The second credential differs from the right one in the case of its last letter, so the
// comparison must be exact. The three wrong ones stay below the ten failures a client has before
// its answers are held, which is why plain send is enough.
TEST_F(ServiceTest, DevelopmentSignInTakesOnlyTheConfiguredCredential) {
  struct Case {
    const char* body;
    int status;
  } cases[] = {
      {R"({"credential":"dev-secret","nickname":"Halvern"})", 200},
      {R"({"credential":"dev-secreT","nickname":"Halvern"})", 401},
      {R"({"credential":"","nickname":"Halvern"})", 401},
      {R"({"nickname":"Halvern"})", 401},
      {R"(not json)", 400},
  };
  for (const auto& c : cases) {
    auto r = send("POST", "/api/auth/google", c.body, {{"Content-Type", "application/json"}});
    EXPECT_EQ(r.status, c.status) << c.body;
    if (r.status != 200) continue;
    const auto answer = json::parse(r.body);
    EXPECT_EQ(answer.at("user").at("nickname").as_string(), "Halvern");
    // The token from the development sign-in must work on /me just as one from the form does.
    EXPECT_EQ(me(std::string(answer.at("token").as_string())).status, 200);
  }
}

TEST_F(ServiceTest, CorsAnswersTheTerminalsPagesAndRefusesOtherOrigins) {
  auto preflight = send("OPTIONS", "/api/me", {},
                        {{"Origin", "htapp://terminal"},
                         {"Access-Control-Request-Method", "GET"},
                         {"Access-Control-Request-Headers", "authorization,content-type"}});
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.header("Access-Control-Allow-Origin").value_or(""), "htapp://terminal");
  EXPECT_NE(preflight.header("Access-Control-Allow-Headers").value_or("").find("Authorization"),
            std::string::npos);

  auto own = send("GET", "/api/me", {}, {{"Origin", "htapp://terminal"}});
  // Even a refusal has to carry the allowed origin, since a browser otherwise hides the answer
  // from the page, which could not tell a lapsed session from a network failure.
  EXPECT_EQ(own.status, 401);
  EXPECT_EQ(own.header("Access-Control-Allow-Origin").value_or(""), "htapp://terminal");

  for (const std::string method : {"OPTIONS", "GET"}) {
    auto foreign = send(method, "/api/me", {}, {{"Origin", "https://evil.example"}});
    // The GET carries no token either, yet gets 403 and not the 401 above, so the origin is judged
    // before the session.
    EXPECT_EQ(foreign.status, 403) << method;
    EXPECT_FALSE(foreign.header("Access-Control-Allow-Origin")) << method;
  }
}

TEST_F(ServiceTest, AccountsOutliveARestartAndTokensAreStoredOnlyAsDigests) {
  const auto token = sign_in("create", "ann", "secret1");
  service_.reset();
  start();
  EXPECT_EQ(me(token).status, 200);
  EXPECT_FALSE(sign_in("signin", "ann", "secret1").empty());

  // Goes through every file in the folder while the service still runs, so files the database
  // keeps beside itself are searched as well as the main one.
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes.find(token), std::string::npos) << entry.path();
    EXPECT_EQ(bytes.find("secret1"), std::string::npos) << entry.path();
  }
}

namespace ht::service {
namespace {

TEST_F(ServiceTest, WrongPasswordsSlowTheNextAnswersAndCloseTheLoginForAGrowingTime) {
  sign_in("create", "ann", "secret1");
  // The least time each failure's answer is held, by its number; the first three cost nothing.
  const std::map<int, std::chrono::milliseconds> held_at_least{
      {4, 1s}, {5, 2s}, {6, 4s}, {7, 5s}, {20, 5s}};
  std::chrono::milliseconds last_moved{0};
  for (int failure = 1; failure <= 20; ++failure) {
    // attempt() waits out any 429 in between, so each round adds one checked failure, and the
    // round's number is the login's count of failures.
    const auto held = attempt("ann", "wrong" + std::to_string(failure));
    last_moved = held.moved;
    ASSERT_EQ(held.response.status, 401) << failure;
    EXPECT_NE(held.response.body.find("Wrong login or password"), std::string::npos);
    // Rounds without an entry have no lower bound checked. The bounds double from 1 s and stop at
    // 5 s, and the entry for 20 shows that the cap still holds late in the run.
    if (const auto it = held_at_least.find(failure); it != held_at_least.end()) {
      EXPECT_GE(held.moved, it->second) << failure;
    }
  }

  // Twenty failures close the login for a minute: even the right password is refused unchecked
  // until then, which holds for every connection alike.
  const auto checked = full_verifications();
  auto refused = post_form("callback=" + std::string(kCallbackEscaped) +
                           "&state=s1&action=signin&login=ann&password=secret1");
  EXPECT_EQ(refused.status, 429);
  EXPECT_NE(refused.body.find("Too many failed sign-ins: try again in"), std::string::npos);
  // The close counts from the last failure; on a slow build the wait for that answer moves the
  // clock past its hold, and that much of the minute has gone.
  const auto gone = std::chrono::ceil<std::chrono::seconds>(last_moved).count();
  // If the last hold was 5 s, the clock steps usually total 7.75 s, which rounds up to 8, so at
  // least 60 - 8 - 1 = 51 s must be left. The further second allows for rounding to whole seconds.
  EXPECT_GE(retry_after(refused), 60 - gone - 1);
  EXPECT_LE(retry_after(refused), 60);
  // A wrong password meanwhile gets the very same answer: the refusal tells nothing.
  const auto wrong = post_form("callback=" + std::string(kCallbackEscaped) +
                               "&state=s1&action=signin&login=ann&password=wrong21");
  EXPECT_EQ(wrong.status, refused.status);
  EXPECT_EQ(wrong.body, refused.body);
  EXPECT_EQ(retry_after(wrong), retry_after(refused));
  // Neither refused attempt was hashed, so a closed login costs the service no password work.
  EXPECT_EQ(full_verifications(), checked);

  // Retry-After was at most 60, so a full minute is enough however much of it had already gone.
  clock_.advance(60s);
  EXPECT_FALSE(sign_in("signin", "ann", "secret1").empty());
}

TEST_F(ServiceTest, WrongDevelopmentCredentialsAreSlowedPerClient) {
  const auto wrong = [&] {
    return patiently([&] {
      return send_held("POST", "/auth/google", R"({"credential":"guess"})",
                       {{"Content-Type", "application/json"}});
    });
  };
  // A client may fail ten times before its answers are held.
  const std::map<int, std::chrono::milliseconds> held_at_least{
      {11, 1s}, {12, 2s}, {13, 4s}, {14, 5s}, {15, 5s}};
  // The first ten failures have no entry in the map. From the eleventh on, the holds grow as they
  // do for a login, but they begin later.
  for (int failure = 1; failure <= 15; ++failure) {
    const auto held = wrong();
    ASSERT_EQ(held.response.status, 401) << failure;
    if (const auto it = held_at_least.find(failure); it != held_at_least.end()) {
      EXPECT_GE(held.moved, it->second) << failure;
    }
  }
  // The fifteenth failure closes the client for 16 s, longer than its answer was held.
  const auto refused = send("POST", "/auth/google", R"({"credential":"dev-secret"})",
                            {{"Content-Type", "application/json"}});
  // The credential sent is the right one, so the refusal comes from the closed client and not from
  // a check of what was sent.
  EXPECT_EQ(refused.status, 429);
  EXPECT_NE(json::parse(refused.body).at("error").as_string().find("too many failed attempts"),
            std::string::npos);
  // Just positive, because how much of the 16 s has gone depends on how far the clock moved before
  // the fifteenth answer came.
  EXPECT_GT(retry_after(refused), 0);
  clock_.advance(60s);
  EXPECT_EQ(send("POST", "/auth/google", R"({"credential":"dev-secret"})",
                 {{"Content-Type", "application/json"}})
                .status,
            200);
}

// An existing login, an unknown one and one in other letter case must each cost one full
// verification. If the unknown one skipped the hashing, its faster answer would give it away.
TEST_F(ServiceTest, UnknownLoginsCostTheSameHashingAsWrongPasswords) {
  sign_in("create", "ann", "secret1");
  for (const std::string login : {"ann", "nobody", "ANN"}) {
    // Taken afresh for each login, so the hashing of the sign-up and of the earlier rounds does
    // not count.
    const auto before = full_verifications();
    const auto held = attempt(login, "wrong1");
    EXPECT_EQ(held.response.status, 401) << login;
    EXPECT_EQ(full_verifications(), before + 1) << login;
  }
}

// Every local client comes from 127.0.0.1: guesses at other logins close that address, but not
// for a login it has signed in to; a login it has not signed in to stays closed, right password
// or not, until the wait has passed.
TEST_F(ServiceTest, GuessesAtOtherLoginsFromTheOwnersAddressDoNotLockTheOwnerOut) {
  sign_in("create", "ann", "secret1");
  sign_in("create", "cleo", "secret2");
  service_.reset();  // a new process knows of no earlier sign-ins
  start();
  // This makes "ann" a login the address has signed in to in the new process. "cleo" was signed in
  // just before the restart, so she serves as the one the address is not known for.
  sign_in("signin", "ann", "secret1");

  // Sixteen wrong guesses, one per login: no login passes its own allowance, but the address
  // is then closed for 32 s, longer than the last answer was held.
  for (int guess = 1; guess <= 16; ++guess) {
    // From the fifteenth failure on the address is closed for longer than the answer is held, so
    // the sixteenth guess first gets a 429, and attempt() waits it out before the guess is
    // checked.
    const auto held = attempt("guess" + std::to_string(guess), "secret1");
    ASSERT_EQ(held.response.status, 401) << guess;
  }
  const auto form = [](const std::string& login, const std::string& password) {
    return "callback=" + std::string(kCallbackEscaped) + "&state=s1&action=signin&login=" + login +
           "&password=" + password;
  };

  // The owner signs in at once; a wrong password there is checked like any other.
  EXPECT_FALSE(sign_in("signin", "ann", "secret1").empty());
  // The 401 shows that the password was checked although the address is closed. send_held is used
  // because the answer to a failure may itself be held.
  EXPECT_EQ(send_held("POST", "/login", form("ann", "wrong1"),
                      {{"Content-Type", "application/x-www-form-urlencoded"}})
                .response.status,
            401);

  // Logins this address has not signed in to wait, with one answer for right and wrong.
  const auto checked = full_verifications();
  const auto right = post_form(form("cleo", "secret2"));
  const auto wrong = post_form(form("cleo", "wrong1"));
  ASSERT_EQ(right.status, 429);
  EXPECT_NE(right.body.find("Too many failed sign-ins: try again in"), std::string::npos);
  EXPECT_EQ(wrong.status, 429);
  EXPECT_EQ(wrong.body, right.body);
  EXPECT_EQ(post_form(form("nobody", "secret1")).status, 429);
  // The count was read after the owner's attempts, so it shows that none of the three refused
  // requests reached the hashing.
  EXPECT_EQ(full_verifications(), checked);

  clock_.advance(std::chrono::seconds(retry_after(right)));
  EXPECT_FALSE(sign_in("signin", "cleo", "secret2").empty());
}

// New accounts are counted per client on their own: ten at once, then a growing wait between
// further ones, while signing in goes on.
TEST_F(ServiceTest, NewAccountsFromOneClientAreThrottledApartFromSignIns) {
  const auto create = [&](const std::string& login) {
    return post_form("callback=" + std::string(kCallbackEscaped) +
                     "&state=s1&action=create&login=" + login + "&password=secret1");
  };
  // Ten accounts, each with its own login, use up what one client may create before it has to
  // wait. The clock stands still meanwhile.
  for (int n = 1; n <= 10; ++n) ASSERT_EQ(create("u" + std::to_string(n)).status, 303) << n;
  const auto refused = create("u11");
  ASSERT_EQ(refused.status, 429);
  EXPECT_NE(refused.body.find("Too many new accounts from this client: try again in 1 s"),
            std::string::npos)
      << refused.body;
  EXPECT_EQ(retry_after(refused), 1);
  // A sign-in from the same client goes through while it may not create accounts, so the two are
  // counted apart.
  EXPECT_FALSE(sign_in("signin", "u1", "secret1").empty());

  clock_.advance(1s);
  // A 303 and not a 409 shows that the refused try left no account behind. This eleventh account
  // then raises the wait for the next from 1 s to 2 s.
  EXPECT_EQ(create("u11").status, 303);
  const auto next = create("u12");
  EXPECT_EQ(next.status, 429);
  EXPECT_EQ(retry_after(next), 2);
  clock_.advance(2s);
  // Exactly the 2 s announced are enough, so the refused try in between did not lengthen the wait.
  EXPECT_EQ(create("u12").status, 303);
}

// Hashing runs on threads of its own: with both held mid-hash by sign-ups, a signed-in request
// is still answered.
TEST_F(ServiceTest, SignUpsHashingDoNotHoldUpSignedInRequests) {
  const auto token = sign_in("create", "ann", "secret1");
  // Closed after ann's sign-up, which has to finish first to give the token. Her job stays in the
  // gate's count.
  gate_.close();
  // Each catch is on the heap so that its address stays the same when the vector grows, while
  // requests already sent still hold its callback.
  std::vector<std::unique_ptr<Catch<net::NetResult<net::HttpResponse>>>> sign_ups;
  for (int n = 1; n <= 4; ++n) {
    sign_ups.push_back(std::make_unique<Catch<net::NetResult<net::HttpResponse>>>());
    http_->request({"POST",
                    service_->origin() + "/login",
                    {{"Content-Type", "application/x-www-form-urlencoded"}},
                    "callback=" + std::string(kCallbackEscaped) +
                        "&state=s1&action=create&login=b" + std::to_string(n) + "&password=secret1",
                    20s},
                   sign_ups.back()->callback());
  }
  ASSERT_TRUE(gate_.arrived(3));  // ann's sign-up, then both threads on new ones

  EXPECT_EQ(me(token).status, 200);
  // A wait of zero just looks. It must come before the gate opens, to show that the request above
  // was answered while all four sign-ups were still pending.
  for (auto& sign_up : sign_ups) EXPECT_FALSE(sign_up->wait(0ms)) << "answered before its hash";

  gate_.open();
  for (auto& sign_up : sign_ups) {
    const auto got = sign_up->wait();
    ASSERT_TRUE(got && got->ok());
    EXPECT_EQ(got->value().status, 303);
  }
}

// Past the threads and their queue, an attempt is refused at once with a message.
TEST_F(ServiceTest, AFullQueueOfPasswordWorkIsAnsweredBusy) {
  // The service is built again because the thread and queue numbers are read in start(). No
  // sign-up has happened yet, so the gate's count is still zero.
  service_.reset();
  password_work_.threads = 1;
  password_work_.queue = 1;
  start();
  gate_.close();
  // One hashes (held), one waits in the queue, one finds it full; which of the last two
  // connections the service reads first is its own affair.
  std::vector<std::unique_ptr<Catch<net::NetResult<net::HttpResponse>>>> sign_ups;
  const auto post = [&](const std::string& login) {
    sign_ups.push_back(std::make_unique<Catch<net::NetResult<net::HttpResponse>>>());
    http_->request({"POST",
                    service_->origin() + "/login",
                    {{"Content-Type", "application/x-www-form-urlencoded"}},
                    "callback=" + std::string(kCallbackEscaped) +
                        "&state=s1&action=create&login=" + login + "&password=secret1",
                    20s},
                   sign_ups.back()->callback());
  };
  post("first");
  // The first job must be on the only thread before the others are sent. Otherwise it could still
  // be in the queue, and more than one of the others might be refused.
  ASSERT_TRUE(gate_.arrived(1));
  post("second");
  post("third");
  std::optional<net::HttpResponse> busy;
  std::size_t busy_index = 0;
  ASSERT_TRUE(testbed::wait_for([&] {
    // Begins at the second request, since the first is held at the gate. The search stops at the
    // first answer found, whose value is moved out.
    for (std::size_t i = 1; i < sign_ups.size() && !busy; ++i) {
      if (auto got = sign_ups[i]->wait(0ms); got && got->ok()) {
        busy = std::move(got->value());
        busy_index = i;
      }
    }
    return busy.has_value();
  }));
  EXPECT_EQ(busy->status, 503);
  EXPECT_NE(busy->body.find("The service is busy: try again in a moment"), std::string::npos);
  EXPECT_EQ(retry_after(*busy), 1);

  gate_.open();
  for (std::size_t i = 0; i < sign_ups.size(); ++i) {
    // This answer was already taken above. The other two, the held job and the queued one, must
    // still succeed once the gate opens.
    if (i == busy_index) continue;
    const auto got = sign_ups[i]->wait();
    ASSERT_TRUE(got && got->ok()) << i;
    EXPECT_EQ(got->value().status, 303) << i;
  }
}

// The name is reserved in any letter case and with blanks around it: "+" and "%20" decode to a
// space and "%09" to a tab. Signing in is refused as well as creating, so the form offers no way
// into the development account.
TEST_F(ServiceTest, TheDevelopmentLoginIsReservedForTheDevelopmentSignIn) {
  for (const std::string fields :
       {"action=create&login=dev&password=secret1", "action=create&login=DeV&password=secret1",
        "action=signin&login=dev&password=secret1", "action=create&login=dev+&password=secret1",
        "action=create&login=+dev&password=secret1",
        "action=create&login=%09DEV%20&password=secret1",
        "action=signin&login=dev+&password=secret1"}) {
    auto r = post_form("callback=" + std::string(kCallbackEscaped) + "&state=s1&" + fields);
    EXPECT_EQ(r.status, 403) << fields;
    EXPECT_NE(r.body.find("This login is reserved"), std::string::npos) << fields;
  }
  auto dev = send("POST", "/auth/google", R"({"credential":"dev-secret"})",
                  {{"Content-Type", "application/json"}});
  ASSERT_EQ(dev.status, 200);
  EXPECT_EQ(json::parse(dev.body).at("user").at("login").as_string(), "dev");
}

// 0xFF occurs nowhere in UTF-8, C0 AF is a two-byte form of a one-byte character, ED A0 80 encodes
// U+D800, and E2 82 lacks its third byte. JSON text has to be valid UTF-8, so such a name could
// not be answered properly by /me.
TEST_F(ServiceTest, SignUpRefusesTextThatIsNotUtf8AndMeAnswersWhatItTook) {
  struct Case {
    const char* fields;
    const char* message;
  } cases[] = {
      {"login=ann%FF&nickname=Ann", "Login must be valid UTF-8 text"},
      {"login=%C0%AFann&nickname=Ann", "Login must be valid UTF-8 text"},     // overlong "/"
      {"login=ann%ED%A0%80&nickname=Ann", "Login must be valid UTF-8 text"},  // a surrogate
      {"login=ann&nickname=An%E2%82", "Nickname must be valid UTF-8 text"},   // cut short
  };
  for (const auto& c : cases) {
    auto r = post_form("callback=" + std::string(kCallbackEscaped) +
                       "&state=s1&action=create&password=secret1&" + c.fields);
    EXPECT_EQ(r.status, 400) << c.fields;
    EXPECT_NE(r.body.find(c.message), std::string::npos) << c.fields;
  }
  const auto token = sign_in("create", "%C3%A9l%C3%A9onore", "secret1");
  auto r = me(token);
  ASSERT_EQ(r.status, 200);
  // A hex escape takes in every hex digit that follows. This literal works because "l" and "o" are
  // not hex digits; a letter from a to f there would need the string split.
  EXPECT_EQ(json::parse(r.body).at("user").at("login").as_string(), "\xC3\xA9l\xC3\xA9onore");
}

TEST_F(ServiceTest, TokensExpireAfterThirtyDaysUnusedAndSignedOutOnesAtOnce) {
  const auto token = sign_in("create", "ann", "secret1");
  // Each use keeps the token for another thirty days.
  clock_.advance(29 * kDay);
  EXPECT_EQ(me(token).status, 200);
  // 58 days after the sign-in, so a token that ran thirty days from its issue would be gone by
  // now. That it works shows that the use on day 29 renewed it.
  clock_.advance(29 * kDay);
  EXPECT_EQ(me(token).status, 200);
  // Counted from the last use, one second past the limit.
  clock_.advance(30 * kDay + 1s);
  EXPECT_EQ(me(token).status, 401);
  clock_.set_wall_ms(kNow);  // an expired token stays forgotten when the clock goes back
  EXPECT_EQ(me(token).status, 401);

  const auto other = sign_in("signin", "ann", "secret1");
  EXPECT_EQ(me(other).status, 200);
  EXPECT_EQ(send("POST", "/api/logout", {}, {{"Authorization", "Bearer " + other}}).status, 204);
  EXPECT_EQ(me(other).status, 401);
}

TEST_F(ServiceTest, TheDatabaseAndItsFolderAreThisUsersAlone) {
  sign_in("create", "ann", "secret1");
  const auto db = dir_ / "service.sqlite3";
  // temp_dir() made this folder with default permissions, so the service must have narrowed it
  // itself. The loop below asks the same of every file in it, not just the database.
  EXPECT_EQ(file_mode(dir_), 0700u);
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    EXPECT_EQ(file_mode(entry.path()), 0600u) << entry.path();
  }

  // A database left readable by an earlier run is narrowed at start.
  service_.reset();
  // Widened while no service runs, so the narrow modes found afterwards can only come from the new
  // start.
  std::filesystem::permissions(dir_, std::filesystem::perms(0755));
  std::filesystem::permissions(db, std::filesystem::perms(0644));
  start();
  EXPECT_EQ(file_mode(dir_), 0700u);
  EXPECT_EQ(file_mode(db), 0600u);
}

}  // namespace
}  // namespace ht::service

// Walks through the refusals first, while nothing is stored, and then stores two states for one
// account and one for another, to show that the later state replaces the earlier and that accounts
// do not mix.
TEST_F(ServiceTest, RiskStateCopyNeedsATokenKeepsItsShapeAndOnlyTheLatestPerAccount) {
  const auto ann = sign_in("create", "ann", "secret1");
  const auto bob = sign_in("create", "bob", "secret2");
  const net::HttpHeaders as_ann{{"Authorization", "Bearer " + ann},
                                {"Content-Type", "application/json"}};
  const net::HttpHeaders as_bob{{"Authorization", "Bearer " + bob},
                                {"Content-Type", "application/json"}};

  for (const auto& headers :
       {net::HttpHeaders{}, net::HttpHeaders{{"Authorization", "Bearer nope"}}}) {
    EXPECT_EQ(send("POST", "/trade-guard/risk-state", R"({"enabled":true})", headers).status, 401);
    EXPECT_EQ(send("GET", "/api/trade-guard/risk-state", {}, headers).status, 401);
  }

  const std::pair<std::string, std::string> refused[] = {
      {"[1]", "body must be a JSON object"},
      {"{oops", "body must be a JSON object"},
      {R"({"dailyLossLimitUsd":5})", "enabled must be true or false"},
      {R"({"enabled":"1"})", "enabled must be true or false"},
      {R"({"enabled":true,"lockedUntilMs":"soon"})", "lockedUntilMs must be a number or null"},
      {R"({"enabled":true,"maxPositionUsd":"all"})", "maxPositionUsd must be a number or null"},
  };
  for (const auto& [body, message] : refused) {
    const auto r = send("POST", "/trade-guard/risk-state", body, as_ann);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(json::parse(r.body).at("error").as_string(), message) << body;
  }
  // A null answer means that nothing is stored, so none of the refused bodies was kept, not even
  // those whose "enabled" was valid.
  EXPECT_EQ(json::parse(send("GET", "/trade-guard/risk-state", {}, as_ann).body), json::value());

  ASSERT_EQ(send("POST", "/api/trade-guard/risk-state",
                 R"({"enabled":true,"dailyLossLimitUsd":100,"realizedLossTodayUsd":12.5,)"
                 R"("lockedUntilMs":null,"tiltLockedUntilMs":null,"autoBeAtR":1,)"
                 R"("autoTrailStepR":0.5,"extra":"dropped"})",
                 as_ann)
                .status,
            204);
  // Leaves out autoBeAtR and autoTrailStepR, which the state before it had set to 1 and 0.5. They
  // come back as null below, so a new state replaces the old one whole and is not merged into it.
  ASSERT_EQ(send("POST", "/trade-guard/risk-state",
                 R"({"enabled":false,"maxPositionUsd":2500,"dailyLossLimitUsd":200,)"
                 R"("realizedLossTodayUsd":40})",
                 as_ann)
                .status,
            204);
  ASSERT_EQ(send("POST", "/trade-guard/risk-state", R"({"enabled":true})", as_bob).status, 204);

  // Every known field is answered, with null for those not sent, so a reader need not check which
  // are present. Bob's state was stored after this one and must not show here.
  EXPECT_EQ(json::parse(send("GET", "/trade-guard/risk-state", {}, as_ann).body),
            json::parse(R"({"enabled":false,"maxPositionUsd":2500,"dailyLossLimitUsd":200,)"
                        R"("realizedLossTodayUsd":40,)"
                        R"("lockedUntilMs":null,"tiltLockedUntilMs":null,"autoBeAtR":null,)"
                        R"("autoTrailStepR":null})"));
  EXPECT_EQ(json::parse(send("GET", "/trade-guard/risk-state", {}, as_bob).body).at("enabled"),
            json::value(true));
}

}  // namespace
}  // namespace ht::service
