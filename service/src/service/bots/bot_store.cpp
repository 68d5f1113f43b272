/*
 * Keeps bot scripts, runs, trade records and last-bar marks in one SQLite database. Each public
 * method takes the mutex, prepares its own statement, binds the account and the other values, and
 * steps it, so calls from several threads run one after another on the single connection. Script
 * changes read the row, alter it in memory and write it back under one lock. Values left unbound
 * are stored as NULL, which is how absent optional members are written. Reads that return a plain
 * optional, list or count give an empty result when the statement fails, while those returning a
 * Result carry the error.
 */
#include "service/bots/bot_store.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <utility>

#include "service/storage/sqlite_file.h"

namespace ht::service {
namespace {

// Handed over at each open, so the statements must be repeatable. IF NOT EXISTS leaves an existing
// table as it is: a column added here does not reach a file that already has the table. The keys
// begin with the account, so an id has to be unique only within its account. No table refers to
// another, so deleting a script leaves its runs and their trades in place.
constexpr const char* kBotStoreSchema = R"sql(
PRAGMA journal_mode = WAL;
CREATE TABLE IF NOT EXISTS bot_scripts (
  id TEXT NOT NULL,
  account_id INTEGER NOT NULL,
  name TEXT NOT NULL,
  source TEXT NOT NULL,
  builder_json TEXT NOT NULL,
  version INTEGER NOT NULL,
  ast_hash TEXT,
  status TEXT NOT NULL,
  report_json TEXT NOT NULL,
  created_ms INTEGER NOT NULL,
  updated_ms INTEGER NOT NULL,
  PRIMARY KEY (account_id, id)
);
CREATE TABLE IF NOT EXISTS bot_trades (
  account_id INTEGER NOT NULL,
  instance_id TEXT NOT NULL,
  trade_id INTEGER NOT NULL,
  body TEXT NOT NULL,
  PRIMARY KEY (account_id, instance_id, trade_id)
);
CREATE TABLE IF NOT EXISTS bot_instances (
  id TEXT NOT NULL,
  account_id INTEGER NOT NULL,
  script_id TEXT NOT NULL,
  symbol TEXT NOT NULL,
  mode TEXT NOT NULL,
  key_id TEXT,
  params_json TEXT NOT NULL,
  state TEXT NOT NULL,
  state_msg TEXT,
  started_ms INTEGER,
  stopped_ms INTEGER,
  created_ms INTEGER NOT NULL,
  PRIMARY KEY (account_id, id)
);
CREATE TABLE IF NOT EXISTS bot_run_marks (
  account_id INTEGER NOT NULL,
  instance_id TEXT NOT NULL,
  last_bar_ms INTEGER NOT NULL,
  PRIMARY KEY (account_id, instance_id)
);
)sql";

// The order is a contract with `read_instance`, which reads by position 0 to 10.
// `running_instances` appends the account as position 11, so a new column here shifts that index
// too.
constexpr const char* kInstanceColumns =
    "id, script_id, symbol, mode, key_id, params_json, state, state_msg, started_ms, stopped_ms, "
    "created_ms";

BotInstanceRow read_instance(Statement& s) {
  BotInstanceRow row;
  row.id = s.text(0);
  row.script_id = s.text(1);
  row.symbol = s.text(2);
  row.mode = s.text(3);
  // NULL has to be tested before reading, so that a missing key stays absent and does not turn
  // into a text.
  if (!s.is_null(4)) row.key_id = s.text(4);
  row.params_json = s.text(5);
  row.state = s.text(6);
  if (!s.is_null(7)) row.state_msg = s.text(7);
  if (!s.is_null(8)) row.started_ms = s.integer(8);
  if (!s.is_null(9)) row.stopped_ms = s.integer(9);
  row.created_ms = s.integer(10);
  return row;
}

// `read_row` reads these by position 0 to 9; change both together.
constexpr const char* kColumns =
    "id, name, source, builder_json, version, ast_hash, status, report_json, created_ms, "
    "updated_ms";

BotScriptRow read_row(Statement& s) {
  BotScriptRow row;
  row.id = s.text(0);
  row.name = s.text(1);
  row.source = s.text(2);
  row.builder_json = s.text(3);
  row.version = s.integer(4);
  if (!s.is_null(5)) row.ast_hash = s.text(5);
  row.status = s.text(6);
  row.report_json = s.text(7);
  row.created_ms = s.integer(8);
  row.updated_ms = s.integer(9);
  return row;
}

}  // namespace

