/*
 * Runs the queries for accounts, tokens, candle rows and risk state over one SQLite connection.
 * Opening applies the schema, adds the token column an older file lacks, and only then gives the
 * connection to a Store, which closes it when destroyed. The query methods hold the mutex for
 * their whole body, so a read followed by a write stays one step to other threads; the mutex is
 * not recursive, so they must not call one another. Lookups answer a failed prepare just as they
 * answer no match, while inserts and saves return SQLite's error text.
 */
#include "service/storage/store.h"

#include <sqlite3.h>

#include <utility>

#include "service/storage/sqlite_file.h"

namespace ht::service {
namespace {

// SQLite keeps foreign_keys per connection, so it must be set on each open; without it the
// REFERENCES and ON DELETE CASCADE clauses are not enforced. The klines key makes a candle unique
// by series and open time, which the replacing insert in save_klines depends on.
constexpr const char* kSchema = R"sql(
PRAGMA journal_mode = WAL;
PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS accounts (
  id INTEGER PRIMARY KEY,
  login TEXT NOT NULL UNIQUE,
  nickname TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  created_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS tokens (
  token_hash TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  created_ms INTEGER NOT NULL,
  last_used_ms INTEGER
);
CREATE TABLE IF NOT EXISTS klines (
  venue TEXT NOT NULL,
  symbol TEXT NOT NULL,
  interval TEXT NOT NULL,
  open_ms INTEGER NOT NULL,
  row TEXT NOT NULL,
  PRIMARY KEY (venue, symbol, interval, open_ms)
);
CREATE TABLE IF NOT EXISTS trade_guard (
  account_id INTEGER PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
  state TEXT NOT NULL,
  updated_ms INTEGER NOT NULL
);
)sql";

// Tokens of a database from before tokens were timed have no last use: it reads as their issue.
Status add_last_use(sqlite3* db) {
  // CREATE TABLE IF NOT EXISTS leaves an existing tokens table untouched, so the column has to be
  // looked for separately. A returned row means it is already there.
  Statement column(db, "SELECT 1 FROM pragma_table_info('tokens') WHERE name = 'last_used_ms'");
  if (!column.ok()) return fail(db_error(db, "cannot prepare the database"));
  if (column.step() == SQLITE_ROW) return ok_status();
  // The new column has no default, so existing rows hold NULL; the token queries therefore fall
  // back to created_ms through COALESCE.
  if (sqlite3_exec(db, "ALTER TABLE tokens ADD COLUMN last_used_ms INTEGER", nullptr, nullptr,
                   nullptr) != SQLITE_OK) {
    return fail(db_error(db, "cannot prepare the database"));
  }
  return ok_status();
}

}  // namespace

Result<std::unique_ptr<Store>> Store::open(const std::filesystem::path& file) {
  auto opened = open_database(file, kSchema);
  if (!opened) return fail(opened.error());
  sqlite3* db = *opened;
  // No Store owns the handle yet, so a failure must close it here.
  if (auto added = add_last_use(db); !added) {
    sqlite3_close(db);
    return fail(added.error());
  }
  return std::unique_ptr<Store>(new Store(db));
}

Store::~Store() { sqlite3_close(db_); }

Result<Account> Store::create_account(std::string_view login, std::string_view nickname,
                                      std::string_view password_hash, std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  Statement insert(db_,
                   "INSERT INTO accounts (login, nickname, password_hash, created_ms) "
                   "VALUES (?1, ?2, ?3, ?4)");
  if (!insert.ok()) return fail(db_error(db_, "cannot create the account"));
  insert.bind(1, login);
  insert.bind(2, nickname);
  insert.bind(3, password_hash);
  insert.bind(4, now_ms);
  const int rc = insert.step();
  // The insert itself tests whether the login is free, so no earlier lookup can go stale. The
  // other columns are bound with non-null values, which leaves the UNIQUE login as the constraint
  // to break.
  if (rc == SQLITE_CONSTRAINT) return fail("login is taken");
  if (rc != SQLITE_DONE) return fail(db_error(db_, "cannot create the account"));
  // The last row id belongs to the connection, so it is this account's only while the lock keeps
  // other inserts out.
  return Account{sqlite3_last_insert_rowid(db_), std::string(login), std::string(nickname), now_ms};
}

std::optional<StoredLogin> Store::find_login(std::string_view login) {
  std::lock_guard lock(mutex_);
  Statement select(db_,
                   "SELECT id, login, nickname, created_ms, password_hash FROM accounts "
                   "WHERE login = ?1");
  if (!select.ok()) return std::nullopt;
  // The comparison is SQLite's default, byte for byte: "Ann" and "ann" are different logins.
  select.bind(1, login);
  if (select.step() != SQLITE_ROW) return std::nullopt;
  return StoredLogin{{select.integer(0), select.text(1), select.text(2), select.integer(3)},
                     select.text(4)};
}

Status Store::add_token(std::string_view token_hash, std::int64_t account_id, std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  // The time is bound once and used twice, so a new token counts as used at its issue. A repeated
  // hash or an unknown account makes the insert fail.
  Statement insert(db_,
                   "INSERT INTO tokens (token_hash, account_id, created_ms, last_used_ms) "
                   "VALUES (?1, ?2, ?3, ?3)");
  if (!insert.ok()) return fail(db_error(db_, "cannot issue a token"));
  insert.bind(1, token_hash);
  insert.bind(2, account_id);
  insert.bind(3, now_ms);
  if (insert.step() != SQLITE_DONE) return fail(db_error(db_, "cannot issue a token"));
  return ok_status();
}

std::optional<Account> Store::account_for_token(std::string_view token_hash, std::int64_t now_ms,
                                                std::int64_t unused_ms) {
  std::lock_guard lock(mutex_);
  Statement select(db_,
                   "SELECT a.id, a.login, a.nickname, a.created_ms, "
                   "COALESCE(t.last_used_ms, t.created_ms) FROM tokens t "
                   "JOIN accounts a ON a.id = t.account_id WHERE t.token_hash = ?1");
  if (!select.ok()) return std::nullopt;
  select.bind(1, token_hash);
  if (select.step() != SQLITE_ROW) return std::nullopt;
  Account account{select.integer(0), select.text(1), select.text(2), select.integer(3)};
  // The limit itself still passes. With unused_ms 1000 and a last use at 5000, a call at 6000
  // succeeds and moves the last use to 6000; a call at 6001 instead would delete the token.
  const bool expired = now_ms - select.integer(4) > unused_ms;
  // Ends the read before the same row is written. The columns have to be copied out first, as they
  // cannot be read after the reset.
  select.reset();
  Statement touch(db_, expired ? "DELETE FROM tokens WHERE token_hash = ?1"
                               : "UPDATE tokens SET last_used_ms = ?2 WHERE token_hash = ?1");
  if (touch.ok()) {
    touch.bind(1, token_hash);
    // The DELETE has no second parameter, so the time is bound for the UPDATE only.
    if (!expired) touch.bind(2, now_ms);
    touch.step();
  }
  if (expired) return std::nullopt;
  return account;
}

void Store::forget_tokens_unused_since(std::int64_t cutoff_ms) {
  std::lock_guard lock(mutex_);
  // Strictly earlier, which agrees with account_for_token when the cutoff is now less the allowed
  // time: at 10000 with 1000 allowed, the cutoff is 9000, a token used at 9000 stays and one used
  // at 8999 goes.
  Statement remove(db_, "DELETE FROM tokens WHERE COALESCE(last_used_ms, created_ms) < ?1");
  if (!remove.ok()) return;
  remove.bind(1, cutoff_ms);
  remove.step();
}

void Store::revoke_token(std::string_view token_hash) {
  std::lock_guard lock(mutex_);
  Statement remove(db_, "DELETE FROM tokens WHERE token_hash = ?1");
  if (!remove.ok()) return;
  // An unknown hash matches no row, so revoking twice is harmless.
  remove.bind(1, token_hash);
  remove.step();
}

Status Store::save_klines(const KlineSeries& series,
                          const std::vector<std::pair<std::int64_t, std::string>>& rows) {
  std::lock_guard lock(mutex_);
  // One transaction stores all the rows or none, and spares a commit per row. The lock also keeps
  // other methods' writes on this connection out of it.
  if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return fail(db_error(db_, "cannot store klines"));
  }
  for (const auto& [open_ms, row] : rows) {
    // When `rows` holds the same open time twice, the later entry wins.
    Statement insert(db_,
                     "INSERT OR REPLACE INTO klines (venue, symbol, interval, open_ms, row) "
                     "VALUES (?1, ?2, ?3, ?4, ?5)");
    if (!insert.ok()) {
      // The message is taken before ROLLBACK, which would replace the connection's error text.
      auto message = db_error(db_, "cannot store klines");
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return fail(std::move(message));
    }
    insert.bind(1, series.venue);
    insert.bind(2, series.symbol);
    insert.bind(3, series.interval);
    insert.bind(4, open_ms);
    insert.bind(5, row);
    if (insert.step() != SQLITE_DONE) {
      auto message = db_error(db_, "cannot store klines");
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return fail(std::move(message));
    }
  }
  // A failed COMMIT can leave the transaction open, and the next BEGIN would then fail, so it is
  // rolled back.
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    auto message = db_error(db_, "cannot store klines");
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return fail(std::move(message));
  }
  return ok_status();
}

