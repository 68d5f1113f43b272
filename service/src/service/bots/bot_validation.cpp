/*
 * Keeps one paper test per account and script in SQLite and turns its run's trades into a report
 * once the window has passed. A test begins as a row with a NULL report and a timer; the timer or
 * the next look through current(), whichever comes first, calls finish(), which stops the run and
 * fills the report in. The object's mutex guards the database and that step from pending to done.
 * find() and finish() expect the caller to hold it, while current() takes it itself and so must
 * not be called with it held.
 */
#include "service/bots/bot_validation.h"

#include <sqlite3.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/json.hpp>
#include <tuple>
#include <vector>

#include "net/await.h"
#include "net/clock.h"
#include "net/coroutine_warnings.h"
#include "service/bots/bot_engine.h"
#include "service/bots/bot_trade_record.h"
#include "service/http/iso_time.h"
#include "service/storage/sqlite_file.h"

namespace ht::service {
namespace json = boost::json;

namespace {

// A NULL report marks a test that has not ended. The primary key leaves room for one test per
// account and script, so a new test takes the place of the last one.
constexpr const char* kBotValidationSchema = R"sql(
CREATE TABLE IF NOT EXISTS bot_validations (
  account_id INTEGER NOT NULL,
  script_id TEXT NOT NULL,
  version INTEGER NOT NULL,
  symbol TEXT NOT NULL,
  instance_id TEXT NOT NULL,
  since_ms INTEGER NOT NULL,
  report TEXT,
  PRIMARY KEY (account_id, script_id)
);
)sql";

constexpr std::int64_t kWindowMs = BotValidations::kDays * BotValidations::kDayMs;

}  // namespace

// Results of 2, -1, -1 and 3 R give 4 trades, a win rate of 50, an average of 0.75 R, a profit
// factor of 5 / 2 = 2.5 and a drawdown of 2 R, the fall from 2 to 0. The drawdown depends on the
// order of the records; the other figures do not.
json::object validation_report(const std::vector<std::string>& records, const std::string& symbol,
                               std::int64_t from_ms, std::int64_t to_ms, bool fully_covered,
                               std::int64_t now_ms) {
  std::int64_t trades = 0;
  std::int64_t wins = 0;
  double total = 0;
  double gains = 0;
  double losses = 0;
  double peak = 0;
  double drawdown = 0;
  for (const auto& record : records) {
    const auto t = trade_from_record(record);
    // Unreadable records and open trades are left out. The opening time decides, so a trade opened
    // exactly at to_ms does not count, while one opened before it counts whenever it closed.
    if (!t || !t->close_ts || t->open_ts < from_ms || t->open_ts >= to_ms) continue;
    ++trades;
    if (t->pnl_r > 0) {
      ++wins;
      gains += t->pnl_r;
    } else {
      // Losses add up as a positive sum. A result of exactly 0 lands here too: it is a trade but
      // not a win, and adds nothing.
      losses -= t->pnl_r;
    }
    total += t->pnl_r;
    // The peak starts at 0, so a first trade of -1 R already makes a drawdown of 1 R.
    peak = std::max(peak, total);
    drawdown = std::max(drawdown, peak - total);
  }
  const double n = static_cast<double>(trades);
  // Without trades the averages are 0, and without losses the profit factor is null, which avoids
  // dividing by zero.
  return {{"source", "paper"},
          {"symbol", symbol},
          {"windowDays", BotValidations::kDays},
          {"trades", trades},
          {"winRate", trades > 0 ? 100.0 * static_cast<double>(wins) / n : 0.0},
          {"avgR", trades > 0 ? total / n : 0.0},
          {"profitFactor", losses > 0 ? json::value(gains / losses) : json::value(nullptr)},
          {"maxDrawdownR", drawdown},
          {"generatedAt", iso_time(now_ms)},
          {"fullyCovered", fully_covered}};
}

// Shared with each timer, so it outlives the object; a null self tells a late timer that there is
// nothing left to call.
struct BotValidations::Alive {
  std::mutex mutex;
  BotValidations* self = nullptr;
};

namespace {

// The coroutine runs on after watch() has returned, so it owns its copy of the script id and a
// share of the Alive.
boost::asio::awaitable<void> expire_at(std::shared_ptr<BotValidations::Alive> alive, Clock& clock,
                                       std::int64_t account, std::string script_id,
                                       std::int64_t end_ms) {
  // A window that ended while no process was running gives a negative wait, which becomes 0: the
  // test then ends at once.
  const auto wait = std::max<std::int64_t>(end_ms - clock.wall_ms(), 0);
  const bool slept = co_await net::sleep_for(clock, std::chrono::milliseconds(wait));
  if (!slept) co_return;
  // Held through the whole of expire(), so that the destructor cannot close the database in the
  // middle of it.
  std::lock_guard lock(alive->mutex);
  if (alive->self) alive->self->expire(account, script_id);
}

}  // namespace

