#pragma once

#include <cstdint>
#include <string_view>

#include "net/loopback_server.h"

namespace ht {
class Clock;
}

namespace ht::service {

class BotStore;
class Store;

// What an account's bot runs came to: "/bot-instances/stats", "/bot-instances/theoretical-pnl"
// and the chart of one trade ("/bot-instances/{id}/trades/{tradeId}/chart"), read from the runs'
// kept trades and the candles the service keeps. Another account's run answers 404, as one that
// does not exist.
class BotResults {
 public:
  BotResults(BotStore& bots, Store& store, Clock& clock)
      : bots_(bots), store_(store), clock_(clock) {}

  // Whether a path (after any "/api" prefix) belongs to these routes.
  static bool owns(std::string_view path);
  net::ServerResponse handle(const net::ServerRequest& req, std::string_view path,
                             std::int64_t account);

 private:
  BotStore& bots_;
  Store& store_;
  Clock& clock_;
};

}  // namespace ht::service