std::vector<std::string> Store::klines(const KlineSeries& series, std::int64_t limit,
                                       std::int64_t before_ms) {
  std::lock_guard lock(mutex_);
  // The inner query picks the newest rows, the outer one turns them back to ascending order. With
  // candles at 60000, 120000, 180000 and 240000, a limit of 2 before 240000 picks 180000 and
  // 120000 and returns 120000, then 180000.
  Statement select(db_,
                   "SELECT row FROM (SELECT open_ms, row FROM klines WHERE venue = ?1 AND "
                   "symbol = ?2 AND interval = ?3 AND open_ms < ?5 ORDER BY open_ms DESC LIMIT ?4) "
                   "ORDER BY open_ms");
  std::vector<std::string> rows;
  if (!select.ok()) return rows;
  select.bind(1, series.venue);
  select.bind(2, series.symbol);
  select.bind(3, series.interval);
  select.bind(4, limit);
  select.bind(5, before_ms);
  while (select.step() == SQLITE_ROW) rows.push_back(select.text(0));
  return rows;
}

Status Store::save_trade_guard(std::int64_t account_id, std::string_view state,
                               std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  // The account is the primary key, so a second save overwrites the first row. An account that
  // does not exist is refused by the foreign key.
  Statement upsert(db_,
                   "INSERT INTO trade_guard (account_id, state, updated_ms) VALUES (?1, ?2, ?3) "
                   "ON CONFLICT (account_id) DO UPDATE SET state = ?2, updated_ms = ?3");
  if (!upsert.ok()) return fail(db_error(db_, "cannot keep the risk state"));
  upsert.bind(1, account_id);
  upsert.bind(2, state);
  upsert.bind(3, now_ms);
  if (upsert.step() != SQLITE_DONE) return fail(db_error(db_, "cannot keep the risk state"));
  return ok_status();
}

std::optional<std::string> Store::trade_guard(std::int64_t account_id) {
  std::lock_guard lock(mutex_);
  Statement select(db_, "SELECT state FROM trade_guard WHERE account_id = ?1");
  if (!select.ok()) return std::nullopt;
  select.bind(1, account_id);
  if (select.step() != SQLITE_ROW) return std::nullopt;
  // A stored empty state comes back as an empty string, distinct from the nullopt of an account
  // without a row.
  return select.text(0);
}

std::vector<Store::TradeGuardCopy> Store::trade_guards() {
  std::lock_guard lock(mutex_);
  std::vector<TradeGuardCopy> out;
  // No order is requested, so callers must not rely on one.
  Statement select(db_, "SELECT account_id, state, updated_ms FROM trade_guard");
  if (!select.ok()) return out;
  while (select.step() == SQLITE_ROW) {
    out.push_back({select.integer(0), select.text(1), select.integer(2)});
  }
  return out;
}

}  // namespace ht::service
