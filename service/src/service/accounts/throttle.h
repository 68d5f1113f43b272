#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "net/clock.h"

namespace ht::service {

// Failed sign-ins counted per login and, separately, per client. Past a few allowed failures (3
// per login, 10 per client) each one closes its login and its client for a growing time, 1 s
// doubling up to 60 s. A key's count is forgotten 15 minutes after its last failure.
//
// A closed login refuses every attempt on it, from any client, unchecked and with the same
// answer whether the password is right or not, so the throttle never tells a guesser which one
// was right; once the wait has passed the next attempt is checked again. A closed client refuses
// its attempts on every login except those it has signed in to before: all local clients share
// 127.0.0.1, and a spray of guesses at other logins from that address must not lock the owner
// out of an account the owner uses from it. Parallel connections guess no faster than one
// connection, since attempts that come while closed are never checked.
//
// New accounts are counted per client on their own: 10, then the same growing wait between
// further ones.
class SignInThrottle {
 public:
  using Time = Clock::SteadyTime;

  // How long attempts on this login from this client must still wait; zero when they may go
  // ahead. An empty login (the development credential) counts against the client alone.
  std::chrono::milliseconds wait(std::string_view login, std::string_view client, Time now);
  // Counts a failed attempt and returns the wait it imposes.
  std::chrono::milliseconds failed(std::string_view login, std::string_view client, Time now);
  // The right password: the login's count starts again, and the client may go on signing in to
  // this login while it is closed to others. The client's count stays, so that one known account
  // cannot wipe out a spray of guesses at others from the same client.
  void succeeded(std::string_view login, std::string_view client, Time now);

  // How long this client must wait before its next new account; zero when it may create one,
  // which then counts.
  std::chrono::milliseconds sign_up(std::string_view client, Time now);

 private:
  struct Count {
    unsigned failures = 0;
    Time last{};
    Time open_at{};
  };
  using Counts = std::map<std::string, Count, std::less<>>;

  static std::chrono::milliseconds closed_for(Counts& counts, std::string_view key, Time now);
  static Time count_failure(Counts& counts, std::string_view key, unsigned allowed, Time now);
  bool trusted(std::string_view login, std::string_view client, Time now);

  std::mutex mutex_;
  Counts logins_;
  Counts clients_;
  Counts sign_ups_;
  // "client\nlogin" of every successful sign-in, with its time.
  std::map<std::string, Time, std::less<>> trusted_;
};

}  // namespace ht::service