BotValidations::BotValidations(sqlite3* db, boost::asio::io_context& io, BotStore& bots,
                               BotEngine& engine, Clock& clock)
    : db_(db),
      io_(io),
      alive_(std::make_shared<Alive>()),
      bots_(bots),
      engine_(engine),
      clock_(clock) {
  alive_->self = this;
}

Result<std::unique_ptr<BotValidations>> BotValidations::open(const std::filesystem::path& file,
                                                             boost::asio::io_context& io,
                                                             BotStore& bots, BotEngine& engine,
                                                             Clock& clock) {
  auto db = open_database(file, kBotValidationSchema);
  if (!db) return fail(db.error());
  // The constructor is private, out of reach of std::make_unique. Timers for tests kept in the
  // file start with watch_pending(), not here.
  return std::unique_ptr<BotValidations>(new BotValidations(*db, io, bots, engine, clock));
}

BotValidations::~BotValidations() {
  {
    // Waits for an expire() that is under way. The database may be closed only after self is
    // cleared.
    std::lock_guard lock(alive_->mutex);
    alive_->self = nullptr;
  }
  sqlite3_close(db_);
}

void BotValidations::watch(std::int64_t account, const std::string& script_id,
                           std::int64_t end_ms) {
  boost::asio::co_spawn(boost::asio::make_strand(io_),
                        expire_at(alive_, clock_, account, script_id, end_ms),
                        boost::asio::detached);
}

void BotValidations::watch_pending() {
  std::vector<std::tuple<std::int64_t, std::string, std::int64_t>> pending;
  {
    std::lock_guard lock(mutex_);
    Statement select(db_,
                     "SELECT account_id, script_id, since_ms FROM bot_validations WHERE report IS "
                     "NULL");
    if (!select.ok()) return;
    while (select.step() == SQLITE_ROW) {
      pending.emplace_back(select.integer(0), select.text(1), select.integer(2));
    }
  }
  // The timers start after the select is finished and the mutex released.
  for (const auto& [account, script, since] : pending) watch(account, script, since + kWindowMs);
}

// The window has passed: the run stops and the report is written, whatever version the script is
// at now (a test of an older version ends too, and its report is kept for nothing newer).
void BotValidations::expire(std::int64_t account, const std::string& script_id) {
  std::lock_guard lock(mutex_);
  const auto test = find(account, script_id);
  // The timer knows the script but not which test it was set for, so the row is checked again. If
  // a test from day 0 was replaced on day 3, the first timer wakes on day 7, sees an end on day 10
  // and leaves the newer test alone.
  if (test && !test->report && clock_.wall_ms() >= test->since_ms + kWindowMs) {
    finish(account, script_id, *test);
  }
}

std::optional<BotValidations::Test> BotValidations::find(std::int64_t account,
                                                         std::string_view script_id) {
  Statement select(db_,
                   "SELECT version, symbol, instance_id, since_ms, report FROM bot_validations "
                   "WHERE account_id = ?1 AND script_id = ?2");
  if (!select.ok()) return std::nullopt;
  select.bind(1, account);
  select.bind(2, script_id);
  if (select.step() != SQLITE_ROW) return std::nullopt;
  Test test;
  test.version = select.integer(0);
  test.symbol = select.text(1);
  test.instance = select.text(2);
  test.since_ms = select.integer(3);
  if (!select.is_null(4)) test.report = select.text(4);
  return test;
}

std::string BotValidations::finish(std::int64_t account, const std::string& script_id,
                                   const Test& test) {
  const auto end = test.since_ms + kWindowMs;
  // Read before the stop below, so that the coverage is judged on the state the run had by itself.
  auto run = bots_.instance(account, test.instance);
  // A run that stopped on its own before the end (a restart it could not survive) did not see
  // the whole window.
  const bool whole =
      run && (run->state == "RUNNING" || (run->stopped_ms && *run->stopped_ms >= end));
  if (run && run->state == "RUNNING") (void)engine_.stop(account, *run);
  const auto report =
      json::serialize(validation_report(bots_.trades(account, test.instance), test.symbol,
                                        test.since_ms, end, whole, clock_.wall_ms()));
  // If the update fails the caller still gets the report, and the row stays pending, so a later
  // look builds it again.
  Statement update(db_,
                   "UPDATE bot_validations SET report = ?3 WHERE account_id = ?1 AND "
                   "script_id = ?2");
  if (update.ok()) {
    update.bind(1, account);
    update.bind(2, script_id);
    update.bind(3, report);
    (void)update.step();
  }
  return report;
}

