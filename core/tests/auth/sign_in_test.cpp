// The browser sign-in and the session against our own service on loopback. The test plays the
// trader's browser: the sign-in page the terminal opened, a new account created on it and the
// page's redirect to the terminal's callback. Tokens go to a real Secret Service where the test
// command provides one (a private D-Bus session); the time limit is met by moving a manual clock.

#include "auth/sign_in.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>

#include "../net/another_user.h"
#include "../net/refused_port.h"
#include "app/runtime.h"
#include "auth/callback.h"
#include "auth/secret_store.h"
#include "memory_store.h"
#include "net/clock.h"
#include "net/http_client.h"
#include "service/service.h"
#include "testbed/wait.h"
#include "wire/json_write.h"

namespace ht::auth::sign_in_test {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testbed::Catch;

// The real Secret Service under a service name of this run only, so that a developer's own
// session is never touched by the tests.
class RunKeyring final : public SecretStore {
 public:
  RunKeyring() : service_("halvern-terminal-test-" + std::to_string(std::random_device{}())) {}
  ~RunKeyring() override { (void)inner_->remove(service_, kSessionUser); }

  Result<std::optional<std::string>> read(std::string_view, std::string_view user) override {
    return inner_->read(service_, user);
  }
  Status write(std::string_view, std::string_view user, std::string_view secret) override {
    return inner_->write(service_, user, secret);
  }
  Status remove(std::string_view, std::string_view user) override {
    return inner_->remove(service_, user);
  }

 private:
  std::string service_;
  std::unique_ptr<SecretStore> inner_ = make_libsecret_store();
};

bool have_keyring() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }

// What the sign-in announced, as the windows receive it.
class Announcements {
 public:
  AuthAnnouncer announcer() {
    return [this](const AuthChangedEvent& event) {
      std::lock_guard lock(mutex_);
      events_.push_back(json::to_json(event));
      changed_.notify_all();
    };
  }
  // The n-th announcement (from 0), once it came.
  std::optional<std::string> at(std::size_t n, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return events_.size() > n; })) return {};
    return events_[n];
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return events_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// The URLs the sign-in handed to the browser.
class Opened {
 public:
  BrowserOpener opener() {
    return [this](const std::string& url) -> Status {
      std::lock_guard lock(mutex_);
      urls_.push_back(url);
      return ok_status();
    };
  }
  std::optional<std::string> at(std::size_t n) {
    if (!testbed::wait_for([&] { return count() > n; })) return {};
    std::lock_guard lock(mutex_);
    return urls_[n];
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return urls_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> urls_;
};

// A parameter of the sign-in URL's query.
std::string param(const std::string& url, std::string_view name) {
  return query_parameter("GET " + url + " HTTP/1.1", name).value_or("");
}

std::uint16_t callback_port(const std::string& sign_in_url) {
  const auto callback = param(sign_in_url, "callback");
  const auto colon = callback.rfind(':');
  return static_cast<std::uint16_t>(std::stoi(callback.substr(colon + 1)));
}

bool refuses_connections(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool refused = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
                       errno == ECONNREFUSED;
  ::close(fd);
  return refused;
}

asio::awaitable<void> ask_session(SignIn& sign_in, net::HttpClient http,
                                  std::function<void(Result<std::optional<Session>>)> done) {
  done(co_await sign_in.session(std::move(http)));
}

class SignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("ht-sign-in-test-" + std::to_string(std::random_device{}()));
    service::ServiceOptions options;
    options.data_dir = dir_;
    options.dev_credential = "dev-secret";
    service_ = std::make_unique<service::Service>(runtime_.context(), clock_, options);
    ASSERT_TRUE(service_->start().ok());
    auto http = net::HttpClient::make(runtime_.context());
    ASSERT_TRUE(http.ok());
    http_.emplace(std::move(*http));
  }

  void TearDown() override {
    sign_in_.reset();
    service_.reset();
    runtime_.shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  SignInSettings settings() {
    SignInSettings s;
    s.api_origin = service_->origin();
    s.site_origin = service_->origin();
    return s;
  }

  // The sign-in under test on the memory keyring, or on the real one after use_keyring().
  SignIn& sign_in(SignInSettings s) {
    sign_in_ = std::make_unique<SignIn>(store(), clock_, std::move(s));
    return *sign_in_;
  }
  SignIn& sign_in() { return sign_in(settings()); }

  void use_keyring() { keyring_ = std::make_unique<RunKeyring>(); }
  SecretStore& store() { return keyring_ ? static_cast<SecretStore&>(*keyring_) : memory_; }
  std::optional<std::string> stored_token() {
    auto read = store().read(kKeyringService, kSessionUser);
    EXPECT_TRUE(read.ok()) << read.error();
    return read ? *read : std::nullopt;
  }

  void login() {
    sign_in_->start(runtime_.context(), shared_http(), opened_.opener(), announced_.announcer());
  }
  // The runtime's client, which the sign-in shares with the candle calls.
  net::HttpClient shared_http() { return *runtime_.http(); }

  Result<std::optional<Session>> session() {
    Catch<Result<std::optional<Session>>> got;
    asio::co_spawn(runtime_.context(), ask_session(*sign_in_, shared_http(), got.callback()),
                   asio::detached);
    auto answer = got.wait();
    if (!answer) return fail("get_session did not answer");
    return std::move(*answer);
  }

  net::HttpResponse send(net::HttpRequest request) {
    Catch<net::NetResult<net::HttpResponse>> reply;
    request.timeout = 5s;
    http_->request(std::move(request), reply.callback());
    auto got = reply.wait();
    if (!got || !got->ok()) {
      ADD_FAILURE() << "no answer: " << (got ? got->error() : "time-out");
      return {};
    }
    return std::move(got->value());
  }
  net::HttpResponse get(const std::string& url) { return send({"GET", url}); }

  // The browser's part: the sign-in page, a new account and the redirect to the callback.
  net::HttpResponse browse(const std::string& url, const std::string& login) {
    const auto page = get(url);
    EXPECT_EQ(page.status, 200) << page.body;
    const auto form = "action=create&login=" + login + "&password=secret-1&nickname=Ann&callback=" +
                      escape_redirect_url(param(url, "callback")) + "&state=" + param(url, "state");
    const auto posted = send({"POST",
                              service_->origin() + "/login",
                              {{"Content-Type", "application/x-www-form-urlencoded"}},
                              form});
    const auto location = posted.header("Location");
    if (posted.status != 303 || !location) {
      ADD_FAILURE() << "the sign-in page did not redirect: " << posted.status << " " << posted.body;
      return {};
    }
    return get(std::string(*location));
  }

  // The browser's first step: the start page the terminal opened it at, which redirects to the
  // sign-in page; that page's URL.
  std::optional<std::string> page_of(Opened& opened, std::size_t n) {
    const auto start = opened.at(n);
    if (!start) return {};
    const auto redirect = get(*start);
    const auto location = redirect.header("Location");
    if (redirect.status != 302 || !location) {
      ADD_FAILURE() << "the start page did not redirect: " << redirect.status;
      return {};
    }
    return std::string(*location);
  }

  std::string callback(const std::string& url, const std::string& query) {
    return "http://127.0.0.1:" + std::to_string(callback_port(url)) + "/callback?" + query;
  }

  Runtime runtime_{2};
  ManualClock clock_{1'700'000'000'000};
  std::filesystem::path dir_;
  std::unique_ptr<service::Service> service_;
  std::optional<net::HttpClient> http_;
  test_support::MemoryStore memory_;
  std::unique_ptr<RunKeyring> keyring_;
  std::unique_ptr<SignIn> sign_in_;
  Opened opened_;
  Announcements announced_;
};