// The store takes over the open connection and closes it in its destructor. The constructor is
// private, which is why make_unique cannot be used here.
Result<std::unique_ptr<BotStore>> BotStore::open(const std::filesystem::path& file) {
  auto db = open_database(file, kBotStoreSchema);
  if (!db) return fail(db.error());
  return std::unique_ptr<BotStore>(new BotStore(*db));
}

// Statements live only inside the methods, so none is left on the connection here, provided no
// other thread is still in a call.
BotStore::~BotStore() { sqlite3_close(db_); }

Result<std::vector<BotScriptRow>> BotStore::scripts_after(std::int64_t account, ScriptsRead& after,
                                                          std::size_t bytes) {
  std::lock_guard lock(mutex_);
  // Comparing the pair (created_ms, id) continues exactly after the last row even when several
  // scripts share a creation time: after (5, "a") comes (5, "b"). The ORDER BY must use the same
  // pair, or rows would be skipped or read twice.
  const auto sql = fmt::format(
      "SELECT {} FROM bot_scripts WHERE account_id = ?1 AND (created_ms, id) > (?2, ?3) "
      "ORDER BY created_ms, id",
      kColumns);
  Statement select(db_, sql.c_str());
  if (!select.ok()) return fail(db_error(db_, "read scripts"));
  select.bind(1, account);
  select.bind(2, after.created_ms);
  select.bind(3, after.id);
  std::vector<BotScriptRow> rows;
  std::size_t read = 0;
  // Starts as SQLITE_ROW so that a loop that never steps, with `bytes` 0, is not taken for a
  // failure below.
  int step = SQLITE_ROW;
  // The size is tested before the step, so a batch passes the limit by at most its last script.
  // With a limit of 100 and scripts of 60 bytes, two are returned and the next call starts at the
  // third. A single script larger than the limit is still returned, so a reader with a limit above
  // 0 gets ahead on each call until the scripts run out.
  while (read < bytes && (step = select.step()) == SQLITE_ROW) {
    rows.push_back(read_row(select));
    const auto& row = rows.back();
    // Only the three long texts count towards the limit; ids and names do not.
    read += row.source.size() + row.builder_json.size() + row.report_json.size();
    after = {row.created_ms, row.id};
  }
  // SQLITE_ROW here means that the limit stopped the loop, SQLITE_DONE that the rows ran out.
  // Other codes are errors.
  if (step != SQLITE_ROW && step != SQLITE_DONE) return fail(db_error(db_, "read scripts"));
  return rows;
}

BotStore::Usage BotStore::usage(std::int64_t account, std::string_view except_id) {
  std::lock_guard lock(mutex_);
  // The casts to BLOB make length() count bytes; on text it counts characters, so "é" would be 1
  // instead of 2 in UTF-8. SUM over no rows is NULL, which COALESCE turns into 0. The reports are
  // not part of this sum, unlike in `scripts_after`.
  Statement select(db_,
                   "SELECT COUNT(*), COALESCE(SUM(length(CAST(source AS BLOB)) + "
                   "length(CAST(builder_json AS BLOB))), 0) FROM bot_scripts "
                   "WHERE account_id = ?1 AND id <> ?2");
  if (!select.ok()) return {};
  select.bind(1, account);
  select.bind(2, except_id);
  if (select.step() != SQLITE_ROW) return {};
  return {static_cast<std::size_t>(select.integer(0)), static_cast<std::size_t>(select.integer(1))};
}

// The caller must already hold `mutex_`. This method does not lock, because std::mutex cannot be
// locked twice by one thread and `update` and `set_verdict` need the read and the write under one
// lock.
std::optional<BotScriptRow> BotStore::find_locked(std::int64_t account, std::string_view id) {
  const auto sql =
      fmt::format("SELECT {} FROM bot_scripts WHERE account_id = ?1 AND id = ?2", kColumns);
  Statement select(db_, sql.c_str());
  if (!select.ok()) return std::nullopt;
  select.bind(1, account);
  select.bind(2, id);
  if (select.step() != SQLITE_ROW) return std::nullopt;
  return read_row(select);
}