std::optional<BotValidations::Test> BotValidations::current(std::int64_t account,
                                                            const BotScriptRow& script) {
  std::lock_guard lock(mutex_);
  auto test = find(account, script.id);
  // A test of another version is not ended here; its timer does that.
  if (!test || test->version != script.version) return std::nullopt;
  if (!test->report && clock_.wall_ms() >= test->since_ms + kWindowMs) {
    test->report = finish(account, script.id, *test);
  }
  return test;
}

std::optional<std::string> BotValidations::refusal(std::int64_t account,
                                                   const BotScriptRow& script) {
  if (script.status != "CERTIFIED")
    return "only a CERTIFIED script can be tested: compile it first";
  // This look may itself end a test whose window has just passed, which then refuses as already
  // reported.
  const auto test = current(account, script);
  if (!test) return std::nullopt;
  if (test->report) return "this version of the script has its test report already";
  return "this version of the script is being tested already";
}

// Does not ask refusal() itself. The window opens now, and replacing the row also drops the report
// of an earlier test.
Result<json::object> BotValidations::begin(std::int64_t account, const BotScriptRow& script,
                                           const std::string& symbol, const std::string& instance) {
  std::lock_guard lock(mutex_);
  const auto now = clock_.wall_ms();
  Statement upsert(db_,
                   "INSERT OR REPLACE INTO bot_validations (account_id, script_id, version, "
                   "symbol, instance_id, since_ms, report) VALUES (?1, ?2, ?3, ?4, ?5, ?6, NULL)");
  if (!upsert.ok()) return fail(db_error(db_, "cannot keep the test"));
  upsert.bind(1, account);
  upsert.bind(2, script.id);
  upsert.bind(3, script.version);
  upsert.bind(4, symbol);
  upsert.bind(5, instance);
  upsert.bind(6, now);
  if (upsert.step() != SQLITE_DONE) return fail(db_error(db_, "cannot keep the test"));
  // Set only once the row is stored, since expire() works from the row.
  watch(account, script.id, now + kWindowMs);
  return json::object{{"validationPendingSince", iso_time(now)},
                      {"validationSymbol", symbol},
                      {"daysRequired", kDays}};
}

json::object BotValidations::status(std::int64_t account, const BotScriptRow& script) {
  const auto test = current(account, script);
  if (!test) return {{"ready", false}, {"pending", false}};
  if (test->report) {
    boost::system::error_code ec;
    auto report = json::parse(*test->report, ec);
    // The stored text is parsed so that it nests as an object; text that does not parse gives a
    // null report.
    return {{"ready", true}, {"report", ec ? json::value(nullptr) : std::move(report)}};
  }
  // Fractional days: 36 hours after the start this is 1.5.
  const double elapsed =
      static_cast<double>(clock_.wall_ms() - test->since_ms) / static_cast<double>(kDayMs);
  return {{"ready", false}, {"pending", true}, {"daysElapsed", elapsed}, {"daysRequired", kDays}};
}

void BotValidations::describe(std::int64_t account, const BotScriptRow& script,
                              json::object& record) {
  // Set first, so that the three keys are present whatever is found below.
  record["validationReport"] = nullptr;
  record["validationPendingSince"] = nullptr;
  record["validationSymbol"] = nullptr;
  const auto test = current(account, script);
  if (!test) return;
  record["validationSymbol"] = test->symbol;
  if (test->report) {
    boost::system::error_code ec;
    auto report = json::parse(*test->report, ec);
    if (!ec) record["validationReport"] = std::move(report);
  } else {
    record["validationPendingSince"] = iso_time(test->since_ms);
  }
}

bool BotValidations::holds(std::int64_t account, std::string_view instance) {
  std::lock_guard lock(mutex_);
  Statement select(db_,
                   "SELECT since_ms, script_id, version FROM bot_validations WHERE "
                   "account_id = ?1 AND instance_id = ?2 AND report IS NULL");
  if (!select.ok()) return false;
  select.bind(1, account);
  select.bind(2, instance);
  // Past its end the run is no longer held, even if the report is still to be written.
  if (select.step() != SQLITE_ROW || clock_.wall_ms() >= select.integer(0) + kWindowMs) {
    return false;
  }
  // A script saved since is another version: the run no longer tests it.
  const auto script = bots_.script(account, select.text(1));
  return script && script->version == select.integer(2);
}

}  // namespace ht::service
