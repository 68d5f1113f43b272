#include "service/accounts/throttle.h"

#include <algorithm>

namespace ht::service {
namespace {

using namespace std::chrono_literals;

// A person mistypes a password a few times; this machine's users share one client address.
constexpr unsigned kLoginAllowed = 3;
constexpr unsigned kClientAllowed = 10;
// New accounts a client may create at once: enough for a household or a test run; each costs an
// Argon2id hash and a row.
constexpr unsigned kSignUpsAtOnce = 10;
constexpr auto kForgetAfter = std::chrono::minutes(15);
// A client that signed in to a login stays trusted with it as long as its tokens live.
constexpr auto kTrustFor = std::chrono::hours(24 * 30);
// Counts past this many are pruned of forgotten keys, so guessed logins cannot fill memory.
constexpr std::size_t kPruneAbove = 4096;

// The wait a key's failures impose: nothing for the first `allowed`, then 1 s doubling with each
// further failure, at most 60 s.
std::chrono::milliseconds failure_delay(unsigned failures, unsigned allowed) {
  if (failures <= allowed) return 0ms;
  const unsigned doublings = std::min(failures - allowed - 1, 6u);  // 1 s << 6 passes the longest
  return std::min<std::chrono::milliseconds>(1s * (1u << doublings), 60s);
}

std::string pair_key(std::string_view client, std::string_view login) {
  std::string key(client);
  key += '\n';
  key += login;
  return key;
}

}  // namespace

std::chrono::milliseconds SignInThrottle::closed_for(Counts& counts, std::string_view key,
                                                     Time now) {
  const auto it = counts.find(key);
  if (it == counts.end() || it->second.open_at <= now) return 0ms;
  return std::chrono::ceil<std::chrono::milliseconds>(it->second.open_at - now);
}

SignInThrottle::Time SignInThrottle::count_failure(Counts& counts, std::string_view key,
                                                   unsigned allowed, Time now) {
  if (counts.size() > kPruneAbove) {
    std::erase_if(counts,
                  [now](const auto& entry) { return now - entry.second.last > kForgetAfter; });
  }
  auto [it, added] = counts.try_emplace(std::string(key));
  auto& count = it->second;
  if (!added && now - count.last > kForgetAfter) count = Count{};
  ++count.failures;
  count.last = now;
  count.open_at = now + failure_delay(count.failures, allowed);
  return count.open_at;
}

bool SignInThrottle::trusted(std::string_view login, std::string_view client, Time now) {
  if (login.empty()) return false;
  const auto it = trusted_.find(pair_key(client, login));
  return it != trusted_.end() && now - it->second <= kTrustFor;
}

std::chrono::milliseconds SignInThrottle::wait(std::string_view login, std::string_view client,
                                               Time now) {
  std::lock_guard lock(mutex_);
  auto longest = login.empty() ? 0ms : closed_for(logins_, login, now);
  if (!trusted(login, client, now)) longest = std::max(longest, closed_for(clients_, client, now));
  return longest;
}

std::chrono::milliseconds SignInThrottle::failed(std::string_view login, std::string_view client,
                                                 Time now) {
  std::lock_guard lock(mutex_);
  auto open_at = count_failure(clients_, client, kClientAllowed, now);
  if (!login.empty())
    open_at = std::max(open_at, count_failure(logins_, login, kLoginAllowed, now));
  return std::chrono::ceil<std::chrono::milliseconds>(open_at - now);
}

void SignInThrottle::succeeded(std::string_view login, std::string_view client, Time now) {
  std::lock_guard lock(mutex_);
  if (const auto it = logins_.find(login); it != logins_.end()) logins_.erase(it);
  if (login.empty()) return;
  if (trusted_.size() > kPruneAbove) {
    std::erase_if(trusted_, [now](const auto& entry) { return now - entry.second > kTrustFor; });
  }
  trusted_.insert_or_assign(pair_key(client, login), now);
}

std::chrono::milliseconds SignInThrottle::sign_up(std::string_view client, Time now) {
  std::lock_guard lock(mutex_);
  if (const auto wait = closed_for(sign_ups_, client, now); wait.count() > 0) return wait;
  // Counted as it is let through, so that the tenth already closes the way to an eleventh.
  count_failure(sign_ups_, client, kSignUpsAtOnce - 1, now);
  return 0ms;
}

}  // namespace ht::service
