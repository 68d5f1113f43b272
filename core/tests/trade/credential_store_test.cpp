// The credential store: its blob codec as pure functions, its naming and failure texts over a
// keyring in memory, and the real Secret Service. The keyring tests run inside the private D-Bus
// session of the test command; without a session bus they are skipped with that reason.

#include "trade/credential_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "../auth/memory_store.h"
#include "auth/secret_store.h"

namespace ht::credential_store_test {
namespace {

using namespace std::string_literals;

TEST(CredentialBlob, HoldsTextAsLittleEndianUtf16AndReadsItBack) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"Ab", "A\0b\0"s},
      {"\xC3\xA9", "\xE9\0"s},                              // é
      {"\xF0\x9D\x84\x9E", "\x34\xD8\x1E\xDD"},             // U+1D11E as a surrogate pair
      {"k\n\xF0\x9F\x94\x91", "k\0\n\0\x3D\xD8\x11\xDD"s},  // a line feed and a key emoji
  };
  for (const auto& [text, blob] : cases) {
    auto encoded = credential_blob(text);
    ASSERT_TRUE(encoded.ok()) << text;
    EXPECT_EQ(*encoded, blob) << text;
    auto decoded = credential_text(blob);
    ASSERT_TRUE(decoded.ok()) << text;
    EXPECT_EQ(*decoded, text);
  }
  // A terminating zero that another writer stored is kept in the text.
  EXPECT_EQ(*credential_text("A\0\0\0"s), "A\0"s);
  EXPECT_EQ(credential_blob("\xFF").error(), "the secret text is not valid UTF-8");
}

TEST(CredentialBlob, RefusesOddLengthsAndUnpairedSurrogates) {
  const std::string odd = "credential blob has an odd byte length \xE2\x80\x94 not UTF-16";
  const std::string invalid = "credential blob is not valid UTF-16";
  const std::pair<std::string, std::string> cases[] = {
      {"A\0B"s, odd},
      {"A"s, odd},
      {"\0\xD8"s, invalid},           // a lone high surrogate at the end
      {"\0\xD8"s + "A\0"s, invalid},  // a high surrogate before a plain unit
      {"\0\xDC"s, invalid},           // a lone low surrogate
      {"\0\xDC\0\xD8"s, invalid},     // the pair in the wrong order
  };
  for (const auto& [blob, message] : cases) {
    auto text = credential_text(blob);
    ASSERT_FALSE(text.ok()) << blob.size();
    EXPECT_EQ(text.error(), message);
  }
}

TEST(CredentialStore, FilesEachEntryUnderItsTargetWithTheEntryAsUser) {
  auth::test_support::MemoryStore keyring;
  CredentialStore store(keyring);
  ASSERT_TRUE(store.write("okx-futures", "k\ns").ok());
  EXPECT_EQ(credential_target("binance-futures"), "binance-futures.halvern-terminal-trade");
  EXPECT_EQ(keyring.read("okx-futures.halvern-terminal-trade", "okx-futures")->value_or(""),
            "k\ns");
  EXPECT_EQ(store.read("okx-futures")->value_or(""), "k\ns");

  keyring.fail_writes = true;
  EXPECT_EQ(store.write("okx-futures", "x").error(),
            "keyring write failed: keyring: collection is locked");
  keyring.fail_reads = true;
  EXPECT_EQ(store.read("okx-futures").error(), "keyring read failed: keyring: no answer");
  (void)store.remove("okx-futures");
  keyring.fail_reads = false;
  EXPECT_FALSE(store.read("okx-futures")->has_value());
}

class CredentialKeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
      GTEST_SKIP() << "no D-Bus session: run inside dbus-run-session with an unlocked keyring";
    }
  }
  void TearDown() override {
    for (const char* entry : kEntries) (void)store_.remove(entry);
  }

  static constexpr const char* kEntries[] = {"binance-futures", "okx-futures", "bybit-futures",
                                             "bitget-futures"};
  std::unique_ptr<auth::SecretStore> keyring_ = auth::make_libsecret_store();
  // A service of this run only, so that runs side by side never see each other's entries.
  CredentialStore store_{*keyring_,
                         "halvern-terminal-trade-test-" + std::to_string(std::random_device{}())};
};

TEST_F(CredentialKeyringTest, KeepsEveryTextExactlyAndReadsANeverWrittenEntryAsAbsent) {
  auto never = store_.read("okx-futures");
  ASSERT_TRUE(never.ok()) << never.error();
  EXPECT_FALSE(never->has_value());

  for (const std::string text : {"k\ns\nhttps://www.okx.com\n\xF0\x9D\x84\x9E\nlive", ""}) {
    ASSERT_TRUE(store_.write("okx-futures", text).ok());
    auto read = store_.read("okx-futures");
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_TRUE(read->has_value()) << text;
    EXPECT_EQ(**read, text);
  }
  ASSERT_TRUE(store_.remove("okx-futures").ok());
  EXPECT_FALSE(store_.read("okx-futures")->has_value());
  EXPECT_TRUE(store_.remove("okx-futures").ok());  // deleting nothing succeeds
}

TEST_F(CredentialKeyringTest, WritingOneEntryLeavesTheOthers) {
  for (const char* entry : kEntries) ASSERT_TRUE(store_.write(entry, entry).ok());
  ASSERT_TRUE(store_.write("okx-futures", "replaced").ok());
  for (const char* entry : kEntries) {
    const std::string expected = std::string(entry) == "okx-futures" ? "replaced" : entry;
    EXPECT_EQ(store_.read(entry)->value_or("?"), expected) << entry;
  }
}

}  // namespace
}  // namespace ht::credential_store_test