std::optional<BotScriptRow> BotStore::script(std::int64_t account, std::string_view id) {
  std::lock_guard lock(mutex_);
  return find_locked(account, id);
}

Result<BotScriptRow> BotStore::create(std::int64_t account, BotScriptRow row) {
  std::lock_guard lock(mutex_);
  // The hash is written as NULL whatever the row holds, so pass a row without one if the returned
  // row is to match the stored one. An id the account already has breaks the primary key and gives
  // an error instead of overwriting the script.
  Statement insert(db_,
                   "INSERT INTO bot_scripts (id, account_id, name, source, builder_json, version, "
                   "ast_hash, status, report_json, created_ms, updated_ms) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, NULL, ?7, ?8, ?9, ?10)");
  if (!insert.ok()) return fail(db_error(db_, "cannot save the script"));
  insert.bind(1, row.id);
  insert.bind(2, account);
  insert.bind(3, row.name);
  insert.bind(4, row.source);
  insert.bind(5, row.builder_json);
  insert.bind(6, row.version);
  insert.bind(7, row.status);
  insert.bind(8, row.report_json);
  insert.bind(9, row.created_ms);
  insert.bind(10, row.updated_ms);
  if (insert.step() != SQLITE_DONE) return fail(db_error(db_, "cannot save the script"));
  return row;
}

Result<std::optional<BotScriptRow>> BotStore::update(std::int64_t account, std::string_view id,
                                                     const BotScriptPatch& patch,
                                                     std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  auto row = find_locked(account, id);
  // An empty optional inside a successful result means that the script does not exist; a database
  // error is a failed result.
  if (!row) return std::optional<BotScriptRow>{};
  if (patch.name) row->name = *patch.name;
  if (patch.builder_json) row->builder_json = *patch.builder_json;
  // Saving the same text again keeps version and verdict. A different text turns version 3 into 4,
  // so a verdict still being worked out for 3 no longer matches in `set_verdict`.
  if (patch.source && *patch.source != row->source) {
    row->source = *patch.source;
    row->version += 1;
    row->status = "DRAFT";
    // This is the JSON text null, not an SQL NULL, which the column would refuse.
    row->report_json = "null";
    row->ast_hash.reset();
  }
  row->updated_ms = now_ms;
  Statement write(db_,
                  "UPDATE bot_scripts SET name = ?3, source = ?4, builder_json = ?5, version = ?6, "
                  "ast_hash = ?7, status = ?8, report_json = ?9, updated_ms = ?10 "
                  "WHERE account_id = ?1 AND id = ?2");
  if (!write.ok()) return fail(db_error(db_, "cannot save the script"));
  write.bind(1, account);
  write.bind(2, id);
  write.bind(3, row->name);
  write.bind(4, row->source);
  write.bind(5, row->builder_json);
  write.bind(6, row->version);
  // Without a hash parameter 7 stays unbound and is written as NULL, which clears the hash of the
  // former source.
  if (row->ast_hash) write.bind(7, *row->ast_hash);
  write.bind(8, row->status);
  write.bind(9, row->report_json);
  write.bind(10, now_ms);
  if (write.step() != SQLITE_DONE) return fail(db_error(db_, "cannot save the script"));
  return row;
}

bool BotStore::remove(std::int64_t account, std::string_view id) {
  std::lock_guard lock(mutex_);
  Statement erase(db_, "DELETE FROM bot_scripts WHERE account_id = ?1 AND id = ?2");
  if (!erase.ok()) return false;
  erase.bind(1, account);
  erase.bind(2, id);
  // A DELETE that matches nothing also ends with SQLITE_DONE, so the change count decides whether
  // a script was there. The count belongs to the connection's latest change, so it must be read
  // before the lock is released.
  return erase.step() == SQLITE_DONE && sqlite3_changes(db_) > 0;
}

