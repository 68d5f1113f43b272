// The key commands through a dispatcher of their own over a keyring in memory: what reaches the
// keyring, what the trade state's lookups then find, and what a failure leaves behind. The real
// keyring and the application's catalogue are driven through halvern-core in
// host/key_host_test.cpp.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "../auth/memory_store.h"
#include "ipc/dispatcher.h"
#include "ipc/keys.h"
#include "test_app.h"
#include "trade/account_records.h"
#include "trade/credential_store.h"
#include "trade/trade_state.h"
#include "trade/venue_keys.h"
#include "wire/json_write.h"

namespace ht::ipc::key_commands_test {
namespace {

// A keyring that says yes to every write and keeps nothing.
class ForgetfulKeyring final : public auth::SecretStore {
 public:
  // Success holding no value is how a store reports an absent entry, as opposed to a failed read.
  Result<std::optional<std::string>> read(std::string_view, std::string_view) override {
    return std::optional<std::string>{};
  }
  Status write(std::string_view, std::string_view, std::string_view) override {
    return ok_status();
  }
  Status remove(std::string_view, std::string_view) override { return ok_status(); }
};

// One reply as the dispatcher gave it: json is a result when ok is true and an error message,
// itself a JSON string, when it is false.
struct Answer {
  bool ok;
  std::string json;
};

// Each test gets its own keyring, store, catalogue and application. A second TestApp passed to
// call() shares the keyring but has its own trade state, which is how a restart is imitated.
class KeyCommandsTest : public ::testing::Test {
 protected:
  KeyCommandsTest() { attach_key_commands(catalogue_, store_); }

  // The reply writes into a local by reference, so this suits only commands that answer before
  // dispatch returns. "(no answer)" stays in place if the reply never ran.
  Answer call(test_support::TestApp& app, const std::string& name, const std::string& args) {
    Answer answer{false, "(no answer)"};
    dispatch(catalogue_,
             Call{name, boost::json::parse(args), &app, Reply([&](bool ok, std::string json) {
                    answer = {ok, std::move(json)};
                  })});
    return answer;
  }
  Answer call(const std::string& name, const std::string& args) { return call(app_, name, args); }

  // Reads the keyring directly, past the commands. The outer dereference needs a successful read,
  // so don't call it while fail_reads is set.
  std::optional<std::string> stored(const std::string& entry) {
    return *keyring_.read(credential_target(entry), entry);
  }
  TradeState& trade(test_support::TestApp& app) { return *app.states().find<TradeState>(); }