TEST_F(SignInTest, BrowserSignInKeepsTheTokenInTheKeyringAndAnnouncesOnce) {
  if (!have_keyring()) GTEST_SKIP() << "no D-Bus session: run inside the test command's keyring";
  use_keyring();
  sign_in();
  login();
  const auto url = page_of(opened_, 0);
  ASSERT_TRUE(url);

  const auto back = browse(*url, "ann");
  EXPECT_EQ(back.status, 200);
  EXPECT_EQ(back.header("Content-Length").value_or(""), "369");
  EXPECT_EQ(back.body.size(), 369u);

  const auto event = announced_.at(0);
  ASSERT_TRUE(event);
  const auto parsed = boost::json::parse(*event).as_object();
  EXPECT_EQ(parsed.at("ok"), true);
  const auto& announced = parsed.at("session").as_object();
  const std::string token(announced.at("token").as_string());
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(announced.at("user").at("nickname"), "Ann");
  EXPECT_EQ(stored_token(), token);
  EXPECT_TRUE(refuses_connections(callback_port(*url)));
  EXPECT_EQ(announced_.count(), 1u);

  // A later start confirms the stored token with "/me".
  auto again = session();
  ASSERT_TRUE(again.ok()) << again.error();
  ASSERT_TRUE(again->has_value());
  EXPECT_EQ((*again)->token, token);
  EXPECT_EQ((*again)->user.at("nickname"), "Ann");
}

// The browser is opened at the listener's start page, so that neither the callback's state nor
// the sign-in page's address stands on its command line; the page is handed out once.
TEST_F(SignInTest, TheBrowserOpensAOneShotStartPageAndTheNoticeNamesTheAccount) {
  sign_in();
  login();
  const auto start = opened_.at(0);
  ASSERT_TRUE(start);
  ASSERT_TRUE(start->starts_with("http://127.0.0.1:") && start->ends_with("/start")) << *start;
  const auto redirect = get(*start);
  EXPECT_EQ(redirect.status, 302);
  EXPECT_EQ(redirect.header("Cache-Control").value_or(""), "no-store");
  const std::string page(redirect.header("Location").value_or(""));
  EXPECT_TRUE(page.starts_with(service_->origin() + "/login?desktop=1&callback=http%3A%2F%2F" +
                               "127.0.0.1%3A" + start->substr(17, start->size() - 17 - 6) +
                               "%2Fcallback&state="))
      << page;
  EXPECT_EQ(param(page, "state").size(), 32u);  // 128 bits

  EXPECT_EQ(browse(page, "dora").status, 200);
  const auto event = announced_.at(0);
  ASSERT_TRUE(event);
  EXPECT_EQ(boost::json::parse(*event).at("notice"), "Signed in as dora");
  EXPECT_EQ(announced_.count(), 1u);
}

// Whoever asked for the start page first, a second request means another program may hold the
// state: the sign-in ends instead of waiting for a callback it can no longer trust.
TEST_F(SignInTest, AStartPageAskedForTwiceEndsTheSignIn) {
  sign_in();
  login();
  const auto page = page_of(opened_, 0);
  ASSERT_TRUE(page);
  EXPECT_EQ(get(*opened_.at(0)).status, 400);
  EXPECT_EQ(announced_.at(0),
            R"({"ok":false,"error":"the sign-in page was asked for twice, so another program )"
            "may have seen it \u2014 try signing in again\"}");
  EXPECT_TRUE(testbed::wait_for([&] { return refuses_connections(callback_port(*page)); }));
  EXPECT_FALSE(memory_.get(kSessionUser).has_value());
}