Result<std::optional<BotScriptRow>> BotStore::set_verdict(
    std::int64_t account, std::string_view id, std::int64_t version, std::string_view status,
    std::string_view report_json, std::optional<std::string> ast_hash, std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  auto row = find_locked(account, id);
  if (!row) return std::optional<BotScriptRow>{};
  // The script was saved with another source while this verdict was being made. The current row is
  // returned untouched, and the caller can tell by its version.
  if (row->version != version) return row;
  row->status = std::string(status);
  row->report_json = std::string(report_json);
  row->ast_hash = std::move(ast_hash);
  row->updated_ms = now_ms;
  // The version need not be tested again in the WHERE clause: the lock has been held since the row
  // was read, so no other method of this store can have changed it.
  Statement write(db_,
                  "UPDATE bot_scripts SET status = ?3, report_json = ?4, ast_hash = ?5, "
                  "updated_ms = ?6 WHERE account_id = ?1 AND id = ?2");
  if (!write.ok()) return fail(db_error(db_, "cannot save the verdict"));
  write.bind(1, account);
  write.bind(2, id);
  write.bind(3, row->status);
  write.bind(4, row->report_json);
  if (row->ast_hash) write.bind(5, *row->ast_hash);
  write.bind(6, now_ms);
  if (write.step() != SQLITE_DONE) return fail(db_error(db_, "cannot save the verdict"));
  return row;
}

std::vector<BotInstanceRow> BotStore::instances(std::int64_t account) {
  std::lock_guard lock(mutex_);
  std::vector<BotInstanceRow> rows;
  const auto sql =
      fmt::format("SELECT {} FROM bot_instances WHERE account_id = ?1 ORDER BY created_ms, id",
                  kInstanceColumns);
  Statement select(db_, sql.c_str());
  if (!select.ok()) return rows;
  select.bind(1, account);
  while (select.step() == SQLITE_ROW) rows.push_back(read_instance(select));
  return rows;
}

std::optional<BotInstanceRow> BotStore::instance(std::int64_t account, std::string_view id) {
  std::lock_guard lock(mutex_);
  const auto sql = fmt::format("SELECT {} FROM bot_instances WHERE account_id = ?1 AND id = ?2",
                               kInstanceColumns);
  Statement select(db_, sql.c_str());
  if (!select.ok()) return std::nullopt;
  select.bind(1, account);
  select.bind(2, id);
  if (select.step() != SQLITE_ROW) return std::nullopt;
  return read_instance(select);
}

Result<BotInstanceRow> BotStore::create_instance(std::int64_t account, BotInstanceRow row) {
  std::lock_guard lock(mutex_);
  // The message and both times start as NULL whatever the row holds; `set_instance_state` is what
  // fills them later.
  Statement insert(db_,
                   "INSERT INTO bot_instances (id, account_id, script_id, symbol, mode, key_id, "
                   "params_json, state, state_msg, started_ms, stopped_ms, created_ms) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, NULL, NULL, NULL, ?9)");
  if (!insert.ok()) return fail(db_error(db_, "cannot save the instance"));
  insert.bind(1, row.id);
  insert.bind(2, account);
  insert.bind(3, row.script_id);
  insert.bind(4, row.symbol);
  insert.bind(5, row.mode);
  if (row.key_id) insert.bind(6, *row.key_id);
  insert.bind(7, row.params_json);
  insert.bind(8, row.state);
  insert.bind(9, row.created_ms);
  if (insert.step() != SQLITE_DONE) return fail(db_error(db_, "cannot save the instance"));
  return row;
}

// Takes only the state, its message and the two times from `state`; the other members are ignored.
// All four are overwritten, so an absent one erases what is stored: to stop a run and keep its
// start time, the caller must pass `started_ms` along.
Result<std::optional<BotInstanceRow>> BotStore::set_instance_state(std::int64_t account,
                                                                   std::string_view id,
                                                                   const BotInstanceRow& state) {
  std::lock_guard lock(mutex_);
  Statement write(db_,
                  "UPDATE bot_instances SET state = ?3, state_msg = ?4, started_ms = ?5, "
                  "stopped_ms = ?6 WHERE account_id = ?1 AND id = ?2");
  if (!write.ok()) return fail(db_error(db_, "cannot save the run's state"));
  write.bind(1, account);
  write.bind(2, id);
  write.bind(3, state.state);
  if (state.state_msg) write.bind(4, *state.state_msg);
  if (state.started_ms) write.bind(5, *state.started_ms);
  if (state.stopped_ms) write.bind(6, *state.stopped_ms);
  if (write.step() != SQLITE_DONE) return fail(db_error(db_, "cannot save the run's state"));
  // SQLite counts matched rows even when the new values equal the old ones, so 0 means there is no
  // such run.
  if (sqlite3_changes(db_) == 0) return std::optional<BotInstanceRow>{};
  // The row is read back under the same lock, because the caller's `state` need not hold the
  // script, symbol and other stored members.
  const auto sql = fmt::format("SELECT {} FROM bot_instances WHERE account_id = ?1 AND id = ?2",
                               kInstanceColumns);
  Statement select(db_, sql.c_str());
  if (!select.ok()) return fail(db_error(db_, "cannot read the run"));
  select.bind(1, account);
  select.bind(2, id);
  if (select.step() != SQLITE_ROW) return std::optional<BotInstanceRow>{};
  return std::optional<BotInstanceRow>(read_instance(select));
}

