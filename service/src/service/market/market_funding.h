#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "net/clock.h"
#include "net/http_client.h"
#include "net/loopback_server.h"

namespace ht::service {

// GET "/market/funding/<symbol>": {symbol, funding: {rate, markPrice, indexPrice,
// nextFundingTime} or null} from the Binance USD-M public premium index (rate a fraction, times
// in ms). An answer is kept for a few seconds, so every ladder polling one symbol costs the
// venue one request; a symbol the venue does not know, or a venue that cannot be reached, answers
// funding null, and the pages then ask the venue themselves.
class MarketFunding {
 public:
  // `rest_origin` is the venue's USD-M REST origin from the endpoint table.
  MarketFunding(net::HttpClient http, Clock& clock, std::string rest_origin)
      : http_(std::move(http)), clock_(clock), rest_origin_(std::move(rest_origin)) {}

  static bool owns(std::string_view path);
  void answer(std::string_view path, std::function<void(net::ServerResponse)> send);

 private:
  struct Kept {
    std::string funding;  // the funding member's JSON text
    Clock::SteadyTime at;
  };
  void keep(const std::string& symbol, std::string funding);

  net::HttpClient http_;
  Clock& clock_;
  const std::string rest_origin_;
  std::mutex mutex_;
  std::map<std::string, Kept> kept_;
};

}  // namespace ht::service
