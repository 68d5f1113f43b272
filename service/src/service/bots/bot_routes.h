#pragma once

#include <boost/json/object.hpp>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "net/loopback_server.h"
#include "service/storage/storage_caps.h"

namespace ht {
class Clock;
}

namespace ht::service {

class BotEngine;
class BotStore;
struct BotInstanceRow;
struct BotScriptRow;
class BotValidations;

// The bot routes of one signed-in account: scripts ("/bots", "/bots/{id}"), their compile and
// verifier report, the parameters of a certified script, the service's own starter scripts
// ("/bots/templates"), the 7-day paper test of a script ("/bots/{id}/validation/start-wait",
// "/bots/{id}/validation-status") and the runs of certified scripts ("/bot-instances"). Another
// account's script or run answers 404, as one that does not exist.
class BotRoutes {
 public:
  BotRoutes(BotStore& store, BotEngine& engine, BotValidations& validations, Clock& clock,
            const StorageCaps& caps)
      : store_(store), engine_(engine), validations_(validations), clock_(clock), caps_(caps) {}

  // Whether a path (after any "/api" prefix) belongs to these routes.
  static bool owns(std::string_view path);
  // The label of the account's live Binance key of an id, none when it keeps no such key: the
  // account a LIVE start's confirmation must name.
  using KeyLabel =
      std::function<std::optional<std::string>(std::int64_t account, const std::string& key_id)>;
  void key_label(KeyLabel label) { key_label_ = std::move(label); }
  net::ServerResponse handle(const net::ServerRequest& req, std::string_view path,
                             std::int64_t account);

 private:
  net::ServerResponse instances(const net::ServerRequest& req, std::string_view path,
                                std::int64_t account);
  net::ServerResponse create_instance(const net::ServerRequest& req, std::int64_t account);
  net::ServerResponse start_live(const net::ServerRequest& req, std::int64_t account,
                                 const BotInstanceRow& row, const BotScriptRow& script);
  net::ServerResponse start_validation(const net::ServerRequest& req, std::int64_t account,
                                       const BotScriptRow& script);
  boost::json::object script_record(std::int64_t account, const BotScriptRow& row);
  // The refusal when the account's scripts, with one of `bytes` added in place of `replaced`
  // (empty for a new one), would pass a cap.
  std::optional<net::ServerResponse> over_cap(std::int64_t account, std::string_view replaced,
                                              std::size_t bytes);

  BotStore& store_;
  BotEngine& engine_;
  BotValidations& validations_;
  Clock& clock_;
  StorageCaps caps_;
  KeyLabel key_label_;
  // A check of the caps and the save it allows go together, so that parallel saves cannot both
  // pass it.
  std::mutex saving_;
};

}  // namespace ht::service
