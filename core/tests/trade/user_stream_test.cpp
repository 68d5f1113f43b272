// The account stream's task against the Binance stand-in on loopback (and, where the exact
// requests matter, a recording peer), on the manual clock: the listen key, the link states and
// their texts, the 3-second retry, the reconcile tick, the keep-alive, the stop signal, and a fill
// missed while the stream was down.

#include "trade/user_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>

#include "../exchange/binance_fixture.h"
#include "app/app_handle.h"
#include "exchange/binance/orders.h"
#include "net/await.h"
#include "net/coroutine_warnings.h"
#include "trade/account_records.h"
#include "trade/trade_state.h"
#include "trade_files.h"

namespace ht::user_stream_test {
namespace {

using namespace binance_test;

// An application without windows that keeps the events of the account stream, in order.
class StreamEvents final : public AppHandle {
 public:
  StreamEvents() {
    for (const char* name : {"exchangeLink", "balanceUpdate", "orderUpdate", "positionUpdate",
                             "openOrdersSnapshot", "algoOrdersUpdate", "criticalAlert"}) {
      events().listen(name, [this, name](const std::string& payload) {
        std::lock_guard lock(mutex_);
        seen_.push_back({name, payload});
      });
    }
  }
  std::optional<std::filesystem::path> app_data_dir() const override { return std::nullopt; }
  ManagedStates& states() override { return states_; }

  std::vector<std::string> payloads(const std::string& name) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [n, p] : seen_) {
      if (n == name) out.push_back(p);
    }
    return out;
  }
  std::vector<std::pair<std::string, std::string>> all() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // Waits until `count` events of that name have come.
  bool wait_for(const std::string& name, std::size_t count) {
    return testbed::wait_for([&] { return payloads(name).size() >= count; });
  }

 private:
  ManagedStates states_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> seen_;
};

// Standard error sent to a file for the life of the object, so a test can wait for the task's
// lines and check that no secret is among them.
class StderrFile {
 public:
  explicit StderrFile(std::filesystem::path path) : path_(std::move(path)) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrFile() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
  }
  StderrFile(const StderrFile&) = delete;
  StderrFile& operator=(const StderrFile&) = delete;

  std::string text() const { return test_support::read_text(path_); }
  std::size_t count(std::string_view line) const {
    const std::string all = text();
    std::size_t n = 0;
    for (auto at = all.find(line); at != std::string::npos; at = all.find(line, at + 1)) ++n;
    return n;
  }
  bool wait_for(std::string_view line, std::size_t n) const {
    return testbed::wait_for([&] { return count(line) >= n; });
  }

 private:
  std::filesystem::path path_;
  int saved_ = -1;
};

class UserStream : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    trade_ = load_trade_state(dir_.path() / "risk_state.json", http_, clock_);
    auto table = EndpointTable::defaults();
    ASSERT_TRUE(table.apply_overrides(testbed_.endpoints_json()).ok());
    trade_->stream_origins = user_stream_origins(table);
    trade_->venue_timeout = 5s;
    app_.set_runtime(&runtime_);
    ASSERT_TRUE(app_.states().manage(trade_));
    // The link map is the process's: every test starts from a stream that is not connected.
    exchange_link_map().store({"binance", "disconnected", false, "API keys removed"});
  }

  // Every task ends before the application it reports to goes away: each holds the trade state,
  // so the count of its owners falls back to the test's and the application's.
  void TearDown() override {
    if (auto signal = trade_->user_stream_stop.copy()) signal->send(true);
    for (auto& signal : signals_) signal->send(true);
    EXPECT_TRUE(testbed::wait_for([&] { return trade_.use_count() == 2; }));
  }

  struct Task {
    std::shared_ptr<StopSignal> stop;
    std::shared_ptr<testbed::Catch<bool>> ended;
  };

  // The stream task on its own, with keys for `rest_base` and a stop signal of the test's.
  Task spawn(const std::string& rest_base) {
    Task task{std::make_shared<StopSignal>(), std::make_shared<testbed::Catch<bool>>()};
    signals_.push_back(task.stop);
    auto credentials = this->credentials();
    credentials.rest_base = rest_base;
    UserStreamInputs in{trade_,
                        venue(),
                        credentials,
                        "BTCUSDT",
                        trade_->stream_origins,
                        *net::WsClient::make(runtime_.context()),
                        task.stop};
    boost::asio::co_spawn(
        boost::asio::make_strand(runtime_.context()), user_stream_task(app_, std::move(in)),
        [done = task.ended->callback()](const std::exception_ptr&) { done(true); });
    return task;
  }

  test_support::TempDir dir_;
  StreamEvents app_;
  std::shared_ptr<TradeState> trade_;
  std::vector<std::shared_ptr<StopSignal>> signals_;
};