// Without a keyring that keeps the token the session lasts for this run, and says so: market
// data and charts stay usable (trading stays behind the lock's gate).
TEST_F(SignInTest, AKeyringThatCannotKeepTheTokenLeavesASessionForThisRun) {
  sign_in();
  memory_.fail_writes = true;
  memory_.fail_reads = true;
  login();
  const auto page = page_of(opened_, 0);
  ASSERT_TRUE(page);
  EXPECT_EQ(browse(*page, "carl").status, 200);
  const auto event = announced_.at(0);
  ASSERT_TRUE(event);
  const auto parsed = boost::json::parse(*event);
  ASSERT_EQ(parsed.at("ok"), true) << *event;
  EXPECT_EQ(
      parsed.at("notice"),
      "Signed in as carl for this run only: system keyring unavailable: collection is locked");
  const std::string token(parsed.at("session").at("token").as_string());

  auto again = session();
  ASSERT_TRUE(again.ok()) << again.error();
  ASSERT_TRUE(again->has_value());
  EXPECT_EQ((*again)->token, token);

  sign_in_->sign_out(shared_http());
  auto none = session();
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(none->has_value());
}

// Another user who reads the start address from the browser's command line and fetches it first
// gets nothing: the start page and the callback answer only the terminal's own user, and the
// browser still signs in after.
TEST_F(SignInTest, AnotherUserOfThisComputerGets403AndTheSignInGoesOn) {
  sign_in();
  login();
  const auto start = opened_.at(0);
  ASSERT_TRUE(start);
  const auto port = static_cast<std::uint16_t>(std::stoi(start->substr(17, start->size() - 23)));
  const std::string request =
      "GET /start HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  const auto status = ht::test_support::status_from_another_user(port, request);
  if (status == ht::test_support::kCannotChangeUser) {
    GTEST_SKIP() << "this test must run as root to connect as another user (uid 65534)";
  }
  EXPECT_EQ(status, "HTTP/1.1 403 Forbidden");

  const auto page = page_of(opened_, 0);
  ASSERT_TRUE(page);
  const auto callback_request = "GET /callback?token=forged&state=" + param(*page, "state") +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  EXPECT_EQ(ht::test_support::status_from_another_user(port, callback_request),
            "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(announced_.count(), 0u);

  EXPECT_EQ(browse(*page, "erin").status, 200);
  const auto event = announced_.at(0);
  ASSERT_TRUE(event);
  EXPECT_EQ(boost::json::parse(*event).at("notice"), "Signed in as erin");
}

TEST_F(SignInTest, ForeignRequestsGet400AndTheWaitGoesOn) {
  sign_in();
  login();
  const auto url = page_of(opened_, 0);
  ASSERT_TRUE(url);
  const auto state = param(*url, "state");
  const std::string foreign[] = {
      callback(*url, "token=forged&state=0123456789abcdef0123456789abcdef"),
      callback(*url, "token=forged"),
      "http://127.0.0.1:" + std::to_string(callback_port(*url)) + "/other?token=x&state=" + state,
      "http://127.0.0.1:" + std::to_string(callback_port(*url)) + "/favicon.ico",
  };
  for (const auto& target : foreign) EXPECT_EQ(get(target).status, 400) << target;
  EXPECT_EQ(announced_.count(), 0u);

  EXPECT_EQ(browse(*url, "bob").status, 200);
  const auto event = announced_.at(0);
  ASSERT_TRUE(event);
  EXPECT_TRUE(event->starts_with(R"({"ok":true,"session":{"token":")")) << *event;
  EXPECT_TRUE(memory_.get(kSessionUser).has_value());
}

TEST_F(SignInTest, CallbackOutcomesThatAreNoSession) {
  struct Case {
    const char* query;  // before "&state=…"
    int browser_status;
    std::string announced;
  };
  const Case cases[] = {
      // The first token counts; the service does not know it.
      {"x=1&token=abc&token=def", 200,
       R"({"ok":false,"error":"the server rejected the token (GET /me -> 401) )"
       "\u2014 try signing in again\"}"},
      {"token=", 400, R"({"ok":false,"error":"sign-in was not completed"})"},
      {"tokens=abc", 400, R"({"ok":false,"error":"sign-in was not completed"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Announcements announced;
    Opened opened;
    SignIn& s = sign_in();
    s.start(runtime_.context(), shared_http(), opened.opener(), announced.announcer());
    const auto url = page_of(opened, 0);
    ASSERT_TRUE(url);
    const auto back = get(callback(*url, std::string(c.query) + "&state=" + param(*url, "state")));
    EXPECT_EQ(back.status, c.browser_status);
    EXPECT_EQ(announced.at(0), c.announced);
    EXPECT_FALSE(memory_.get(kSessionUser).has_value());
    EXPECT_TRUE(refuses_connections(callback_port(*url)));
  }
}

TEST_F(SignInTest, NoCallbackWithinThreeHundredSecondsTimesOutAndClosesThePort) {
  sign_in();
  login();
  const auto url = page_of(opened_, 0);
  ASSERT_TRUE(url);
  clock_.advance(299s);
  // Still listening a second before the limit.
  EXPECT_EQ(get(callback(*url, "token=x")).status, 400);
  clock_.advance(1s);
  EXPECT_EQ(announced_.at(0), R"({"ok":false,"error":"sign-in timed out"})");
  EXPECT_TRUE(refuses_connections(callback_port(*url)));
  EXPECT_EQ(announced_.count(), 1u);
}

TEST_F(SignInTest, SignOutAndANewSignInCancelAWaitingOne) {
  sign_in();
  login();
  const auto first = page_of(opened_, 0);
  ASSERT_TRUE(first);
  sign_in_->sign_out(shared_http());
  EXPECT_TRUE(testbed::wait_for([&] { return refuses_connections(callback_port(*first)); }));

  login();
  const auto second = page_of(opened_, 1);
  ASSERT_TRUE(second);
  login();
  const auto third = page_of(opened_, 2);
  ASSERT_TRUE(third);
  EXPECT_TRUE(testbed::wait_for([&] { return refuses_connections(callback_port(*second)); }));

  EXPECT_EQ(browse(*third, "cid").status, 200);
  const auto event = announced_.at(0);
  ASSERT_TRUE(event);
  EXPECT_TRUE(event->starts_with(R"({"ok":true,)")) << *event;
  // Neither the signed-out nor the replaced sign-in said anything.
  EXPECT_EQ(announced_.count(), 1u);

  sign_in_->sign_out(shared_http());
  EXPECT_FALSE(memory_.get(kSessionUser).has_value());
}

// A token the terminal forgets must not stay usable elsewhere: signing out revokes it at the
// service, and a service that cannot be reached holds up nothing.
TEST_F(SignInTest, SignOutRevokesTheTokenAtTheServiceAndNeverWaitsForIt) {
  auto s = settings();
  s.dev_credential = "dev-secret";
  sign_in(std::move(s));
  auto got = session();
  ASSERT_TRUE(got.ok() && got->has_value()) << (got.ok() ? "no session" : got.error());
  const std::string token = (*got)->token;
  const auto me = [&] {
    return send({"GET", service_->origin() + "/me", {{"Authorization", "Bearer " + token}}}).status;
  };
  ASSERT_EQ(me(), 200);

  sign_in_->sign_out(shared_http());
  EXPECT_FALSE(memory_.get(kSessionUser).has_value());
  EXPECT_TRUE(testbed::wait_for([&] { return me() == 401; }));

  // Nothing listens where the service should be: the token is forgotten here all the same.
  const ht::test_support::RefusingPort nobody;
  auto gone = settings();
  gone.api_origin = "http://127.0.0.1:" + std::to_string(nobody.port());
  sign_in(std::move(gone));
  ASSERT_TRUE(memory_.write(kKeyringService, kSessionUser, "kept-token").ok());
  sign_in_->sign_out(shared_http());
  EXPECT_FALSE(memory_.get(kSessionUser).has_value());
}

TEST_F(SignInTest, UnusableApiOriginFailsTheSignInBeforeTheBrowserOpens) {
  auto s = settings();
  s.api_origin = checked_api_origin("http://service.example");
  sign_in(std::move(s));
  login();
  EXPECT_EQ(announced_.at(0),
            R"({"ok":false,"error":"HALVERN_API_ORIGIN `http://service.example`: plain http is )"
            R"(allowed only on a loopback host"})");
  EXPECT_EQ(opened_.count(), 0u);
}

