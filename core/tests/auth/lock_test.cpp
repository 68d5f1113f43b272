// The terminal lock: Argon2id PHC strings, the five-attempt lock-out on the steady clock, the
// password rules, keyring failures, and the core's own refusal of guarded commands while locked
// or while the keyring cannot be read.

#include "auth/lock.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <regex>

#include "../ipc/test_app.h"
#include "crypto/password_hash.h"
#include "ipc/auth.h"
#include "ipc/catalogue.h"
#include "ipc/dispatcher.h"
#include "memory_store.h"
#include "signals/signal_server_state.h"

namespace ht::auth::lock_test {
namespace {

using namespace std::chrono_literals;
using test_support::MemoryStore;

class LockTest : public ::testing::Test {
 protected:
  void set_password(const char* password) { ASSERT_TRUE(lock_.set(std::nullopt, password).ok()); }

  MemoryStore store_;
  ManualClock clock_{1'700'000'000'000};
  TerminalLock lock_{store_, clock_};
};

TEST_F(LockTest, NoPasswordLeavesEverythingOpen) {
  EXPECT_TRUE(*lock_.verify("anything"));
  const auto status = lock_.status();
  ASSERT_TRUE(status.ok());
  EXPECT_FALSE(status->enabled);
  EXPECT_TRUE(status->unlocked);
  EXPECT_TRUE(lock_.clear("whatever").ok());
  EXPECT_TRUE(lock_.gate().ok());
  // With nothing stored, `current` is not looked at.
  EXPECT_TRUE(lock_.set(std::string("ignored"), "secret1").ok());
}

TEST_F(LockTest, StoredHashIsArgon2idWithTheAgreedParameters) {
  set_password("secret1");
  const auto phc = store_.get(kLockUser);
  ASSERT_TRUE(phc);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      *phc, m,
      std::regex(R"(\$argon2id\$v=19\$m=19456,t=2,p=1\$([A-Za-z0-9+/]+)\$([A-Za-z0-9+/]+))")))
      << *phc;
  EXPECT_EQ(m[1].length(), 22);  // 16 bytes in unpadded base64
  EXPECT_EQ(m[2].length(), 43);  // 32 bytes
  EXPECT_EQ(crypto::check_password(*phc, "secret1"), crypto::PasswordCheck::match);
  EXPECT_EQ(crypto::check_password(*phc, "secret2"), crypto::PasswordCheck::mismatch);
  EXPECT_EQ(crypto::check_password("$argon2id$garbage", "secret1"),
            crypto::PasswordCheck::unreadable);
  // Two hashes of one password differ by their salt.
  EXPECT_NE(*crypto::hash_password("secret1"), *phc);
}

