#pragma once

// Candles straight from the venues' public kline endpoints, with the maker's service as the
// fallback: what the chart loads first, refreshes and pages back through.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "candles/candle_cache.h"
#include "net/clock.h"
#include "net/http_client.h"

namespace ht {

class EndpointTable;

// How long a venue's kline endpoint is left alone after it answered 429 or 418.
inline constexpr std::chrono::milliseconds kKlineCooldown{60'000};

// The venues whose kline endpoint answered with a rate limit, and when (on the steady clock).
class KlineCooldowns {
 public:
  bool cooling_down(std::string_view venue, Clock& clock);
  void mark_rate_limited(std::string_view venue, Clock& clock);

 private:
  std::mutex mutex_;
  std::map<std::string, Clock::SteadyTime, std::less<>> since_;
};

// The process's cool-downs.
KlineCooldowns& kline_cooldowns();

struct DirectKlineRequest {
  std::string symbol;
  std::string interval;
  std::uint32_t limit = 0;
  std::optional<std::string> venue{};
  std::optional<std::uint64_t> end_time{};  // ms: bars older than this
};

// fetch_klines_fast, on the shared client: the venue's own endpoint (4 s) unless it cannot serve
// the interval, is cooling down, fails or answers nothing; then the service (8 s), whose failure is
// the reply. The bars go into the candle cache file; the reply is the last `limit` of them, or all
// of them for a page older than `end_time`.
boost::asio::awaitable<Result<std::vector<CachedCandle>>> fetch_direct_klines(
    net::HttpClient http, const EndpointTable& endpoints, std::string service_base,
    std::optional<std::filesystem::path> data_dir, Clock& clock, KlineCooldowns& cooldowns,
    DirectKlineRequest request);

}  // namespace ht