TEST_F(SignInTest, BrowserThatCannotOpenEndsTheSignIn) {
  sign_in();
  sign_in_->start(
      runtime_.context(), shared_http(),
      [](const std::string&) -> Status { return fail("no browser here"); }, announced_.announcer());
  EXPECT_EQ(announced_.at(0),
            R"({"ok":false,"error":"could not open the browser: no browser here"})");
}

TEST_F(SignInTest, StoredTokenThatMeRejectsIsDeletedAndGivesNoSession) {
  if (!have_keyring()) GTEST_SKIP() << "no D-Bus session: run inside the test command's keyring";
  use_keyring();
  sign_in();
  ASSERT_TRUE(store().write(kKeyringService, kSessionUser, "not-a-token").ok());
  auto got = session();
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_FALSE(got->has_value());
  EXPECT_EQ(stored_token(), std::nullopt);
}

TEST_F(SignInTest, UnreachableServiceAnswersTheTransportErrorAndKeepsTheToken) {
  if (!have_keyring()) GTEST_SKIP() << "no D-Bus session: run inside the test command's keyring";
  use_keyring();
  const ht::test_support::RefusingPort nobody;
  auto s = settings();
  s.api_origin = "http://127.0.0.1:" + std::to_string(nobody.port());
  sign_in(std::move(s));
  ASSERT_TRUE(store().write(kKeyringService, kSessionUser, "kept-token").ok());
  auto got = session();
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().starts_with("network: ")) << got.error();
  EXPECT_EQ(got.error().find("kept-token"), std::string::npos);
  EXPECT_EQ(stored_token(), "kept-token");
}

