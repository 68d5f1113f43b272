#pragma once

#include <boost/json/object.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"
#include "net/loopback_server.h"

struct sqlite3;

namespace ht {
class Clock;
}

namespace ht::service {

// What the service's guards did to an account's positions, the venue being the only other
// evidence: every action (a stop moved, a close, a cancel, a refusal of the venue) is written to
// standard error as one line, "[guard] " and a JSON object, and the account's last actions are
// kept (table `guard_actions`) for GET "/position-guard/actions", newest first.
class GuardActions {
 public:
  static constexpr std::size_t kKept = 50;

  static Result<std::shared_ptr<GuardActions>> open(const std::filesystem::path& file,
                                                    Clock& clock);
  ~GuardActions();
  GuardActions(const GuardActions&) = delete;
  GuardActions& operator=(const GuardActions&) = delete;

  // `kind` is "stop", "close", "cancel" or "refusal"; `text` says it in the trader's words;
  // `fields` carries the figures (from, to, qty, order id, error) for the log line.
  void record(std::int64_t account, std::string_view symbol, std::string_view kind,
              std::string text, boost::json::object fields = {});

  // {actions: [{t, symbol, kind, text}]}, newest first.
  net::ServerResponse list(std::int64_t account);

 private:
  GuardActions(sqlite3* db, Clock& clock) : db_(db), clock_(clock) {}

  std::mutex mutex_;
  sqlite3* db_;
  Clock& clock_;
};

}  // namespace ht::service
