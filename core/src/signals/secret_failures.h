#pragma once

// Requests refused for a wrong or missing secret, counted for each sending user of this computer
// (net/peer_owner.h; where the system cannot tell, all senders share one count). A sender's first
// few failures cost nothing, as a sender being set up needs; after that its requests wait their
// turn, one at a time and further apart, before the secret is even looked at, so that guessing
// takes years instead of seconds and the time of an answer tells nothing. Other users' requests,
// the trader's own sender among them, are not held up.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace ht::signals {

// Failures a sender may make before its requests wait.
inline constexpr unsigned kFreeFailures = 5;
// The longest spacing between two requests of a sender that keeps failing.
inline constexpr std::chrono::seconds kLongestFailureWait{30};
// A quiet spell after which a sender's count starts afresh.
inline constexpr std::chrono::minutes kFailureMemory{10};

struct FailureVerdict {
  unsigned count = 0;  // the sender's refused requests in a row, this one included
  // What the trader is told: when the waits begin and each time the count doubles after that.
  std::optional<std::string> notice{};
};

class SecretFailures {
 public:
  using Time = std::chrono::steady_clock::time_point;

  // How long a request of `sender` waits before it is decided, reserving its turn.
  std::chrono::milliseconds turn(const std::string& sender, Time now);
  // One more refused request of `sender`.
  FailureVerdict failed(const std::string& sender, Time now);

 private:
  struct Sender {
    unsigned count = 0;
    Time last{};
    Time next_turn{};
  };
  // The sender's record, forgotten after a quiet spell; the caller holds the mutex.
  Sender& sender_at(const std::string& sender, Time now);

  std::mutex mutex_;
  std::map<std::string, Sender> senders_;
};

}  // namespace ht::signals