TEST_F(LockTest, FiveWrongAttemptsLockOutEvenTheRightPasswordForThirtySeconds) {
  set_password("secret1");
  TerminalLock fresh(store_, clock_);  // a new start: locked
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(*fresh.verify("wrong")) << i;
  auto sixth = fresh.verify("secret1");
  ASSERT_FALSE(sixth.ok());
  EXPECT_EQ(sixth.error(), kTooManyAttempts);
  EXPECT_FALSE(fresh.status()->unlocked);

  // Moving the wall clock does not end the lock-out; only time passing does.
  clock_.set_wall_ms(1'900'000'000'000);
  EXPECT_FALSE(fresh.verify("secret1").ok());
  clock_.advance(29'999ms);
  EXPECT_FALSE(fresh.verify("secret1").ok());
  clock_.advance(1ms);
  EXPECT_TRUE(*fresh.verify("secret1"));
  EXPECT_TRUE(fresh.status()->unlocked);
}

// The count and the lock-out are kept with the hash: a restart of the terminal gives nobody five
// more tries, and a lock-out runs on for what is left of it.
TEST_F(LockTest, TheCountAndTheLockOutSurviveARestart) {
  set_password("secret1");
  const std::string phc = *store_.get(kLockUser);
  {
    TerminalLock run(store_, clock_);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(*run.verify("wrong"));
  }
  EXPECT_EQ(*store_.get(kLockUser), phc + "\nfailures=3");
  {
    TerminalLock run(store_, clock_);
    EXPECT_FALSE(*run.verify("wrong"));
    EXPECT_FALSE(*run.verify("wrong"));  // the fifth across both runs
    EXPECT_EQ(run.verify("secret1").error(), kTooManyAttempts);
  }
  EXPECT_EQ(*store_.get(kLockUser), phc + "\nlocked_until_ms=1700000030000");

  clock_.advance(10'000ms);
  TerminalLock run(store_, clock_);
  EXPECT_EQ(run.verify("secret1").error(), kTooManyAttempts);
  clock_.advance(19'999ms);
  EXPECT_EQ(run.verify("secret1").error(), kTooManyAttempts);
  clock_.advance(1ms);
  EXPECT_TRUE(*run.verify("secret1"));
  // A clean record again: the hash alone.
  EXPECT_EQ(*store_.get(kLockUser), phc);
}

// A wall clock set back after a lock-out began must not stretch it past one lock-out.
TEST_F(LockTest, AStoredLockOutLastsAtMostThirtySecondsFromTheRestart) {
  set_password("secret1");
  const std::string phc = *store_.get(kLockUser);
  ASSERT_TRUE(store_
                  .write(kKeyringService, kLockUser,
                         phc + "\nlocked_until_ms=" + std::to_string(clock_.wall_ms() + 3'600'000))
                  .ok());
  TerminalLock run(store_, clock_);
  EXPECT_EQ(run.verify("secret1").error(), kTooManyAttempts);
  clock_.advance(30'000ms);
  EXPECT_TRUE(*run.verify("secret1"));
}

TEST(StoredLock, ReadsTheHashAloneAndTheLinesKeptWithIt) {
  struct Case {
    const char* text;
    StoredLock read;
  } cases[] = {
      {"$argon2id$v=19$x", {"$argon2id$v=19$x", 0, 0}},  // as earlier builds stored it
      {"$argon2id$x\nfailures=4", {"$argon2id$x", 4, 0}},
      {"$argon2id$x\nfailures=0\nlocked_until_ms=1700000030000", {"$argon2id$x", 0, 1700000030000}},
      {"$argon2id$x\nlocked_until_ms=soon\nfailures=-2\nnext=1", {"$argon2id$x", 0, 0}},
      {"", {"", 0, 0}},
  };
  for (const auto& c : cases) {
    const auto read = parse_stored_lock(c.text);
    EXPECT_EQ(read.phc, c.read.phc) << c.text;
    EXPECT_EQ(read.failures, c.read.failures) << c.text;
    EXPECT_EQ(read.locked_until_ms, c.read.locked_until_ms) << c.text;
  }
  EXPECT_EQ(stored_lock_text({"h", 0, 0}), "h");
  EXPECT_EQ(stored_lock_text({"h", 2, 5}), "h\nfailures=2\nlocked_until_ms=5");
}

TEST_F(LockTest, ARightAttemptResetsTheCount) {
  set_password("secret1");
  TerminalLock fresh(store_, clock_);
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(*fresh.verify("wrong"));
  EXPECT_TRUE(*fresh.verify("secret1"));
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(*fresh.verify("wrong"));
  EXPECT_TRUE(*fresh.verify("secret1"));
}

TEST_F(LockTest, SetAndClearCheckTheCurrentPasswordAndCountTowardTheLockOut) {
  set_password("secret1");
  struct Case {
    const char* what;
    Status (*call)(TerminalLock&);
  } cases[] = {
      {"set", [](TerminalLock& l) { return l.set(std::string("bad"), "secret2"); }},
      {"set with null", [](TerminalLock& l) { return l.set(std::nullopt, "secret2"); }},
      {"clear", [](TerminalLock& l) { return l.clear("bad"); }},
  };
  for (const auto& c : cases) {
    auto r = c.call(lock_);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), kCurrentWrong) << c.what;
  }
  EXPECT_FALSE(*lock_.verify("bad"));
  EXPECT_FALSE(*lock_.verify("bad"));  // the fifth wrong attempt
  auto locked = lock_.clear("secret1");
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error(), kTooManyAttempts);
  EXPECT_TRUE(store_.get(kLockUser));
}

TEST_F(LockTest, NewPasswordsNeedSixCharactersCountedAsUnicodeCharacters) {
  struct Case {
    const char* next;
    bool ok;
  } cases[] = {
      {"12345", false},      {"123456", true},
      {"пароль", true},       // six Cyrillic letters, twelve bytes
      {"密码密码密", false},  // five characters, fifteen bytes
      {"🔒🔒🔒🔒🔒🔒", true},       // six characters outside the basic plane
  };
  for (const auto& c : cases) {
    MemoryStore store;
    TerminalLock lock(store, clock_);
    auto r = lock.set(std::nullopt, c.next);
    EXPECT_EQ(r.ok(), c.ok) << c.next;
    if (!c.ok) {
      EXPECT_EQ(r.error(), "Password must be at least 6 characters") << c.next;
    } else {
      EXPECT_TRUE(*lock.verify(c.next)) << c.next;
    }
  }
}

TEST_F(LockTest, ClearAndRemoveLeaveNoPasswordAndAnOpenGate) {
  set_password("secret1");
  ASSERT_TRUE(lock_.clear("secret1").ok());
  EXPECT_FALSE(store_.get(kLockUser));
  EXPECT_FALSE(lock_.status()->enabled);
  EXPECT_TRUE(lock_.status()->unlocked);
  EXPECT_TRUE(lock_.gate().ok());

  set_password("secret2");
  lock_.remove_password();
  EXPECT_FALSE(lock_.status()->enabled);
  EXPECT_TRUE(lock_.gate().ok());
}

TEST_F(LockTest, AnUnparsableStoredHashMakesEveryAttemptWrong) {
  ASSERT_TRUE(store_.write(kKeyringService, kLockUser, "not a phc string").ok());
  EXPECT_FALSE(*lock_.verify("not a phc string"));
  EXPECT_FALSE(*lock_.verify(""));
}

TEST(KeyringUnavailable, NamesTheKeyringOnceBeforeItsReason) {
  EXPECT_EQ(keyring_unavailable("keyring: Could not connect: No such file or directory"),
            "system keyring unavailable: Could not connect: No such file or directory");
  EXPECT_EQ(keyring_unavailable("keyring did not answer"),
            "system keyring unavailable: keyring did not answer");
}

// An unreadable keyring is neither "no password" (that would open in-memory keys) nor a password
// to ask for (nobody could give it): every call that needs the hash says why it cannot answer,
// with or without a password stored, until the keyring answers again.
TEST_F(LockTest, AKeyringThatCannotBeReadIsReportedAsUnavailableUntilItAnswers) {
  for (const bool with_password : {false, true}) {
    MemoryStore store;
    if (with_password) {
      ASSERT_TRUE(TerminalLock(store, clock_).set(std::nullopt, "secret1").ok());
    }
    TerminalLock fresh(store, clock_);
    store.fail_reads = true;
    const std::string unavailable = "system keyring unavailable: no answer";
    const auto status = fresh.status();
    ASSERT_FALSE(status.ok()) << with_password;
    EXPECT_EQ(status.error(), unavailable);
    EXPECT_EQ(fresh.verify("secret1").error(), unavailable);
    EXPECT_EQ(fresh.gate().error(), unavailable);
    EXPECT_EQ(fresh.set(std::nullopt, "secret2").error(), unavailable);
    EXPECT_EQ(fresh.clear("secret1").error(), unavailable);
    EXPECT_EQ(store.get(kLockUser).has_value(), with_password);

    // Asked again once the keyring is back: the stored state as it is.
    store.fail_reads = false;
    ASSERT_TRUE(fresh.status().ok());
    EXPECT_EQ(fresh.status()->enabled, with_password);
    EXPECT_EQ(fresh.status()->unlocked, !with_password);
    EXPECT_EQ(fresh.gate().ok(), !with_password);
  }
}

TEST_F(LockTest, AFailedStoreKeepsTheOldPassword) {
  set_password("secret1");
  store_.fail_writes = true;
  auto r = lock_.set(std::string("secret1"), "secret2");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "keyring: collection is locked");
  store_.fail_writes = false;
  EXPECT_TRUE(*lock_.verify("secret1"));
}

