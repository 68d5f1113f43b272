#include "trade/trade_state.h"

#include <gtest/gtest.h>

namespace ht {
namespace {

TEST(TradeState, LendsACopyOfTheBinanceKeysOnlyOnceTheyAreStored) {
  auto state = load_trade_state("/tmp/nowhere/risk_state.json");
  EXPECT_EQ(state->pending_path, "/tmp/nowhere/pending_brackets.json");
  auto missing = binance_credentials(*state);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "API keys are not set");

  {
    std::lock_guard lock(state->binance_keys.mutex);
    state->binance_keys.keys = BinanceKeys{"key", "secret", "https://testnet.example"};
  }
  auto credentials = binance_credentials(*state);
  ASSERT_TRUE(credentials.ok()) << credentials.error();
  EXPECT_EQ(credentials->api_key, "key");
  EXPECT_EQ(credentials->api_secret, "secret");
  EXPECT_EQ(credentials->rest_base, "https://testnet.example");
  EXPECT_TRUE(credentials->passphrase.empty());
  EXPECT_FALSE(credentials->demo);

  // The copy stays what it was when the keys are forgotten afterwards.
  {
    std::lock_guard lock(state->binance_keys.mutex);
    state->binance_keys.keys.reset();
  }
  EXPECT_EQ(credentials->api_key, "key");
  EXPECT_FALSE(binance_credentials(*state).ok());
}

}  // namespace
}  // namespace ht
