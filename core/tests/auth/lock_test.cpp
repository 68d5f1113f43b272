// The terminal lock: Argon2id PHC strings, the five-attempt lock-out on the steady clock, the
// password rules, keyring failures, and the core's own refusal of guarded commands while locked.

#include "auth/lock.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <regex>

#include "../ipc/test_app.h"
#include "ipc/auth.h"
#include "ipc/catalogue.h"
#include "ipc/dispatcher.h"
#include "memory_store.h"
#include "signals/signal_server_state.h"

namespace ht::auth {
namespace {

using namespace std::chrono_literals;
using testing::MemoryStore;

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
  EXPECT_FALSE(status.enabled);
  EXPECT_TRUE(status.unlocked);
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
  EXPECT_TRUE(check_terminal_password(*phc, "secret1"));
  EXPECT_FALSE(check_terminal_password(*phc, "secret2"));
  // Two hashes of one password differ by their salt.
  EXPECT_NE(*hash_terminal_password("secret1"), *phc);
}

TEST_F(LockTest, FiveWrongAttemptsLockOutEvenTheRightPasswordForThirtySeconds) {
  set_password("secret1");
  TerminalLock fresh(store_, clock_);  // a new start: locked
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(*fresh.verify("wrong")) << i;
  auto sixth = fresh.verify("secret1");
  ASSERT_FALSE(sixth.ok());
  EXPECT_EQ(sixth.error(), kTooManyAttempts);
  EXPECT_FALSE(fresh.status().unlocked);

  // Moving the wall clock does not end the lock-out; only time passing does.
  clock_.set_wall_ms(1'900'000'000'000);
  EXPECT_FALSE(fresh.verify("secret1").ok());
  clock_.advance(29'999ms);
  EXPECT_FALSE(fresh.verify("secret1").ok());
  clock_.advance(1ms);
  EXPECT_TRUE(*fresh.verify("secret1"));
  EXPECT_TRUE(fresh.status().unlocked);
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
  EXPECT_FALSE(lock_.status().enabled);
  EXPECT_TRUE(lock_.status().unlocked);
  EXPECT_TRUE(lock_.gate().ok());

  set_password("secret2");
  lock_.remove_password();
  EXPECT_FALSE(lock_.status().enabled);
  EXPECT_TRUE(lock_.gate().ok());
}

TEST_F(LockTest, AnUnparsableStoredHashMakesEveryAttemptWrong) {
  ASSERT_TRUE(store_.write(kKeyringService, kLockUser, "not a phc string").ok());
  EXPECT_FALSE(*lock_.verify("not a phc string"));
  EXPECT_FALSE(*lock_.verify(""));
}

TEST_F(LockTest, AKeyringThatCannotBeReadIsNotTakenForNoPassword) {
  set_password("secret1");
  TerminalLock fresh(store_, clock_);
  store_.fail_reads = true;
  const auto status = fresh.status();
  EXPECT_TRUE(status.enabled);
  EXPECT_FALSE(status.unlocked);
  EXPECT_FALSE(fresh.verify("secret1").ok());
  EXPECT_FALSE(fresh.gate().ok());
  EXPECT_FALSE(fresh.set(std::nullopt, "secret2").ok());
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

TEST_F(LockTest, GuardedCommandsAnswerTerminalIsLockedAndDoNothingUntilUnlocked) {
  set_password("secret1");
  TerminalLock fresh(store_, clock_);  // a new start with a password set
  ipc::Catalogue catalogue;
  std::atomic<int> ran{0};
  catalogue.attach(ipc::cmd::stop_signal_server, [&ran](AppHandle&, SignalServerState&) { ++ran; });
  catalogue.attach(ipc::cmd::exchange_links, [&ran]() {
    ++ran;
    return std::vector<int>{};
  });
  ipc::guard_with_terminal_lock(catalogue, fresh);

  ht::testing::TestApp app;
  ht::testing::Answers answers;
  auto call = [&](int id, const char* name) {
    ASSERT_TRUE(ipc::dispatch(catalogue,
                              ipc::Call{name, boost::json::value(), &app, answers.reply_for(id)}));
  };
  call(0, "stop_signal_server");
  call(1, "exchange_links");  // reads no keys: never guarded
  ASSERT_TRUE(answers.wait_for(2));
  EXPECT_EQ(ran.load(), 1);
  for (const auto& a : answers.all()) {
    if (a.id == 0) {
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(a.json, R"("terminal is locked")");
    } else {
      EXPECT_TRUE(a.ok);
    }
  }

  ASSERT_TRUE(*fresh.verify("secret1"));
  call(2, "stop_signal_server");
  ASSERT_TRUE(answers.wait_for(3));
  EXPECT_EQ(ran.load(), 2);
}

}  // namespace
}  // namespace ht::auth
