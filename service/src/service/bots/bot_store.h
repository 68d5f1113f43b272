#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

struct sqlite3;

namespace ht::service {

// One stored bot script of an account. The editor model and the compile report are kept as the
// JSON texts the routes answer with.
struct BotScriptRow {
  std::string id;
  std::string name;
  std::string source;
  std::string builder_json = "null";
  std::int64_t version = 1;
  std::optional<std::string> ast_hash;
  std::string status = "DRAFT";
  std::string report_json = "null";
  std::int64_t created_ms = 0;
  std::int64_t updated_ms = 0;
};

// One run of a script on one symbol. Parameter overrides are kept as the JSON object sent.
struct BotInstanceRow {
  std::string id;
  std::string script_id;
  std::string symbol;
  std::string mode;  // "PAPER" or "LIVE"
  std::optional<std::string> key_id;
  std::string params_json = "{}";
  std::string state = "STOPPED";
  std::optional<std::string> state_msg;
  std::optional<std::int64_t> started_ms;
  std::optional<std::int64_t> stopped_ms;
  std::int64_t created_ms = 0;
};

// The members a save changes; absent ones stay.
struct BotScriptPatch {
  std::optional<std::string> name;
  std::optional<std::string> source;
  std::optional<std::string> builder_json;
};

// The bots' SQLite file: every row belongs to one account and every query names it, so one
// account never reads, changes or learns of another's scripts.
class BotStore {
 public:
  static Result<std::unique_ptr<BotStore>> open(const std::filesystem::path& file);
  ~BotStore();
  BotStore(const BotStore&) = delete;
  BotStore& operator=(const BotStore&) = delete;

  // Where a read of an account's scripts, oldest first, stopped: the last script read.
  struct ScriptsRead {
    std::int64_t created_ms = std::numeric_limits<std::int64_t>::min();
    std::string id;
  };
  // The account's scripts after `after`, oldest first, up to the first that takes the batch past
  // `bytes`; moves `after` to the last one read.
  Result<std::vector<BotScriptRow>> scripts_after(std::int64_t account, ScriptsRead& after,
                                                  std::size_t bytes);
  // How many scripts the account keeps and the bytes of their sources and editor models, leaving
  // out the script `except_id` (the one a save replaces).
  struct Usage {
    std::size_t scripts = 0;
    std::size_t bytes = 0;
  };
  Usage usage(std::int64_t account, std::string_view except_id = {});
  std::optional<BotScriptRow> script(std::int64_t account, std::string_view id);
  Result<BotScriptRow> create(std::int64_t account, BotScriptRow row);
  // A changed source is a new version and a draft again: its earlier verdict no longer holds.
  Result<std::optional<BotScriptRow>> update(std::int64_t account, std::string_view id,
                                             const BotScriptPatch& patch, std::int64_t now_ms);
  bool remove(std::int64_t account, std::string_view id);
  // The compile's verdict on `version`; a script saved again meanwhile keeps its draft state.
  Result<std::optional<BotScriptRow>> set_verdict(std::int64_t account, std::string_view id,
                                                  std::int64_t version, std::string_view status,
                                                  std::string_view report_json,
                                                  std::optional<std::string> ast_hash,
                                                  std::int64_t now_ms);

  std::vector<BotInstanceRow> instances(std::int64_t account);
  std::optional<BotInstanceRow> instance(std::int64_t account, std::string_view id);
  Result<BotInstanceRow> create_instance(std::int64_t account, BotInstanceRow row);
  // A run's trades as JSON records by their number; a record of a number already kept replaces it.
  Status save_trades(std::int64_t account, std::string_view instance,
                     const std::vector<std::pair<std::int64_t, std::string>>& trades);
  // The run's trade records, oldest first.
  std::vector<std::string> trades(std::int64_t account, std::string_view instance);
  // The runs of every account left RUNNING by an earlier process, with their accounts: the run
  // engine resumes them at start.
  std::vector<std::pair<std::int64_t, BotInstanceRow>> running_instances();
  // The opening time of the last bar a run has acted on, so that a resumed run catches up on the
  // bars it missed and acts on none twice.
  Status mark_bar(std::int64_t account, std::string_view instance, std::int64_t last_bar_ms);
  std::optional<std::int64_t> last_bar(std::int64_t account, std::string_view instance);
  // A run's state with its message and times as the run engine sets them.
  Result<std::optional<BotInstanceRow>> set_instance_state(std::int64_t account,
                                                           std::string_view id,
                                                           const BotInstanceRow& state);

 private:
  explicit BotStore(sqlite3* db) : db_(db) {}
  std::optional<BotScriptRow> find_locked(std::int64_t account, std::string_view id);
  std::mutex mutex_;
  sqlite3* db_;
};

}  // namespace ht::service
