/*
 * Writes each guard action twice: first as a JSON line on standard error, then as a row in SQLite
 * that the HTTP listing reads back. Recording and listing share one database connection, so both
 * hold the same mutex while they use it. A database failure while recording is reported on
 * standard error and not returned, so the caller carries on either way.
 */
#include "service/trading/guard_actions.h"

#include <sqlite3.h>

#include <boost/json.hpp>
#include <cstdio>

#include "net/clock.h"
#include "service/storage/sqlite_file.h"

namespace ht::service {

namespace json = boost::json;

namespace {

// Ids only grow under AUTOINCREMENT, so id order is insertion order even if the wall clock steps
// back. The index serves both the pruning and the listing of one account.
constexpr const char* kGuardActionsSchema = R"sql(
CREATE TABLE IF NOT EXISTS guard_actions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL,
  t INTEGER NOT NULL,
  symbol TEXT NOT NULL,
  kind TEXT NOT NULL,
  text TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS guard_actions_by_account ON guard_actions (account_id, id);
)sql";

}  // namespace

Result<std::shared_ptr<GuardActions>> GuardActions::open(const std::filesystem::path& file,
                                                         Clock& clock) {
  auto db = open_database(file, kGuardActionsSchema);
  if (!db) return fail(db.error());
  return std::shared_ptr<GuardActions>(new GuardActions(*db, clock));
}

GuardActions::~GuardActions() { sqlite3_close(db_); }

void GuardActions::record(std::int64_t account, std::string_view symbol, std::string_view kind,
                          std::string text, json::object fields) {
  const auto now = clock_.wall_ms();
  json::object line{{"t", now}, {"account", account}, {"symbol", symbol}, {"action", kind}};
  // A field named like one of the entries above replaces it, while the text is set after this loop
  // and so cannot be replaced.
  for (auto& [key, value] : fields) line[key] = std::move(value);
  line["text"] = text;
  const auto written = "[guard] " + json::serialize(line) + "\n";
  std::fputs(written.c_str(), stderr);

  const std::lock_guard lock(mutex_);
  Statement insert(db_,
                   "INSERT INTO guard_actions (account_id, t, symbol, kind, text) "
                   "VALUES (?, ?, ?, ?, ?)");
  insert.bind(1, account);
  insert.bind(2, now);
  insert.bind(3, symbol);
  insert.bind(4, kind);
  insert.bind(5, text);
  if (!insert.ok() || insert.step() != SQLITE_DONE) {
    std::fputs(("[guard] " + db_error(db_, "cannot keep the action") + "\n").c_str(), stderr);
    return;
  }
  // Only the last actions are kept: the log line above is the full record.
  Statement prune(db_,
                  "DELETE FROM guard_actions WHERE account_id = ?1 AND id NOT IN (SELECT id FROM "
                  "guard_actions WHERE account_id = ?1 ORDER BY id DESC LIMIT ?2)");
  // With a limit of 50, an account's 51st row removes its oldest one; rows of other accounts are
  // not counted or touched.
  prune.bind(1, account);
  prune.bind(2, static_cast<std::int64_t>(kKept));
  (void)prune.step();
}

net::ServerResponse GuardActions::list(std::int64_t account) {
  json::array actions;
  {
    // The lock also covers the error branch, because the error text is read from the shared
    // connection.
    const std::lock_guard lock(mutex_);
    Statement q(db_,
                "SELECT t, symbol, kind, text FROM guard_actions WHERE account_id = ? ORDER BY id "
                "DESC LIMIT ?");
    q.bind(1, account);
    q.bind(2, static_cast<std::int64_t>(kKept));
    if (!q.ok()) {
      return {500,
              "application/json",
              {},
              json::serialize(json::object{{"error", db_error(db_, "cannot read the actions")}})};
    }
    while (q.step() == SQLITE_ROW) {
      actions.push_back(json::object{
          {"t", q.integer(0)}, {"symbol", q.text(1)}, {"kind", q.text(2)}, {"text", q.text(3)}});
    }
  }
  return {
      200, "application/json", {}, json::serialize(json::object{{"actions", std::move(actions)}})};
}

}  // namespace ht::service
