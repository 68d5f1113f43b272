#include "signals/secret_failures.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <limits>

namespace ht::signals {
namespace {

// 1 s once the free failures are spent, doubling with each further one, at most the longest.
std::chrono::milliseconds spacing(unsigned count) {
  const unsigned doublings = std::min(count - kFreeFailures, 5u);
  return std::min<std::chrono::milliseconds>(std::chrono::seconds(1) * (1u << doublings),
                                             kLongestFailureWait);
}

}  // namespace

SecretFailures::Sender& SecretFailures::sender_at(const std::string& sender, Time now) {
  auto& record = senders_[sender];
  if (record.count > 0 && now - record.last >= kFailureMemory) record = Sender{};
  return record;
}

std::chrono::milliseconds SecretFailures::turn(const std::string& sender, Time now) {
  std::lock_guard lock(mutex_);
  auto& record = sender_at(sender, now);
  if (record.count < kFreeFailures) return std::chrono::milliseconds(0);
  const Time at = std::max(now, record.next_turn);
  record.next_turn = at + spacing(record.count);
  return std::chrono::ceil<std::chrono::milliseconds>(at - now);
}

FailureVerdict SecretFailures::failed(const std::string& sender, Time now) {
  std::lock_guard lock(mutex_);
  auto& record = sender_at(sender, now);
  record.last = now;
  if (record.count < std::numeric_limits<unsigned>::max()) ++record.count;
  if (record.count >= kFreeFailures) {
    // The next request of this sender waits at least one spacing from this failure.
    record.next_turn = std::max(record.next_turn, now + spacing(record.count));
  }
  FailureVerdict verdict{record.count};
  // 5, 10, 20, 40, ...: the free allowance times a power of two.
  const unsigned count = record.count;
  if (count % kFreeFailures == 0 && std::has_single_bit(count / kFreeFailures)) {
    verdict.notice = fmt::format(
        "Signal server: {} requests in a row came with a wrong or missing secret; further ones "
        "from the same sender now wait before they are answered. If your sender is not "
        "misconfigured, another program on this computer may be guessing the secret",
        count);
  }
  return verdict;
}

}  // namespace ht::signals
