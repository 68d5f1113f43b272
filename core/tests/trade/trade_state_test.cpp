/*
 * Checks how a trade state is built from the folder of its risk file and how Binance credentials
 * are read out of it. Each test makes a temporary folder first, then loads a state from a path
 * inside it, so the state is destroyed before the folder is removed.
 */
#include "trade/trade_state.h"

#include <gtest/gtest.h>

#include "app/runtime.h"
#include "trade/risk_file.h"
#include "trade_files.h"

namespace ht::trade_state_test {
namespace {

namespace fs = std::filesystem;

TEST(TradeState, StartsFromItsTwoFilesWhateverTheyHold) {
  test_support::TempDir dir;
  const auto risk_path = dir.path() / "risk_state.json";
  {
    // Neither file: no brackets, the default limits, trading allowed, no keys, no stream.
    test_support::TradeStateAt fresh(risk_path);
    // Only the risk path is passed in; the bracket file's path is derived from it as a sibling in
    // the same folder.
    EXPECT_EQ(fresh.state->pending_path, dir.path() / "pending_brackets.json");
    EXPECT_TRUE(fresh.state->pending.copy().empty());
    EXPECT_EQ(fresh.state->risk.copy(), RiskState{});
    EXPECT_FALSE(fresh.state->binance_keys.copy());
    EXPECT_EQ(fresh.state->user_stream_stop.copy(), nullptr);
    EXPECT_TRUE(fresh.state->early_fills.copy().empty());
  }
  {
    // A valid risk file and a malformed bracket file: the record as stored, no brackets.
    RiskState stored;
    stored.config.max_position_usd = 777;
    stored.realized_loss_today_usd = 12;
    ASSERT_TRUE(save_risk_state(stored, risk_path).ok());
    // The text stops after the first key's colon, so it cannot parse as JSON. The risk record must
    // still load, which shows that one bad file does not discard the other.
    test_support::write_text(dir.path() / "pending_brackets.json", "{\"ht-1\":");
    test_support::TradeStateAt restarted(risk_path);
    EXPECT_EQ(restarted.state->risk.copy(), stored);
    EXPECT_TRUE(restarted.state->pending.copy().empty());
  }
}

TEST(TradeState, LendsACopyOfTheBinanceKeysOnlyOnceTheyAreStored) {
  test_support::TempDir dir;
  test_support::TradeStateAt started(dir.path() / "risk_state.json");
  TradeState& state = *started.state;
  auto missing = binance_credentials(state);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "API keys are not set");

  // The keys are replaced inside with(), in the state's own slot, so the next binance_credentials
  // call sees them.
  state.binance_keys.with([](auto& keys) {
    keys = BinanceKeys{"key", "secret", "https://testnet.example"};
  });
  auto credentials = binance_credentials(state);
  ASSERT_TRUE(credentials.ok()) << credentials.error();
  EXPECT_EQ(credentials->api_key, "key");
  EXPECT_EQ(credentials->api_secret, "secret");
  EXPECT_EQ(credentials->rest_base, "https://testnet.example");
  // BinanceKeys was given only a key, a secret and a base, so the remaining credential fields must
  // come out empty and false.
  EXPECT_TRUE(credentials->passphrase.empty());
  EXPECT_FALSE(credentials->demo);

  // The copy stays what it was when the keys are forgotten afterwards.
  state.binance_keys.with([](auto& keys) { keys.reset(); });
  EXPECT_EQ(credentials->api_key, "key");
  EXPECT_FALSE(binance_credentials(state).ok());
}

}  // namespace
}  // namespace ht::trade_state_test
