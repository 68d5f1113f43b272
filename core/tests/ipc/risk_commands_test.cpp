// The risk record's commands through the application's real dispatcher, on a data directory the
// test lays out, with the `riskState` events the windows receive.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "../trade/trade_files.h"
#include "ipc/dispatcher.h"
#include "ipc/trade.h"
#include "test_app.h"
#include "trade/risk_file.h"
#include "trade/trade_state.h"
#include "wire/json_write.h"

namespace ht::ipc::risk_commands_test {
namespace {

namespace fs = std::filesystem;
using test_support::Answers;
using test_support::TestApp;

// Compared as text, so key order and number format count. The -0.0 is the day's loss with its sign
// turned: a loss of 0.0 gives -0.0, just as a loss of 600 gives -600.0 further down.
constexpr const char* kFresh =
    R"({"blockedReason":null,"dailyLossLimitUsd":500.0,"dailyPnlUsd":-0.0,"lockedUntilMs":null,)"
    R"("maxPositionUsd":10000.0,"realizedLossTodayUsd":0.0,"requireSl":false,"tiltLockMin":30,)"
    R"("tiltLockedUntilMs":null,"tiltLossStreak":3,"tiltWindowMin":10,"tradingBlocked":false})";

// Calls one synchronous command and answers {ok, json}.
std::pair<bool, std::string> call(TestApp& app, const std::string& name, std::string_view args) {
  Answers answers;
  // No text means a JSON null as the arguments. Parsing an empty text would throw instead.
  const Call c{name, args.empty() ? boost::json::value() : boost::json::parse(args), &app,
               answers.reply_for(0)};
  EXPECT_TRUE(dispatch(application_commands(), c));
  EXPECT_TRUE(answers.wait_for(1));
  // When no answer came, at(0) throws and ends the test here instead of reading past the end.
  const auto got = answers.all().at(0);
  return {got.ok, got.json};
}

// Collects riskState payloads from construction to destruction. Declare it after the app: the
// destructor calls into the app's events, so the app has to outlive it.
class RiskEvents {
 public:
  explicit RiskEvents(AppHandle& app) : app_(app) {
    // The handler captures this, so the id is kept and the destructor unlistens before the members
    // go away.
    id_ = app.events().listen("riskState", [this](const std::string& payload) {
      std::lock_guard lock(mutex_);
      payloads_.push_back(payload);
    });
  }
  ~RiskEvents() { app_.events().unlisten(id_); }
  // Returns a copy made under the lock, so a payload that arrives during a comparison cannot
  // change what is compared.
  std::vector<std::string> all() {
    std::lock_guard lock(mutex_);
    return payloads_;
  }

