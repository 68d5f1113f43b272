#pragma once

#include <cstdint>
#include <string_view>

#include "net/loopback_server.h"

namespace ht {
class Clock;
}

namespace ht::service {

class BotEngine;
class BotStore;
class BotsChannel;

// The bot routes of one signed-in account: scripts ("/bots", "/bots/{id}"), their compile and
// verifier report, the parameters of a certified script, the service's own starter scripts
// ("/bots/templates"), the runs of certified scripts ("/bot-instances") and "/ai/generate", which
// answers "ai_unavailable". Another account's script or run answers 404, as one that does not
// exist.
class BotRoutes {
 public:
  BotRoutes(BotStore& store, BotEngine& engine, Clock& clock)
      : store_(store), engine_(engine), clock_(clock) {}

  // Whether a path (after any "/api" prefix) belongs to these routes.
  static bool owns(std::string_view path);
  net::ServerResponse handle(const net::ServerRequest& req, std::string_view path,
                             std::int64_t account);

 private:
  net::ServerResponse instances(const net::ServerRequest& req, std::string_view path,
                                std::int64_t account);
  net::ServerResponse create_instance(const net::ServerRequest& req, std::int64_t account);

  BotStore& store_;
  BotEngine& engine_;
  Clock& clock_;
};

}  // namespace ht::service