TEST_F(SignInTest, DevelopmentSignInStoresItsTokenWithoutTheBrowser) {
  auto s = settings();
  s.dev_credential = "dev-secret";
  sign_in(std::move(s));
  auto got = session();
  ASSERT_TRUE(got.ok()) << got.error();
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->user.at("nickname"), "Halvern");
  EXPECT_EQ(memory_.get(kSessionUser), (*got)->token);
  EXPECT_EQ(opened_.count(), 0u);
  EXPECT_EQ(announced_.count(), 0u);

  // Once stored, the token is confirmed instead of signing in again.
  auto again = session();
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ((*again)->token, (*got)->token);

  auto wrong = settings();
  wrong.dev_credential = "guess";
  (void)memory_.remove(kKeyringService, kSessionUser);
  sign_in(std::move(wrong));
  EXPECT_EQ(session().error(), "dev autologin -> 401 Unauthorized");

  // Without a stored token and without the credential there is no session.
  sign_in();
  auto none = session();
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

TEST(ApiOrigin, PlainHttpOnlyOnLoopback) {
  struct Case {
    const char* given;
    std::optional<std::string> origin;
  };
  const Case cases[] = {
      {"https://halvern.io/api", "https://halvern.io/api"},
      {"https://api.halvern.io/", "https://api.halvern.io"},
      {"http://127.0.0.1:7100", "http://127.0.0.1:7100"},
      {"http://localhost:7100/", "http://localhost:7100"},
      {"http://[::1]:7100", "http://[::1]:7100"},
      {"http://10.0.0.5:7100", std::nullopt},
      {"http://127.0.0.1.example.com", std::nullopt},
      {"ftp://127.0.0.1", std::nullopt},
      {"https://user:pw@halvern.io", std::nullopt},
      {"https://halvern.io/api?x=1", std::nullopt},
      {"halvern.io", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto checked = checked_api_origin(c.given);
    EXPECT_EQ(checked.ok() ? std::optional<std::string>(*checked) : std::nullopt, c.origin)
        << c.given;
  }
}

}  // namespace
}  // namespace ht::auth::sign_in_test