 private:
  AppHandle& app_;
  std::uint64_t id_ = 0;
  std::mutex mutex_;
  std::vector<std::string> payloads_;
};

TEST(RiskCommands, AFreshStateAnswersTheDefaultsAndBroadcastsThem) {
  TestApp app;
  RiskEvents events(app);
  EXPECT_EQ(call(app, "get_risk_state", ""), std::make_pair(true, std::string(kFresh)));
  // One read gives exactly one event, with the same text as the answer.
  EXPECT_EQ(events.all(), std::vector<std::string>{kFresh});
  // Reading does not write the file.
  EXPECT_FALSE(fs::exists(*app.app_data_dir() / "risk_state.json"));
}

// Builds the message straight from a record, without an app. Both lock times are long past and
// still count, so the message goes by whether a lock is set and not by the time. When both are
// set, the daily loss names the reason.
TEST(RiskCommands, TheMessageShowsLocksAndLossesAsTheRecordHasThem) {
  RiskState state;
  state.realized_loss_today_usd = 600;
  state.locked_until_ms = 1'700'006'400'000;
  state.tilt_locked_until_ms = 1'700'001'800'000;
  // JSON has no NaN, so the limit must come out as null and not as a token that the reader cannot
  // parse.
  state.config.daily_loss_limit_usd = std::nan("");
  EXPECT_EQ(
      json::to_json(risk_state_msg(state)),
      R"({"blockedReason":"daily loss limit","dailyLossLimitUsd":null,"dailyPnlUsd":-600.0,)"
      R"("lockedUntilMs":1700006400000,"maxPositionUsd":10000.0,"realizedLossTodayUsd":600.0,)"
      R"("requireSl":false,"tiltLockMin":30,"tiltLockedUntilMs":1700001800000,)"
      R"("tiltLossStreak":3,"tiltWindowMin":10,"tradingBlocked":true})");
  // With the daily lock gone, the tilt lock alone must keep trading blocked and now gives the
  // reason.
  state.locked_until_ms.reset();
  const auto tilt = risk_state_msg(state);
  EXPECT_EQ(tilt.blocked_reason, "losing streak \u2014 tilt lock");
  EXPECT_TRUE(tilt.trading_blocked);
}

// These values fail while the arguments are being read, so the error names the argument and the
// command. Nothing of a refused config may stick, not even its valid fields: the state still
// equals kFresh and there is no file.
TEST(RiskCommands, SetRiskConfigRefusesBadNumbersAndStoresNothing) {
  TestApp app;
  // Left open on purpose: each case that uses it adds the tiltLossStreak value and the two closing
  // braces.
  const std::string base =
      R"({"config":{"maxPositionUsd":2000,"dailyLossLimitUsd":100,"requireSl":true,)";
  const std::pair<std::string, std::string> refused[] = {
      {base + R"("tiltLossStreak":-1}})", "invalid value: integer `-1`, expected u32"},
      {base + R"("tiltLossStreak":2.5}})", "invalid type: floating point `2.5`, expected u32"},
      // Too large for a double: infinity would be saved as null and lost at the next start.
      {R"({"config":{"maxPositionUsd":1e400,"dailyLossLimitUsd":100,"requireSl":true}})",
       "invalid value: floating point `inf`, expected a finite f64"},
      {R"({"config":{"maxPositionUsd":2000,"dailyLossLimitUsd":-1e400,"requireSl":true}})",
       "invalid value: floating point `-inf`, expected a finite f64"},
  };
  for (const auto& [args, reason] : refused) {
    // Errors travel as JSON strings, so the expected text goes through to_json to gain its quotes
    // and escapes.
    EXPECT_EQ(call(app, "set_risk_config", args),
              std::make_pair(false, json::to_json("invalid args `config` for command "
                                                  "`set_risk_config`: " +
                                                  reason)));
  }
  EXPECT_EQ(call(app, "get_risk_state", ""), std::make_pair(true, std::string(kFresh)));
  EXPECT_FALSE(fs::exists(*app.app_data_dir() / "risk_state.json"));
}

// Negative limits are finite numbers and get through argument reading; a later range check refuses
// them. That is why the error is a plain sentence with the field's name and lacks the "invalid
// args" prefix.
TEST(RiskCommands, ANegativeLimitIsRefusedWithItsNameAndNothingIsKept) {
  TestApp app;
  const auto trade = app.states().find<TradeState>();
  const std::pair<std::string, std::string> refused[] = {
      {R"({"config":{"maxPositionUsd":-1,"dailyLossLimitUsd":100,"requireSl":true}})",
       "maxPositionUsd must be 0 or more (0 turns the limit off)"},
      {R"({"config":{"maxPositionUsd":2000,"dailyLossLimitUsd":-5,"requireSl":true}})",
       "dailyLossLimitUsd must be 0 or more (0 turns the limit off)"},
  };
  for (const auto& [args, error] : refused) {
    EXPECT_EQ(call(app, "set_risk_config", args), std::make_pair(false, json::to_json(error)));
  }
  // Looks at the record in memory directly, since a refused config must not get there even if no
  // file was written.
  EXPECT_EQ(trade->risk.copy().config, RiskConfig{});
  EXPECT_FALSE(fs::exists(*app.app_data_dir() / "risk_state.json"));
}

TEST(RiskCommands, SetRiskConfigStoresTheSixSettingsAndResetsAbsentTiltOnes) {
  TestApp app;
  const auto trade = app.states().find<TradeState>();
  ASSERT_EQ(call(app, "set_risk_config",
                 R"({"config":{"maxPositionUsd":2000,"dailyLossLimitUsd":0,"requireSl":true,)"
                 R"("tiltLossStreak":5,"tiltWindowMin":15,"tiltLockMin":60,"other":1}})"),
            std::make_pair(true, std::string("null")));
  // In order: stop loss required, position limit, daily loss limit, orders per second, then
  // streak, window and lock minutes. The command does not carry the order rate, so it stays at 10.
  // The unknown key "other" is ignored, and a daily limit of 0 is accepted because it turns the
  // limit off.
  RiskConfig expected{true, 2000, 0, 10, 5, 15, 60};
  EXPECT_EQ(trade->risk.copy().config, expected);
  // Reloading from disk shows that the settings were saved before the command answered.
  EXPECT_EQ(load_risk_state(trade->risk_path).config, expected);

  // Only the three required keys: the tilt settings go back to 3, 10 and 30.
  ASSERT_TRUE(
      call(app, "set_risk_config",
           R"({"config":{"maxPositionUsd":3000.5,"dailyLossLimitUsd":0,"requireSl":false}})")
          .first);
  // The earlier 5, 15 and 60 must not survive: an absent tilt key means its default, not "leave as
  // it is". The first 10 is still the order rate.
  expected = RiskConfig{false, 3000.5, 0, 10, 3, 10, 30};
  EXPECT_EQ(trade->risk.copy().config, expected);
  EXPECT_EQ(load_risk_state(trade->risk_path).config, expected);
}

// The file is well-formed JSON but cannot be used as a risk record. Starting from defaults would
// drop a lock the file may have held, so the state is locked with no end until unlock_risk is
// called.
TEST(RiskCommands, AnUnusableFileLocksEveryEntryUntilUnlockRiskWritesTheDefaults) {
  TestApp app([](const fs::path& dir) {
    test_support::write_text(
        dir / "risk_state.json",
        R"({"config":{"require_sl":false,"max_position_usd":1,"daily_loss_limit_usd":2,"max_orders_per_sec":10.5},"realized_loss_today_usd":0})");
  });
  const auto trade = app.states().find<TradeState>();
  // Asks the gate itself, under the lock on the record, before any command has touched the state.
  const auto refusal = trade->risk.with([](RiskState& risk) {
    return risk_gate_check(risk, true, 1, 0, static_cast<std::uint64_t>(system_clock().wall_ms()));
  });
  ASSERT_TRUE(refusal);
  // The number is 2^64 - 1, the largest 64-bit unsigned value, so no clock reading gets past it.
  EXPECT_EQ(risk_rejection_text(*refusal),
            "daily loss limit reached, locked until 18446744073709551615 (epoch ms)");
  const auto [ok, reply] = call(app, "get_risk_state", "");
  ASSERT_TRUE(ok);
  const auto msg = boost::json::parse(reply).as_object();
  EXPECT_EQ(msg.at("blockedReason"), "daily loss limit");
  // Boost.JSON holds a parsed integer as uint64 only when it does not fit int64. as_uint64 works
  // for this huge value and would throw for an ordinary epoch time.
  EXPECT_EQ(msg.at("lockedUntilMs").as_uint64(), kEndlessLock);
  EXPECT_EQ(msg.at("tradingBlocked"), true);

  ASSERT_EQ(call(app, "unlock_risk", ""), std::make_pair(true, std::string("null")));
  // Read back from disk, because the unlock has to replace the unusable file or the next start
  // would lock again.
  RiskState written = load_risk_state(trade->risk_path);
  EXPECT_FALSE(written.locked_until_ms);
  written.loss_day_index.reset();  // set by the refresh of get_risk_state, kept by the unlock
  EXPECT_EQ(written, RiskState{});
  // The same gate call that was refused above must now pass.
  EXPECT_FALSE(trade->risk.with([](RiskState& risk) {
    return risk_gate_check(risk, true, 1, 0, static_cast<std::uint64_t>(system_clock().wall_ms()));
  }));
}

// Unlocking clears the tilt lock, the loss times and the day's loss. It must not clear the order
// times, or an unlock would also hand out a fresh order allowance.
TEST(RiskCommands, UnlockRiskLeavesTheOrderRateWindowAndTheSettings) {
  TestApp app;
  const auto trade = app.states().find<TradeState>();
  const std::uint64_t now = static_cast<std::uint64_t>(system_clock().wall_ms());
  trade->risk.with([&](RiskState& risk) {
    risk.config.max_orders_per_sec = 1;
    // Differs from the default of 10000, so a reset of the settings would show.
    risk.config.max_position_usd = 50;
    risk.recent_order_ts_ms = {now + 60'000};  // stays in the window for the next minute
    risk.recent_loss_ts_ms = {now, now};
    risk.tilt_locked_until_ms = now + 60'000;
    risk.realized_loss_today_usd = 42;
  });
  ASSERT_TRUE(call(app, "unlock_risk", "{}").first);
  const RiskState after = trade->risk.copy();
  EXPECT_FALSE(after.tilt_locked_until_ms);
  EXPECT_TRUE(after.recent_loss_ts_ms.empty());
  EXPECT_EQ(after.realized_loss_today_usd, 0);
  EXPECT_EQ(after.recent_order_ts_ms, std::vector<std::uint64_t>{now + 60'000});
  EXPECT_EQ(after.config.max_position_usd, 50);
}

TEST(RiskCommands, ASaveThatFailsIsTheAnswerAndMemoryKeepsTheChange) {
  // A directory with an entry inside stands where the file should go. A file cannot be renamed
  // over it, so the save must fail, while the app's setup still succeeds.
  TestApp app([](const fs::path& dir) { fs::create_directories(dir / "risk_state.json" / "x"); });
  const auto trade = app.states().find<TradeState>();
  const auto [ok, reply] =
      call(app, "set_risk_config",
           R"({"config":{"maxPositionUsd":2000,"dailyLossLimitUsd":100,"requireSl":true}})");
  EXPECT_FALSE(ok);
  // rfind from position 0 tests for a prefix. The rest of the text is the system's own reason and
  // may vary; the leading quote is there because the reply is a JSON string.
  EXPECT_EQ(reply.rfind(R"("could not replace risk_state.json: )", 0), 0u) << reply;
  // The new limit is not rolled back: it applies in memory although the caller got an error and
  // the disk does not have it.
  EXPECT_EQ(trade->risk.copy().config.max_position_usd, 2000);
}

}  // namespace
}  // namespace ht::ipc::risk_commands_test
