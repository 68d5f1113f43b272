#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "net/http_client.h"
#include "net/loopback_server.h"

namespace ht {
class Clock;
}

namespace ht::service {

class BotStore;
class Store;

// What an account's bot runs came to: "/bot-instances/stats", "/bot-instances/theoretical-pnl"
// and the chart of one trade ("/bot-instances/{id}/trades/{tradeId}/chart"), read from the runs'
// kept trades and the candles the service keeps. A chart whose bars the store lacks asks the
// venue's klines (`klines_url`) for them once and keeps them; when the venue cannot answer, the
// kept bars are drawn as they are. Another account's run answers 404, as one that does not exist.
class BotResults {
 public:
  BotResults(BotStore& bots, Store& store, Clock& clock, net::HttpClient http,
             std::string klines_url)
      : bots_(bots),
        store_(store),
        clock_(clock),
        http_(std::move(http)),
        klines_url_(std::move(klines_url)) {}

  // Whether a path (after any "/api" prefix) belongs to these routes.
  static bool owns(std::string_view path);
  void handle(const net::ServerRequest& req, std::string_view path, std::int64_t account,
              std::function<void(net::ServerResponse)> send);

 private:
  BotStore& bots_;
  Store& store_;
  Clock& clock_;
  net::HttpClient http_;
  std::string klines_url_;

  net::ServerResponse summary(const net::ServerRequest& req, std::string_view path,
                              std::int64_t account);
  void chart(std::string_view path, std::int64_t account,
             std::function<void(net::ServerResponse)> send);
};

}  // namespace ht::service
