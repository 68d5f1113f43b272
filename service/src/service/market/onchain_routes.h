#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/clock.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "net/loopback_server.h"

namespace ht::service {

class DerivativeHistory;

// The on-chain screens' routes, from what the venues publish:
//   GET "/onchain/overview"                       movers of the service's symbol list over 24 h
//   GET "/onchain/coin/<symbol>?period=&limit="    money-flow series, open interest, top L/S, score
//   GET "/onchain/coinpanel/<symbol>"              money flow over four windows, volume per venue
// Net taker flow is the candles' taker-buy quote volume less the rest (Binance USD-M), open
// interest comes through the service's kept history and the top traders' long/short ratio from
// the venue's public futures data; volume per exchange from each venue's own candles. Whale
// positions, supply and unlocks come from providers the service does not reach: they answer
// their unavailable forms (empty lists, null, `unlocksAvailable` false), never made-up numbers.
// Symbols are 2 to 20 capital letters and digits, else 400. No sign-in, like the charts' routes.
class OnchainRoutes {
 public:
  OnchainRoutes(net::HttpClient http, Clock& clock, const EndpointTable& endpoints,
                DerivativeHistory& history);

  static bool owns(std::string_view path);
  static bool valid_symbol(std::string_view symbol);
  void answer(const net::ServerRequest& req, std::string_view path,
              std::function<void(net::ServerResponse)> send);

  struct Bar;

 private:
  void overview(std::function<void(net::ServerResponse)> send);
  void coin(const std::string& symbol, std::string_view query,
            std::function<void(net::ServerResponse)> send);
  void coin_panel(const std::string& symbol, std::function<void(net::ServerResponse)> send);
  // A venue's candles as quote volumes and taker flow, oldest first; empty when it fails.
  void bars(std::string_view venue, const std::string& symbol, std::string_view interval, int limit,
            std::function<void(std::vector<Bar>)> done);

  net::HttpClient http_;
  Clock& clock_;
  const EndpointTable endpoints_;
  DerivativeHistory& history_;
  std::mutex mutex_;  // guards the kept overview
  std::optional<std::pair<Clock::SteadyTime, std::string>> overview_;
};

}  // namespace ht::service
