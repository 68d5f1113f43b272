#include "service/throttle.h"

#include <algorithm>

namespace ht::service {
namespace {

using namespace std::chrono_literals;

// A person mistypes a password a few times; this machine's users share one client address.
constexpr unsigned kLoginAllowed = 3;
constexpr unsigned kClientAllowed = 10;
constexpr auto kForgetAfter = std::chrono::minutes(15);
// Counts past this many are pruned of forgotten keys, so guessed logins cannot fill memory.
constexpr std::size_t kPruneAbove = 4096;

// The wait a key's failures impose: nothing for the first `allowed`, then 1 s doubling with each
// further failure, at most 60 s.
std::chrono::milliseconds failure_delay(unsigned failures, unsigned allowed) {
  if (failures <= allowed) return 0ms;
  const unsigned doublings = std::min(failures - allowed - 1, 6u);  // 1 s << 6 passes the longest
  return std::min<std::chrono::milliseconds>(1s * (1u << doublings), 60s);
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

std::chrono::milliseconds SignInThrottle::wait(std::string_view login, std::string_view client,
                                               Time now) {
  std::lock_guard lock(mutex_);
  auto longest = closed_for(clients_, client, now);
  if (!login.empty()) longest = std::max(longest, closed_for(logins_, login, now));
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

void SignInThrottle::succeeded(std::string_view login) {
  std::lock_guard lock(mutex_);
  if (const auto it = logins_.find(login); it != logins_.end()) logins_.erase(it);
}

}  // namespace ht::service