// A catalogue with one guarded body (stop_signal_server) and one never guarded (exchange_links),
// each counting its runs, behind the guard of `lock`.
class GuardedCatalogue {
 public:
  explicit GuardedCatalogue(TerminalLock& lock) {
    catalogue_.attach(ipc::cmd::stop_signal_server,
                      [this](AppHandle&, SignalServerState&) { ++ran_; });
    catalogue_.attach(ipc::cmd::exchange_links, [this]() {
      ++ran_;
      return std::vector<int>{};
    });
    ipc::guard_with_terminal_lock(catalogue_, lock);
  }

  // The reply to one call without arguments: "ok" or the error's JSON text.
  std::string call(const char* name) {
    const int id = next_id_++;
    EXPECT_TRUE(ipc::dispatch(
        catalogue_, ipc::Call{name, boost::json::value(), &app_, answers_.reply_for(id)}));
    EXPECT_TRUE(answers_.wait_for(static_cast<std::size_t>(next_id_)));
    for (const auto& a : answers_.all()) {
      if (a.id == id) return a.ok ? "ok" : a.json;
    }
    return "no answer";
  }
  int ran() const { return ran_.load(); }

 private:
  ipc::Catalogue catalogue_;
  std::atomic<int> ran_{0};
  ht::test_support::TestApp app_;
  ht::test_support::Answers answers_;
  int next_id_ = 0;
};

TEST_F(LockTest, GuardedCommandsAnswerTerminalIsLockedAndDoNothingUntilUnlocked) {
  set_password("secret1");
  TerminalLock fresh(store_, clock_);  // a new start with a password set
  GuardedCatalogue commands(fresh);
  EXPECT_EQ(commands.call("stop_signal_server"), R"("terminal is locked")");
  EXPECT_EQ(commands.call("exchange_links"), "ok");  // reads no keys: never guarded
  EXPECT_EQ(commands.ran(), 1);

  ASSERT_TRUE(*fresh.verify("secret1"));
  EXPECT_EQ(commands.call("stop_signal_server"), "ok");
  EXPECT_EQ(commands.ran(), 2);
}

TEST_F(LockTest, GuardedCommandsAnswerTheKeyringOutageAndDoNothingUntilItAnswers) {
  TerminalLock fresh(store_, clock_);  // no password stored, but nobody can know that
  GuardedCatalogue commands(fresh);
  store_.fail_reads = true;
  EXPECT_EQ(commands.call("stop_signal_server"), R"("system keyring unavailable: no answer")");
  EXPECT_EQ(commands.call("exchange_links"), "ok");
  EXPECT_EQ(commands.ran(), 1);

  store_.fail_reads = false;
  EXPECT_EQ(commands.call("stop_signal_server"), "ok");
  EXPECT_EQ(commands.ran(), 2);
}

}  // namespace
}  // namespace ht::auth::lock_test
