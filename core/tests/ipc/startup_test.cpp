/*
 * Checks how the application gets its data directory and its shared states at start-up. The base
 * states are registered first, and the setup step then adds the trading state, whose files live in
 * the data directory or, without one, in the working directory. The tests feed setup broken files
 * and a missing directory, and stop the runtime to see the trading HTTP client go with it. The
 * last test covers the helper that runs work on a thread with a chosen stack size.
 */
#include "ipc/startup.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <fstream>

#include "app/runtime.h"
#include "cursor/global_cursor_state.h"
#include "feed/feed_state.h"
#include "signals/signal_server_state.h"
#include "trade/trade_state.h"

namespace fs = std::filesystem;

namespace ht::startup_test {
namespace {

// A bare host for run_setup with a directory the test chooses, or none. It does not register the
// start-up states itself, so what a test finds after setup was put there by setup. The runtime is
// set in the constructor, before setup can ask for it.
class FakeApp final : public AppHandle {
 public:
  explicit FakeApp(std::optional<fs::path> dir) : dir_(std::move(dir)), runtime_(1) {
    set_runtime(&runtime_);
  }
  std::optional<fs::path> app_data_dir() const override { return dir_; }
  ManagedStates& states() override { return states_; }
  Runtime& owned_runtime() { return runtime_; }

 private:
  std::optional<fs::path> dir_;
  ManagedStates states_;
  Runtime runtime_;  // stops before the states go, as in the hosts
};

TEST(AppDataDir, FollowsXdgThenHomeAndIgnoresRelativeValues) {
  struct Case {
    const char* xdg;
    const char* home;
    std::optional<fs::path> expected;
  };
  // An absolute first value wins. Otherwise .local/share under an absolute home is used, so
  // "relative/data" with /home/u gives /home/u/.local/share. With neither absolute there is no
  // directory, and nothing is resolved against the working directory.
  const Case cases[] = {
      {"/data", "/home/u", fs::path("/data/io.halvern.terminal")},
      {nullptr, "/home/u", fs::path("/home/u/.local/share/io.halvern.terminal")},
      {"relative/data", "/home/u", fs::path("/home/u/.local/share/io.halvern.terminal")},
      {"", "/home/u", fs::path("/home/u/.local/share/io.halvern.terminal")},
      {nullptr, nullptr, std::nullopt},
      {"rel", "also-rel", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app_data_dir_from(c.xdg, c.home, "io.halvern.terminal"), c.expected)
        << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
}

TEST(Startup, RegistersEachStartupStateOnce) {
  ManagedStates states;
  register_startup_states(states);
  const auto feeds = states.find<FeedState>();
  ASSERT_NE(feeds, nullptr);
  EXPECT_TRUE(feeds->feeds.empty());
  ASSERT_NE(states.find<SignalServerState>(), nullptr);
  EXPECT_EQ(states.find<SignalServerState>()->latest, nullptr);
  ASSERT_NE(states.find<GlobalCursorState>(), nullptr);
  // The trading state is not part of this step; run_setup adds it.
  EXPECT_EQ(states.find<TradeState>(), nullptr);
  // A second registration of a type keeps the first instance.
  EXPECT_FALSE(states.manage(std::make_shared<FeedState>()));
  // Same pointer as before, so code that already holds the state keeps sharing it with later
  // callers.
  EXPECT_EQ(states.find<FeedState>(), feeds);
}

TEST(Setup, CorruptTradingFilesStillGiveATradeState) {
  const auto dir = fs::temp_directory_path() / "ht_setup_test";
  fs::create_directories(dir);
  // The temporary stream closes at the end of the statement, so the text is on disk before setup
  // reads it.
  std::ofstream(dir / "risk_state.json") << "{not json";
  std::ofstream(dir / "pending_brackets.json") << "[";
  FakeApp app(dir);
  ASSERT_TRUE(run_setup(app).ok());
  const auto trade = app.states().find<TradeState>();
  ASSERT_NE(trade, nullptr);
  EXPECT_EQ(trade->risk_path, dir / "risk_state.json");
  EXPECT_EQ(trade->pending_path, dir / "pending_brackets.json");
  // The two broken files end differently: an unreadable risk record locks trading without end,
  // while unreadable pending brackets give an empty list.
  EXPECT_EQ(trade->risk.copy().locked_until_ms, kEndlessLock);
  EXPECT_TRUE(trade->pending.copy().empty());
  fs::remove_all(dir);
}

// The test still holds the trading state after the shutdown. Asking for the client must then give
// an error, not a client whose runtime has stopped.
TEST(Setup, TheTradingHttpClientIsReleasedWhenTheRuntimeStops) {
  FakeApp app(std::nullopt);
  ASSERT_TRUE(run_setup(app).ok());
  const auto trade = app.states().find<TradeState>();
  ASSERT_TRUE(trade_venue_http(*trade).ok());
  app.owned_runtime().shutdown();
  auto after = trade_venue_http(*trade);
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error(), "network: the terminal is shutting down");
}

TEST(Setup, WithoutADataDirectoryTheWorkingDirectoryHoldsTheTradingFiles) {
  FakeApp app(std::nullopt);
  ASSERT_TRUE(run_setup(app).ok());
  const auto trade = app.states().find<TradeState>();
  ASSERT_NE(trade, nullptr);
  EXPECT_EQ(trade->risk_path, fs::path(".") / "risk_state.json");
  EXPECT_EQ(trade->pending_path, fs::path(".") / "pending_brackets.json");
}

// The work writes a local by reference, so run_with_stack may return only once the work has
// finished.
TEST(ConfigThread, RunsTheWorkOnAStackOfTheAskedSize) {
  std::size_t stack = 0;
  const bool ran = run_with_stack(8u << 20, [&] {
    pthread_attr_t attr;
    // A GNU extension that reads the attributes of the running thread. It fills attr with
    // resources of its own, hence the destroy below.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  });
  ASSERT_TRUE(ran);
  // 8u << 20 is 8 * 1048576 = 8388608 bytes. At least, not exactly, because the system may give
  // more than was asked.
  EXPECT_GE(stack, std::size_t{8u << 20});
}

}  // namespace
}  // namespace ht::startup_test