// A refused API key answers without a listen key: one "failed" link, then a new attempt every
// 3 s with its line and no further event, until a stop during the wait ends the task.
TEST_F(UserStream, ListenKeyWithoutKeyFailsOnceThenRetriesEveryThreeSeconds) {
  RecordingPeer peer(runtime_.context(), kSecret);
  peer.answer("POST", "/fapi/v1/listenKey",
              R"({"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."})", 401);
  const auto posts = [&] {
    const auto seen = peer.seen();
    return std::count_if(seen.begin(), seen.end(), [](const RecordingPeer::Seen& s) {
      return s.method == "POST" && s.path == "/fapi/v1/listenKey" && s.api_key == kKey &&
             s.query.empty();
    });
  };
  const std::string retry = "[user_stream] no listenKey in response, retrying in 3s\n";
  StderrFile err(dir_.path() / "stderr.txt");
  auto task = spawn(peer.origin());
  for (std::size_t attempt = 1; attempt <= 4; ++attempt) {
    ASSERT_TRUE(err.wait_for(retry, attempt)) << err.text();
    EXPECT_EQ(posts(), static_cast<long>(attempt));
    if (attempt < 4) clock_.advance(3s);
  }
  task.stop->send(true);  // the task is in its wait
  ASSERT_TRUE(task.ended->wait());
  EXPECT_EQ(posts(), 4);
  EXPECT_EQ(err.count(retry), 4u);
  EXPECT_EQ(app_.all(), (std::vector<std::pair<std::string, std::string>>{
                            {"exchangeLink", binance_link("failed", "no listenKey in response")}}));
}

// Connected, the account is re-read at once and every 7 s; the venue closes the socket: one
// "disconnected", and 3 s later a new listen key and socket. A refused keep-alive after 1800 s
// ends that connection too. Releasing the stop's sending side ends the task. No listen key ever
// reaches a line or an event.
TEST_F(UserStream, ServerCloseReconnectsWithANewKeyAndKeepAliveFailureEndsTheConnection) {
  StderrFile err(dir_.path() / "stderr.txt");
  auto task = spawn(rest_base_);
  ASSERT_TRUE(app_.wait_for("exchangeLink", 1));
  EXPECT_EQ(app_.payloads("exchangeLink")[0], binance_link("connected", ""));
  // The connect-time reconciles and the first pass, without the clock moving; then one per 7 s.
  ASSERT_TRUE(app_.wait_for("balanceUpdate", 2));
  EXPECT_EQ(app_.payloads("balanceUpdate")[0], R"({"balanceUsd":10000.0})");
  clock_.advance(7s);
  ASSERT_TRUE(app_.wait_for("balanceUpdate", 3));
  ASSERT_TRUE(testbed::wait_for([&] { return testbed_.binance().user_sockets(kKey) == 1; }));
  const auto first_key = testbed_.binance().listen_key(kKey);
  ASSERT_TRUE(first_key);

  testbed_.binance().expire_listen_keys(kKey);  // listenKeyExpired, then the close
  ASSERT_TRUE(app_.wait_for("exchangeLink", 2));
  EXPECT_EQ(app_.payloads("exchangeLink")[1],
            binance_link("disconnected", "user-stream ws closed"));
  EXPECT_FALSE(testbed_.binance().listen_key(kKey));  // no new key before the wait is over
  clock_.advance(3s);
  ASSERT_TRUE(app_.wait_for("exchangeLink", 3));
  EXPECT_EQ(app_.payloads("exchangeLink")[2], binance_link("connected", ""));
  const auto second_key = testbed_.binance().listen_key(kKey);
  ASSERT_TRUE(second_key);
  EXPECT_NE(*second_key, *first_key);
  ASSERT_TRUE(testbed::wait_for([&] { return testbed_.binance().user_sockets(kKey) == 1; }));

  script("PUT", "/fapi/v1/listenKey", 401, R"({"code":-2015,"msg":"Invalid API-key."})");
  clock_.advance(1800s);
  ASSERT_TRUE(app_.wait_for("exchangeLink", 4));
  EXPECT_EQ(app_.payloads("exchangeLink")[3],
            binance_link("disconnected", "listenKey keepalive failed: 401 Unauthorized"));
  ASSERT_TRUE(
      err.wait_for("[user_stream] listenKey keepalive failed: 401 Unauthorized, retrying "
                   "in 3s\n",
                   1));

  signals_.clear();
  task.stop.reset();  // as the key commands do when the keys are forgotten
  ASSERT_TRUE(task.ended->wait());
  const std::string lines = err.text();
  EXPECT_NE(lines.find("[user_stream] user-stream ws closed, retrying in 3s\n"), std::string::npos);
  for (const auto& key : {*first_key, *second_key}) {
    EXPECT_EQ(lines.find(key), std::string::npos);
    for (const auto& [name, payload] : app_.all()) EXPECT_EQ(payload.find(key), std::string::npos);
  }
}

