#pragma once

#include <boost/json/object.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "service/bots/bot_store.h"

struct sqlite3;

namespace boost::asio {
class io_context;
}

namespace ht {
class Clock;
}

namespace ht::service {

class BotEngine;

// The free paper test a LIVE run needs: a PAPER run of one version of a script on one symbol for
// exactly 7 days, which cannot be stopped early, and at its end the report of the trades it
// opened in that window. A script saved again is another version: its earlier test no longer
// counts. At the end of the window the run is stopped and the report written, on the service's
// clock, or at the first look after it (a status call or a read of the script) when that comes
// first.
class BotValidations {
 public:
  static constexpr std::int64_t kDays = 7;
  static constexpr std::int64_t kDayMs = 86'400'000;

  static Result<std::unique_ptr<BotValidations>> open(const std::filesystem::path& file,
                                                      boost::asio::io_context& io, BotStore& bots,
                                                      BotEngine& engine, Clock& clock);
  ~BotValidations();
  BotValidations(const BotValidations&) = delete;
  BotValidations& operator=(const BotValidations&) = delete;

  // Why this version of the script cannot start a test now, if it cannot.
  std::optional<std::string> refusal(std::int64_t account, const BotScriptRow& script);
  // Records the started run `instance` as the script's test on `symbol` from now; answers the
  // reply of "/bots/{id}/validation/start-wait".
  Result<boost::json::object> begin(std::int64_t account, const BotScriptRow& script,
                                    const std::string& symbol, const std::string& instance);
  // The reply of "/bots/{id}/validation-status".
  boost::json::object status(std::int64_t account, const BotScriptRow& script);
  // Sets the script record's `validationReport`, `validationPendingSince` and `validationSymbol`.
  void describe(std::int64_t account, const BotScriptRow& script, boost::json::object& record);
  // Whether the run is a test still inside its 7 days.
  bool holds(std::int64_t account, std::string_view instance);
  // Ends every test an earlier process left running at its time.
  void watch_pending();
  // A test's window has passed by the clock: its run stops and its report is written.
  void expire(std::int64_t account, const std::string& script_id);
  // What a test's timer reaches of this object, cut off when it goes.
  struct Alive;

 private:
  struct Test {
    std::int64_t version = 0;
    std::string symbol;
    std::string instance;
    std::int64_t since_ms = 0;
    std::optional<std::string> report;
  };
  BotValidations(sqlite3* db, boost::asio::io_context& io, BotStore& bots, BotEngine& engine,
                 Clock& clock);
  // Ends the script's test at `end_ms` when it has not ended by then.
  void watch(std::int64_t account, const std::string& script_id, std::int64_t end_ms);
  // The script's test of its current version, its report written when the window has ended.
  std::optional<Test> current(std::int64_t account, const BotScriptRow& script);
  std::optional<Test> find(std::int64_t account, std::string_view script_id);
  std::string finish(std::int64_t account, const std::string& script_id, const Test& test);

  std::mutex mutex_;
  sqlite3* db_;
  boost::asio::io_context& io_;
  std::shared_ptr<Alive> alive_;
  BotStore& bots_;
  BotEngine& engine_;
  Clock& clock_;
};

// The report of a test: closed trades opened in [from_ms, to_ms) of the run's kept records, in
// the terminal's `ValidationReport` form. `fully_covered`: the run ran the whole window.
boost::json::object validation_report(const std::vector<std::string>& records,
                                      const std::string& symbol, std::int64_t from_ms,
                                      std::int64_t to_ms, bool fully_covered, std::int64_t now_ms);

}  // namespace ht::service
