#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "net/clock.h"

namespace ht::service {

// Failed sign-ins counted per login and per client. Past a few allowed failures (3 per login, 10
// per client) each one closes its login and its client for a growing time, 1 s doubling up to
// 60 s: attempts that come while either is closed are
// refused unchecked, so parallel connections guess no faster than one connection, and the failing
// answer itself waits the time out. A key's count is forgotten 15 minutes after its last failure.
class SignInThrottle {
 public:
  using Time = Clock::SteadyTime;

  // How long attempts on this login from this client must still wait; zero when they may go
  // ahead. An empty login (the development credential) counts against the client alone.
  std::chrono::milliseconds wait(std::string_view login, std::string_view client, Time now);
  // Counts a failed attempt and returns the wait it imposes.
  std::chrono::milliseconds failed(std::string_view login, std::string_view client, Time now);
  // The right password: the login's count starts again. The client's does not, so that one known
  // account cannot wipe out a spray of guesses at others from the same client.
  void succeeded(std::string_view login);

 private:
  struct Count {
    unsigned failures = 0;
    Time last{};
    Time open_at{};
  };
  using Counts = std::map<std::string, Count, std::less<>>;

  static std::chrono::milliseconds closed_for(Counts& counts, std::string_view key, Time now);
  static Time count_failure(Counts& counts, std::string_view key, unsigned allowed, Time now);

  std::mutex mutex_;
  Counts logins_;
  Counts clients_;
};

}  // namespace ht::service