// A resting limit entry fills while the stream is down: the reconnect's own reconcile places its
// stop loss, before any 7-second pass.
TEST_F(UserStream, EntryFilledWhileDisconnectedGetsItsStopAtReconnect) {
  mark("BTCUSDT", "60000");
  auto task = spawn(rest_base_);
  ASSERT_TRUE(app_.wait_for("exchangeLink", 1));
  ASSERT_TRUE(testbed::wait_for([&] { return testbed_.binance().user_sockets(kKey) == 1; }));
  OrderArgs entry{"BTCUSDT", "BUY", "LIMIT", "ht-down1", 0.01, 59900.0, std::nullopt, false, false};
  ASSERT_TRUE(run(binance_new_order(venue(), credentials(), entry))->ok());
  trade_->pending.with([](PendingMap& p) {
    p["ht-down1"] = PendingSl{"BTCUSDT", "BUY", 59500, std::nullopt, 0.1, 0.001};
  });

  testbed_.binance().close_user_sockets();
  ASSERT_TRUE(app_.wait_for("exchangeLink", 2));
  ASSERT_TRUE(testbed::wait_for([&] { return testbed_.binance().user_sockets(kKey) == 0; }));
  mark("BTCUSDT", "59900");  // the entry fills with no stream to report it
  EXPECT_EQ(resting_stop_losses("BTCUSDT"), 0);
  EXPECT_TRUE(trade_->pending.copy().contains("ht-down1"));

  clock_.advance(3s);
  ASSERT_TRUE(testbed::wait_for([&] { return resting_stop_losses("BTCUSDT") == 1; }));
  EXPECT_TRUE(trade_->pending.copy().empty());
  EXPECT_EQ(app_.payloads("exchangeLink").back(), binance_link("connected", ""));
}