std::vector<std::pair<std::int64_t, BotInstanceRow>> BotStore::running_instances() {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::int64_t, BotInstanceRow>> rows;
  // Unlike the other queries here, this one has no account filter, so each row carries its account
  // as an extra last column.
  const auto sql = fmt::format(
      "SELECT {}, account_id FROM bot_instances WHERE state = 'RUNNING' ORDER BY account_id, "
      "created_ms, id",
      kInstanceColumns);
  Statement select(db_, sql.c_str());
  if (!select.ok()) return rows;
  while (select.step() == SQLITE_ROW) {
    rows.emplace_back(select.integer(11), read_instance(select));
  }
  return rows;
}

Status BotStore::mark_bar(std::int64_t account, std::string_view instance,
                          std::int64_t last_bar_ms) {
  std::lock_guard lock(mutex_);
  // The primary key allows one mark per run, so REPLACE overwrites the former one. It does not
  // compare the times: an earlier bar would move the mark back, so bars must be marked in order.
  Statement write(db_,
                  "INSERT OR REPLACE INTO bot_run_marks (account_id, instance_id, last_bar_ms) "
                  "VALUES (?1, ?2, ?3)");
  if (!write.ok()) return fail(db_error(db_, "cannot save the run's last bar"));
  write.bind(1, account);
  write.bind(2, instance);
  write.bind(3, last_bar_ms);
  if (write.step() != SQLITE_DONE) return fail(db_error(db_, "cannot save the run's last bar"));
  return ok_status();
}

std::optional<std::int64_t> BotStore::last_bar(std::int64_t account, std::string_view instance) {
  std::lock_guard lock(mutex_);
  Statement select(db_,
                   "SELECT last_bar_ms FROM bot_run_marks WHERE account_id = ?1 AND "
                   "instance_id = ?2");
  if (!select.ok()) return std::nullopt;
  select.bind(1, account);
  select.bind(2, instance);
  // A run that has not been marked yet has no row and gives an absent value, not 0.
  if (select.step() != SQLITE_ROW) return std::nullopt;
  return select.integer(0);
}

Status BotStore::save_trades(std::int64_t account, std::string_view instance,
                             const std::vector<std::pair<std::int64_t, std::string>>& trades) {
  std::lock_guard lock(mutex_);
  Statement write(db_,
                  "INSERT OR REPLACE INTO bot_trades (account_id, instance_id, trade_id, body) "
                  "VALUES (?1, ?2, ?3, ?4)");
  if (!write.ok()) return fail(db_error(db_, "cannot save the trades"));
  for (const auto& [id, body] : trades) {
    // One prepared statement serves the whole list. SQLite refuses new bindings on a statement
    // that has been stepped until it is reset.
    write.reset();
    write.bind(1, account);
    write.bind(2, instance);
    write.bind(3, id);
    write.bind(4, body);
    // Each record is saved by itself: if the third fails, the first two stay. Saving the whole
    // list again is harmless, since the same numbers replace their rows.
    if (write.step() != SQLITE_DONE) return fail(db_error(db_, "cannot save the trades"));
  }
  return ok_status();
}

std::vector<std::string> BotStore::trades(std::int64_t account, std::string_view instance) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  // The ids are stored as integers, so trade 9 comes before trade 10.
  Statement select(db_,
                   "SELECT body FROM bot_trades WHERE account_id = ?1 AND instance_id = ?2 "
                   "ORDER BY trade_id");
  if (!select.ok()) return out;
  select.bind(1, account);
  select.bind(2, instance);
  while (select.step() == SQLITE_ROW) out.push_back(select.text(0));
  return out;
}

}  // namespace ht::service
