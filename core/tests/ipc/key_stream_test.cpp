// The Binance key commands against the Binance stand-in on loopback, on the manual clock:
// storing or loading the key starts the account stream, forgetting it stops the stream and says
// so. The keyring is one in memory; the real one is driven in host/key_host_test.cpp.

#include <gtest/gtest.h>

#include "../auth/memory_store.h"
#include "../exchange/binance_fixture.h"
#include "../trade/trade_files.h"
#include "app/app_handle.h"
#include "ipc/keys.h"
#include "trade/account_records.h"
#include "trade/credential_store.h"
#include "trade/spot_entry.h"
#include "trade/trade_state.h"
#include "trade/user_stream.h"
#include "trade/venue_keys.h"

namespace ht::ipc::key_stream_test {
namespace {

using namespace binance_test;

// An application without windows that keeps the `exchangeLink` events, in order.
class LinkEvents final : public AppHandle {
 public:
  LinkEvents() {
    events().listen("exchangeLink", [this](const std::string& payload) {
      std::lock_guard lock(mutex_);
      links_.push_back(payload);
    });
  }
  std::optional<std::filesystem::path> app_data_dir() const override { return std::nullopt; }
  ManagedStates& states() override { return states_; }
  std::vector<std::string> links() {
    std::lock_guard lock(mutex_);
    return links_;
  }
  bool wait_for(std::size_t count) {
    return testbed::wait_for([&] { return links().size() >= count; });
  }

 private:
  ManagedStates states_;
  std::mutex mutex_;
  std::vector<std::string> links_;
};

class BinanceKeyCommands : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    trade_ = load_trade_state(dir_.path() / "risk_state.json", http_, clock_);
    auto table = EndpointTable::defaults();
    ASSERT_TRUE(table.apply_overrides(testbed_.endpoints_json()).ok());
    trade_->endpoints = table;
    trade_->origins = spec_origins(table);
    trade_->stream_origins = user_stream_origins(table);
    app_.set_runtime(&runtime_);
    ASSERT_TRUE(app_.states().manage(trade_));
    // The link map is the process's: every test starts from a stream that is not connected.
    exchange_link_map().store({"binance", "failed", false, "not started"});
  }

  // The stream task ends before the application it reports to goes away.
  void TearDown() override {
    if (auto signal = trade_->user_stream_stop.copy()) signal->send(true);
    EXPECT_TRUE(testbed::wait_for([&] { return trade_.use_count() == 2; }));
  }

  std::optional<std::string> stored() {
    return *keyring_.read(credential_target(kBinanceKeyEntry), kBinanceKeyEntry);
  }
  bool streaming(int sockets) {
    return testbed::wait_for([&] { return testbed_.binance().user_sockets(kKey) == sockets; });
  }

  ht::test_support::TempDir dir_;
  LinkEvents app_;
  std::shared_ptr<TradeState> trade_;
  auth::test_support::MemoryStore keyring_;
  CredentialStore store_{keyring_};
};

TEST_F(BinanceKeyCommands, StoringTheKeyStartsTheStreamAndForgettingItStopsTheStream) {
  ASSERT_TRUE(set_api_keys(app_, *trade_, store_, kKey, kSecret, false, "BTCUSDT").ok());
  EXPECT_EQ(stored(), std::string(kKey) + "\n" + kSecret + "\n" + rest_base_);
  ASSERT_TRUE(app_.wait_for(1));
  EXPECT_EQ(app_.links(), std::vector<std::string>{binance_link("connected", "")});
  ASSERT_TRUE(streaming(1));
  // Spot signs with the same key on the spot host.
  auto spot = binance_spot_credentials(*trade_);
  ASSERT_TRUE(spot.ok());
  EXPECT_EQ(spot->api_key, kKey);
  EXPECT_EQ(spot->rest_base, trade_->origins.binance_spot);

  forget_api_keys(app_, *trade_, store_);
  ASSERT_TRUE(app_.wait_for(2));
  EXPECT_EQ(app_.links()[1], binance_link("disconnected", "API keys removed"));
  ASSERT_TRUE(streaming(0));
  EXPECT_FALSE(stored());
  EXPECT_EQ(binance_credentials(*trade_).error(), "API keys are not set");
  EXPECT_EQ(binance_spot_credentials(*trade_).error(), "Binance API keys are not set");
  // The stream task has ended: it no longer holds the trade state.
  EXPECT_TRUE(testbed::wait_for([&] { return trade_.use_count() == 2; }));
  EXPECT_EQ(app_.links().size(), 2u);
}