// A REST base naming the test network: the socket is the test host's "/ws/<key>" (the live
// origin here leads nowhere), and every link record says test network.
TEST_F(UserStream, TestNetworkOpensTheKeyPathAndMarksEveryLink) {
  net::HttpRequest ask;
  ask.method = "POST";
  ask.url = rest_base_ + "/fapi/v1/listenKey";
  ask.headers.emplace_back("X-MBX-APIKEY", kKey);
  auto answer = run(net::fetch(http_, std::move(ask)));
  ASSERT_TRUE(answer && answer->ok());
  const std::string key(boost::json::parse((*answer)->body).at("listenKey").as_string());
  // The stand-in's key for the account, handed out by a peer whose base names the test network.
  RecordingPeer peer(runtime_.context(), kSecret);
  peer.answer("POST", "/testnet/fapi/v1/listenKey", R"({"listenKey":")" + key + R"("})");
  trade_->stream_origins.live = "ws://127.0.0.1:9";
  auto task = spawn(peer.origin() + "/testnet");
  ASSERT_TRUE(app_.wait_for("exchangeLink", 1));
  ASSERT_TRUE(testbed::wait_for([&] { return testbed_.binance().user_sockets(kKey) == 1; }));
  testbed_.binance().close_user_sockets();
  ASSERT_TRUE(app_.wait_for("exchangeLink", 2));
  EXPECT_EQ(app_.payloads("exchangeLink"),
            (std::vector<std::string>{
                R"({"venue":"binance","state":"connected","testnet":true,"detail":""})",
                R"({"venue":"binance","state":"disconnected","testnet":true,)"
                R"("detail":"user-stream ws closed"})"}));
}

// start_user_stream without keys answers the key error and leaves the running stream alone; a
// second start stops the first task, and one task with one socket stays.
TEST_F(UserStream, StartWithoutKeysFailsAndStartingTwiceLeavesOneTask) {
  auto running = std::make_shared<StopSignal>();
  trade_->user_stream_stop.with([&](auto& slot) { slot = running; });
  const auto refused = start_user_stream(app_, *trade_, "BTCUSDT");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "API keys are not set");
  EXPECT_EQ(trade_->user_stream_stop.copy(), running);
  EXPECT_FALSE(running->value());

  trade_->binance_keys.with([&](auto& keys) { keys = BinanceKeys{kKey, kSecret, rest_base_}; });
  ASSERT_TRUE(start_user_stream(app_, *trade_, "BTCUSDT").ok());
  EXPECT_TRUE(running->value());
  const auto first = trade_->user_stream_stop.copy();
  ASSERT_TRUE(first && first != running);
  ASSERT_TRUE(app_.wait_for("exchangeLink", 1));
  ASSERT_TRUE(testbed::wait_for([&] { return testbed_.binance().user_sockets(kKey) == 1; }));

  ASSERT_TRUE(start_user_stream(app_, *trade_, "ETHUSDT").ok());
  EXPECT_TRUE(first->value());
  const auto second = trade_->user_stream_stop.copy();
  ASSERT_TRUE(second && second != first);
  EXPECT_FALSE(second->value());
  // Each task holds the trade state: only the test's, the application's and one task's remain.
  EXPECT_TRUE(testbed::wait_for([&] { return trade_.use_count() == 3; }));
  EXPECT_TRUE(testbed::wait_for([&] { return testbed_.binance().user_sockets(kKey) == 1; }));
  EXPECT_TRUE(std::ranges::binary_search(watched_symbols_snapshot(), std::string("ETHUSDT")));
}

TEST(UserStreamUrl, LiveAndTestNetworkForms) {
  const UserStreamOrigins origins{"wss://live.example", "wss://test.example"};
  struct Case {
    bool testnet;
    std::string key;
    std::string url;
  };
  for (const Case& c : std::vector<Case>{
           {false, "Ab09",
            "wss://live.example/private/ws?listenKey=Ab09&events=ORDER_TRADE_UPDATE/"
            "ACCOUNT_UPDATE/ALGO_UPDATE"},
           {true, "Ab09", "wss://test.example/ws/Ab09"},
           // Whatever the venue answers names one stream: no added parameter or path.
           {false, "k&events=X",
            "wss://live.example/private/ws?listenKey=k%26events%3DX&events="
            "ORDER_TRADE_UPDATE/ACCOUNT_UPDATE/ALGO_UPDATE"},
           {true, "../k?x", "wss://test.example/ws/..%2Fk%3Fx"},
       }) {
    EXPECT_EQ(user_stream_url(origins, c.testnet, c.key), c.url);
  }
}

}  // namespace
}  // namespace ht::user_stream_test