  auth::test_support::MemoryStore keyring_;
  // Built over keyring_, which must therefore be declared first.
  CredentialStore store_{keyring_};
  Catalogue catalogue_;
  test_support::TestApp app_;
};

TEST_F(KeyCommandsTest, VenueKeysAreStoredAsLinesAndFoundByTheLookups) {
  // An entry is five lines: key, secret, REST host, passphrase, then demo or live. A null or empty
  // passphrase leaves the fourth line empty. The testnet flag acts per venue: OKX keeps its usual
  // host and is marked demo, while Bybit changes to its demo host and stays marked live.
  const std::pair<std::string, std::string> sets[] = {
      {R"({"venue":"OKX","apiKey":"okx-key","apiSecret":"okx-secret","passphrase":null,)"
       R"("testnet":true})",
       "okx-key\nokx-secret\nhttps://www.okx.com\n\ndemo"},
      {R"({"venue":"bybit","apiKey":"by-key","apiSecret":"by-secret","passphrase":"",)"
       R"("testnet":true})",
       "by-key\nby-secret\nhttps://api-demo.bybit.com\n\nlive"},
      {R"({"venue":"Bitget","apiKey":"bg-key","apiSecret":"bg-secret","passphrase":"p w",)"
       R"("testnet":false})",
       "bg-key\nbg-secret\nhttps://api.bitget.com\np w\nlive"},
  };
  for (const auto& [args, text] : sets) {
    const auto answer = call("set_venue_api_keys", args);
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(answer.json, "null");
  }
  EXPECT_EQ(stored("okx-futures"), sets[0].second);
  EXPECT_EQ(stored("bybit-futures"), sets[1].second);
  EXPECT_EQ(stored("bitget-futures"), sets[2].second);

  // Loaded into a second terminal from the keyring, the keys are the ones stored.
  test_support::TestApp restarted;
  // The spellings differ in case from those used for storing, yet lead to the same entries.
  for (const char* venue : {"okx", "BYBIT", "bitget"}) {
    const auto answer =
        call(restarted, "load_venue_api_keys", fmt::format(R"({{"venue":"{}"}})", venue));
    EXPECT_TRUE(answer.ok && answer.json == "true") << venue << answer.json;
  }
  // The first state was filled by the set command and the second from the keyring, so both paths
  // must give equal credentials.
  for (TradeState* state : {&trade(app_), &trade(restarted)}) {
    // Without a passphrase OKX cannot sign; Bybit needs none.
    EXPECT_EQ(okx_credentials(*state).error(),
              "okx: a passphrase is required (set it together with the key)");
    // venue_credentials returns the OKX keys without asking for a passphrase; only
    // okx_credentials, checked above, insists on one.
    auto okx = venue_credentials(*state, "okx");
    ASSERT_TRUE(okx.ok());
    EXPECT_TRUE(okx->demo);
    EXPECT_EQ(okx->rest_base, "https://www.okx.com");
    auto bybit = bybit_credentials(*state);
    ASSERT_TRUE(bybit.ok()) << bybit.error();
    EXPECT_EQ(bybit->api_key, "by-key");
    EXPECT_EQ(bybit->rest_base, "https://api-demo.bybit.com");
    EXPECT_FALSE(bybit->demo);
    auto bitget = bitget_credentials(*state);
    ASSERT_TRUE(bitget.ok()) << bitget.error();
    EXPECT_EQ(bitget->passphrase, "p w");
    EXPECT_FALSE(bitget->demo);
  }

  // A venue with no entry answers false rather than an error. OKX gives the same answer below once
  // it has been forgotten.
  EXPECT_EQ(call("load_venue_api_keys", R"({"venue":"kraken"})").json, "false");
  EXPECT_EQ(call("forget_venue_api_keys", R"({"venue":"Okx"})").json, "null");
  EXPECT_EQ(venue_credentials(trade(app_), "okx").error(), "okx keys are not set");
  EXPECT_FALSE(stored("okx-futures"));
  EXPECT_EQ(call("load_venue_api_keys", R"({"venue":"okx"})").json, "false");
  EXPECT_TRUE(stored("bybit-futures"));
}

TEST_F(KeyCommandsTest, RefusedKeysWriteNothingAndKeepTheLoadedOnes) {
  ASSERT_TRUE(call("set_venue_api_keys", R"({"venue":"bybit","apiKey":"kept","apiSecret":"s",)"
                                         R"("passphrase":null,"testnet":false})")
                  .ok);
  const std::string before = *stored("bybit-futures");
  const std::string control =
      "the API key, secret and passphrase must not contain control characters such as line "
      "breaks";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"venue":"binance","apiKey":"k","apiSecret":"s","passphrase":null,"testnet":false})",
       "use set_api_keys for Binance"},
      {R"({"venue":"Binance","apiKey":"k","apiSecret":"s","passphrase":null,"testnet":false})",
       "use set_api_keys for Binance"},
      {R"({"venue":"binance-spot","apiKey":"k","apiSecret":"s","passphrase":null,)"
       R"("testnet":false})",
       "trading on binance-spot is not supported yet"},
      {R"({"venue":"KRAKEN","apiKey":"k","apiSecret":"s","passphrase":null,"testnet":false})",
       "trading on kraken is not supported yet"},
      {R"({"venue":"bybit","apiKey":"k","apiSecret":"s\nhttps://evil.example",)"
       R"("passphrase":null,"testnet":false})",
       control},
      {R"({"venue":"bybit","apiKey":"k\r","apiSecret":"s","passphrase":null,"testnet":false})",
       control},
      {R"({"venue":"okx","apiKey":"k","apiSecret":"s","passphrase":"p\u0000","testnet":false})",
       control},
  };
  for (const auto& [args, message] : cases) {
    const auto answer = call("set_venue_api_keys", args);
    EXPECT_FALSE(answer.ok) << args;
    EXPECT_EQ(answer.json, json::to_json(message)) << args;
  }
  // No refused venue may leave an entry behind, and okx-futures is absent too because its only key
  // here had a bad passphrase.
  for (const char* entry :
       {"binance-futures", "binance-spot-futures", "kraken-futures", "okx-futures"}) {
    EXPECT_FALSE(stored(entry)) << entry;
  }
  EXPECT_EQ(stored("bybit-futures"), before);
  EXPECT_EQ(bybit_credentials(trade(app_))->api_key, "kept");

  // A keyring that fails, or that keeps nothing of what it accepted, leaves the keys in memory.
  keyring_.fail_writes = true;
  auto answer = call("set_venue_api_keys", R"({"venue":"bybit","apiKey":"new","apiSecret":"s",)"
                                           R"("passphrase":null,"testnet":false})");
  EXPECT_EQ(answer.json, json::to_json("keyring write failed: keyring: collection is locked"));
  // An unreadable keyring is an error, unlike a missing entry, which answers false.
  keyring_.fail_reads = true;
  answer = call("load_venue_api_keys", R"({"venue":"bybit"})");
  EXPECT_EQ(answer.json, json::to_json("keyring read failed: keyring: no answer"));

  // The fixture's catalogue is bound to store_, so this keyring needs a store and catalogue of its
  // own. The dispatch still uses app_, so the loaded key it could disturb is the same one.
  ForgetfulKeyring forgetful;
  CredentialStore nowhere(forgetful);
  Catalogue commands;
  attach_key_commands(commands, nowhere);
  Answer lost{false, ""};
  dispatch(commands, Call{"set_venue_api_keys",
                          boost::json::parse(R"({"venue":"bybit","apiKey":"new","apiSecret":"s",)"
                                             R"("passphrase":null,"testnet":false})"),
                          &app_, Reply([&](bool ok, std::string json) {
                            lost = {ok, std::move(json)};
                          })});
  EXPECT_FALSE(lost.ok);
  // The set command reads the entry back after writing it, which is how a keyring that accepts and
  // drops a key is noticed.
  EXPECT_EQ(lost.json,
            json::to_json("the key was written but cannot be read back from the system keyring"));
  // Holds after all three failures above: the refused write, the failed read and the write that
  // was lost.
  EXPECT_EQ(bybit_credentials(trade(app_))->api_key, "kept");
}