TEST_F(BinanceKeyCommands, LoadingAStoredKeyStartsTheStreamAndAMalformedOneStartsNothing) {
  ASSERT_TRUE(store_.write(kBinanceKeyEntry, std::string(kKey) + "\n" + kSecret).ok());
  auto loaded = load_api_keys(app_, *trade_, store_, "BTCUSDT");
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_FALSE(*loaded);
  EXPECT_EQ(binance_credentials(*trade_).error(), "API keys are not set");
  EXPECT_FALSE(trade_->user_stream_stop.copy());

  ASSERT_TRUE(
      store_.write(kBinanceKeyEntry, std::string(kKey) + "\n" + kSecret + "\nhttps://evil.example")
          .ok());
  loaded = load_api_keys(app_, *trade_, store_, "BTCUSDT");
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(),
            "the stored binance key names a REST host this terminal does not trade with; set the "
            "key again");
  EXPECT_FALSE(trade_->user_stream_stop.copy());

  ASSERT_TRUE(
      store_.write(kBinanceKeyEntry, std::string(kKey) + "\n" + kSecret + "\n" + rest_base_).ok());
  loaded = load_api_keys(app_, *trade_, store_, "BTCUSDT");
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_TRUE(*loaded);
  ASSERT_TRUE(app_.wait_for(1));
  EXPECT_EQ(app_.links(), std::vector<std::string>{binance_link("connected", "")});
  EXPECT_EQ(binance_credentials(*trade_)->rest_base, rest_base_);
  ASSERT_TRUE(streaming(1));
}

TEST_F(BinanceKeyCommands, ARefusedKeyKeepsTheStoredOneAndItsStream) {
  ASSERT_TRUE(set_api_keys(app_, *trade_, store_, kKey, kSecret, false, "BTCUSDT").ok());
  ASSERT_TRUE(streaming(1));
  const auto running = trade_->user_stream_stop.copy();
  const auto refused = set_api_keys(app_, *trade_, store_, "other\nkey", kSecret, false, "BTCUSDT");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "the API key, secret and passphrase must not contain control characters such as line "
            "breaks");
  EXPECT_EQ(binance_credentials(*trade_)->api_key, kKey);
  EXPECT_EQ(stored(), std::string(kKey) + "\n" + kSecret + "\n" + rest_base_);
  EXPECT_EQ(trade_->user_stream_stop.copy(), running);
  EXPECT_FALSE(running->value());
}

// The spot host follows the stored futures host: the test network's when it names "testnet".
TEST_F(BinanceKeyCommands, SpotSignsWithTheKeyOnTheSpotHostOfItsNetwork) {
  trade_->origins = spec_origins(EndpointTable::defaults());
  const std::pair<const char*, std::string> cases[] = {
      {"https://testnet.binancefuture.com", "https://testnet.binance.vision"},
      {"https://fapi.binance.com", "https://api.binance.com"},
  };
  for (const auto& [futures, spot] : cases) {
    trade_->binance_keys.with([&](auto& keys) { keys = ht::BinanceKeys{"k", "s", futures}; });
    EXPECT_EQ(binance_spot_credentials(*trade_)->rest_base, spot) << futures;
  }
}

}  // namespace
}  // namespace ht::ipc::key_stream_test
