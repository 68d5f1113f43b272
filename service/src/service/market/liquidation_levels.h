#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "net/loopback_server.h"
#include "service/market/binance_market_feed.h"

namespace ht {
class Clock;
}

namespace ht::service {

// GET "/market/liquidation-levels?symbol=…&price=…": {available, coin, levels, realised:
// {available, levels, events}}. No venue publishes where other traders' open positions would be
// liquidated, so `levels` stays empty; `realised` lists the bands near the price where the
// venue has force-closed positions during the last 24 hours, from its public stream of forced
// closes: {price (the band's dollar-weighted price), longUsd (longs closed), shortUsd, usd,
// count}, bands of 0.1 % of the price within 10 % of it, the 40 largest by dollars.
class LiquidationLevels {
 public:
  explicit LiquidationLevels(Clock& clock) : clock_(clock) {}

  // A forced close the feed saw.
  void record(const std::string& symbol, const MarketLiquidation& liquidation);

  static bool owns(std::string_view path);
  // The query's symbol and reference price, decoded.
  net::ServerResponse answer(const std::string& symbol, std::string_view price);

 private:
  struct Event {
    double price;
    double usd;
    bool longs;
    std::int64_t time_ms;
  };
  void forget_old(std::int64_t now);

  Clock& clock_;
  std::mutex mutex_;
  std::map<std::string, std::deque<Event>, std::less<>> events_;
};

}  // namespace ht::service
