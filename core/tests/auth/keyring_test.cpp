// The libsecret keyring against a real Secret Service. The test command runs these inside a
// private D-Bus session with gnome-keyring unlocked by a throw-away password; without a session
// bus there is no keyring to talk to and they are skipped with that reason.

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "auth/secret_store.h"

namespace ht::auth::keyring_test {
namespace {

class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
      GTEST_SKIP() << "no D-Bus session: run inside dbus-run-session with an unlocked keyring";
    }
  }
  // A user name of this run only, so that runs never see each other's entries.
  std::string user_ = "test-" + std::to_string(std::random_device{}());
  std::unique_ptr<SecretStore> store_ = make_libsecret_store();
};

TEST_F(KeyringTest, StoresReadsReplacesAndDeletesAnEntry) {
  auto absent = store_->read(kKeyringService, user_);
  ASSERT_TRUE(absent.ok()) << absent.error();
  EXPECT_FALSE(absent->has_value());

  ASSERT_TRUE(store_->write(kKeyringService, user_, "first").ok());
  ASSERT_TRUE(store_->write(kKeyringService, user_, "sécond ✓").ok());
  auto read = store_->read(kKeyringService, user_);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->value_or(""), "sécond ✓");

  ASSERT_TRUE(store_->remove(kKeyringService, user_).ok());
  EXPECT_FALSE(store_->read(kKeyringService, user_)->has_value());
  EXPECT_TRUE(store_->remove(kKeyringService, user_).ok());  // deleting nothing is fine
}

TEST_F(KeyringTest, EntriesOfOtherUsersStayApart) {
  const auto other = user_ + "-other";
  ASSERT_TRUE(store_->write(kKeyringService, user_, "a").ok());
  ASSERT_TRUE(store_->write(kKeyringService, other, "b").ok());
  EXPECT_EQ(store_->read(kKeyringService, user_)->value_or(""), "a");
  EXPECT_EQ(store_->read(kKeyringService, other)->value_or(""), "b");
  (void)store_->remove(kKeyringService, user_);
  (void)store_->remove(kKeyringService, other);
}

}  // namespace
}  // namespace ht::auth::keyring_test