TEST_F(KeyCommandsTest, OnlyTheHintOfAKeyIsEverAnswered) {
  EXPECT_EQ(call("local_key_hint", R"({"venue":"bybit"})").json, "null");
  EXPECT_EQ(call("local_key_hint", R"({"venue":"binance"})").json, "null");
  ASSERT_TRUE(call("set_venue_api_keys", R"({"venue":"bybit","apiKey":" ABCDEFGHI ",)"
                                         R"("apiSecret":"s","passphrase":null,"testnet":false})")
                  .ok);
  std::string twelve;
  // The UTF-8 bytes of one bullet, U+2022. The key " ABCDEFGHI " is trimmed to nine characters, of
  // which ABCD and FGHI are shown; twelve bullets stand for the single hidden E, so their number
  // does not give away the key's length.
  for (int k = 0; k < 12; ++k) twelve += "\xE2\x80\xA2";
  EXPECT_EQ(call("local_key_hint", R"({"venue":"ByBit"})").json,
            json::to_json("ABCD" + twelve + "FGHI"));
  // Put straight into the trade state, since set_venue_api_keys refuses Binance. The hint is
  // therefore read from memory, with nothing in the keyring.
  trade(app_).binance_keys.with([](auto& keys) {
    keys = BinanceKeys{"12345678", "secret", "https://fapi.binance.com"};
  });
  EXPECT_EQ(call("local_key_hint", R"({"venue":"binance"})").json,
            json::to_json(mask_key_hint("12345678")));
}

TEST_F(KeyCommandsTest, ForgettingTheBinanceKeyStopsTheStreamAndSaysSoOnce) {
  // Keyring and memory are both filled by hand, so no real stream is started and a bare StopSignal
  // can take its place.
  ASSERT_TRUE(store_.write("binance-futures", "k\ns\nhttps://fapi.binance.com").ok());
  trade(app_).binance_keys.with([](auto& keys) {
    keys = BinanceKeys{"k", "s", "https://fapi.binance.com"};
  });
  // The test keeps its own reference, so the signal can still be read after the command has
  // emptied the slot.
  auto stream = std::make_shared<StopSignal>();
  trade(app_).user_stream_stop.with([&](auto& slot) { slot = stream; });
  std::vector<std::string> links;
  app_.events().listen("exchangeLink",
                       [&](const std::string& payload) { links.push_back(payload); });

  EXPECT_EQ(call("forget_api_keys", "{}").json, "null");
  EXPECT_TRUE(stream->value());
  EXPECT_FALSE(trade(app_).user_stream_stop.copy());
  EXPECT_EQ(binance_credentials(trade(app_)).error(), "API keys are not set");
  EXPECT_FALSE(stored("binance-futures"));
  EXPECT_EQ(exchange_link_map().state_of("binance"), "disconnected");

  // The link is already down: a second forget succeeds without a second event.
  const auto seen = links.size();
  // The count was taken after the first forget, so only an event from this call could change it.
  // The command also has to cope with an entry, a key and a stream that are already gone.
  EXPECT_EQ(call("forget_api_keys", "{}").json, "null");
  EXPECT_EQ(links.size(), seen);
}

}  // namespace
}  // namespace ht::ipc::key_commands_test
