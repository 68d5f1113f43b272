// Signing out through a dispatcher of its own, with the lock's guard, the key commands and the
// lock commands over one keyring in memory: signing out of a locked terminal must not hand its
// exchange accounts to whoever sits at it, and signing out of an unlocked one keeps the keys.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "../auth/memory_store.h"
#include "auth/lock.h"
#include "auth/sign_in.h"
#include "ipc/auth.h"
#include "ipc/dispatcher.h"
#include "ipc/keys.h"
#include "net/clock.h"
#include "test_app.h"
#include "trade/account_records.h"
#include "trade/credential_store.h"
#include "trade/trade_state.h"
#include "trade/user_stream.h"
#include "trade/venue_keys.h"
#include "wire/json_write.h"

namespace ht::ipc::logout_test {
namespace {

constexpr const char* kKeyTexts[][2] = {
    {"binance-futures", "b-key\nb-secret\nhttps://fapi.binance.com"},
    {"okx-futures", "okx-key\nokx-secret\nhttps://www.okx.com\npass\ndemo"},
    {"bybit-futures", "by-key\nby-secret\nhttps://api.bybit.com\n\nlive"},
};

class LogoutTest : public ::testing::Test {
 protected:
  LogoutTest() {
    // A terminal password and stored keys from an earlier start, and a session token.
    EXPECT_TRUE(auth::TerminalLock(keyring_, clock_).set(std::nullopt, "secret1").ok());
    for (const auto& [entry, text] : kKeyTexts) EXPECT_TRUE(keys_.write(entry, text).ok());
    EXPECT_TRUE(keyring_.write(auth::kKeyringService, auth::kSessionUser, "token").ok());

    attach_key_commands(catalogue_, keys_);
    catalogue_.attach(cmd::lock_status, [this] { return lock_.status(); });
    catalogue_.attach(cmd::lock_verify,
                      [this](const std::string& password) { return lock_.verify(password); });
    catalogue_.attach(cmd::logout, [this](AppHandle& app, TradeState& trade) {
      return sign_out(app, trade, session_, lock_, keys_);
    });
    guard_with_terminal_lock(catalogue_, lock_);
    app_.events().listen("authChanged", [this](const std::string& payload) {
      std::lock_guard lock(mutex_);
      announced_.push_back(payload);
    });

    // The Binance key in memory with its stream running, as a load would leave them.
    trade().binance_keys.with([](auto& keys) {
      keys = BinanceKeys{"b-key", "b-secret", "https://fapi.binance.com"};
    });
    trade().user_stream_stop.with([&](auto& slot) { slot = stream_; });
  }

  std::string call(const std::string& name, const std::string& args = "{}") {
    std::string answer = "(no answer)";
    dispatch(catalogue_,
             Call{name, boost::json::parse(args), &app_,
                  Reply([&](bool ok, std::string json) { answer = ok ? json : "error " + json; })});
    return answer;
  }
  bool stored(const char* entry) { return keys_.read(entry)->has_value(); }
  TradeState& trade() { return *app_.states().find<TradeState>(); }
  std::vector<std::string> announced() {
    std::lock_guard lock(mutex_);
    return announced_;
  }

  auth::test_support::MemoryStore keyring_;
  ManualClock clock_{1'700'000'000'000};
  CredentialStore keys_{keyring_};
  auth::TerminalLock lock_{keyring_, clock_};  // a new start: locked
  auth::SignIn session_{keyring_, clock_, auth::SignInSettings{}};
  std::shared_ptr<StopSignal> stream_ = std::make_shared<StopSignal>();
  Catalogue catalogue_;
  test_support::TestApp app_;
  std::mutex mutex_;
  std::vector<std::string> announced_;
};

TEST_F(LogoutTest, SigningOutOfALockedTerminalForgetsEveryKeyBeforeThePasswordGoes) {
  EXPECT_EQ(call("load_venue_api_keys", R"({"venue":"okx"})"), R"(error "terminal is locked")");

  EXPECT_EQ(call("logout"), "null");
  EXPECT_EQ(announced(), std::vector<std::string>{R"({"ok":false})"});
  EXPECT_EQ(call("lock_status"), R"({"enabled":false,"unlocked":true})");
  EXPECT_FALSE(keyring_.get(auth::kSessionUser));
  for (const auto& [entry, text] : kKeyTexts) EXPECT_FALSE(stored(entry)) << entry;

  // The gate is open now, and there is nothing left behind it.
  EXPECT_TRUE(stream_->value());
  EXPECT_EQ(exchange_link_map().state_of("binance"), "disconnected");
  EXPECT_EQ(call("local_key_hint", R"({"venue":"binance"})"), "null");
  for (const char* venue : {"okx", "bybit", "bitget"}) {
    EXPECT_EQ(call("load_venue_api_keys", std::string(R"({"venue":")") + venue + "\"}"), "false")
        << venue;
  }
  EXPECT_EQ(call("load_api_keys", R"({"symbol":"BTCUSDT"})"), "false");
}

TEST_F(LogoutTest, SigningOutOfAnUnlockedTerminalKeepsTheKeys) {
  ASSERT_EQ(call("lock_verify", R"({"password":"secret1"})"), "true");

  EXPECT_EQ(call("logout"), "null");
  EXPECT_EQ(announced(), std::vector<std::string>{R"({"ok":false})"});
  EXPECT_FALSE(keyring_.get(auth::kLockUser));
  EXPECT_FALSE(keyring_.get(auth::kSessionUser));
  for (const auto& [entry, text] : kKeyTexts) EXPECT_TRUE(stored(entry)) << entry;
  EXPECT_FALSE(stream_->value());
  EXPECT_EQ(call("local_key_hint", R"({"venue":"binance"})"),
            json::to_json(mask_key_hint("b-key")));
  EXPECT_EQ(call("load_venue_api_keys", R"({"venue":"okx"})"), "true");
}

// A key the keyring would not delete would load as soon as the password went: the password
// stays, and the sign-out says why.
TEST_F(LogoutTest, AKeyThatCannotBeDeletedKeepsThePasswordAndSaysWhy) {
  keyring_.fail_removes = true;
  EXPECT_EQ(call("logout"),
            "error " + json::to_json("signed out, but the terminal password stays because the "
                                     "stored exchange keys could not be forgotten: keyring delete "
                                     "failed: keyring: collection is locked"));
  EXPECT_EQ(announced(), std::vector<std::string>{R"({"ok":false})"});
  keyring_.fail_removes = false;
  EXPECT_EQ(call("lock_status"), R"({"enabled":true,"unlocked":false})");
  EXPECT_EQ(call("load_venue_api_keys", R"({"venue":"okx"})"), R"(error "terminal is locked")");
  EXPECT_EQ(call("lock_verify", R"({"password":"secret1"})"), "true");
}

}  // namespace
}  // namespace ht::ipc::logout_test
