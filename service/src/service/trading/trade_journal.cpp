/*
 * Keeps each account's closed trades in a SQLite table and answers the "/trades" requests on it:
 * POST stores or replaces a row, GET pages through the rows and PATCH sets the trader's tags and
 * note. A request must pass owns() before handle(), which takes whatever is not a GET or POST of
 * "/trades" for a change to one trade. The posted JSON is stored as text, while tags, note and
 * source sit in their own columns and are laid over it on reading. upsert(), page() and annotate()
 * share one database connection and take the mutex before touching it.
 */
#include "service/trading/trade_journal.h"

#include <sqlite3.h>

#include <algorithm>
#include <boost/json.hpp>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <string>

#include "net/clock.h"
#include "net/url_parts.h"
#include "service/http/json_reply.h"
#include "service/http/market_symbol.h"
#include "service/http/query_fields.h"
#include "service/storage/sqlite_file.h"
#include "service/trading/r_multiple.h"

namespace ht::service {
namespace json = boost::json;
using net::ServerRequest;
using net::ServerResponse;

namespace {

// `tags` and `note` are NULL until a PATCH stores the trader's own; the posted row keeps its own.
// `source` says which account closed the trade: "real" (the venue's) or "paper".
constexpr const char* kJournalSchema = R"sql(
CREATE TABLE IF NOT EXISTS trades (
  account INTEGER NOT NULL,
  ext_id TEXT NOT NULL,
  row TEXT NOT NULL,
  close_time INTEGER NOT NULL,
  tags TEXT,
  note TEXT,
  source TEXT NOT NULL DEFAULT 'real',
  PRIMARY KEY (account, ext_id)
);
CREATE INDEX IF NOT EXISTS trades_by_close ON trades (account, close_time DESC);
)sql";

// A journal from before rows had a source holds the venue's trades only: they read as "real".
Status add_source(sqlite3* db) {
  // CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so an older file needs this
  // separate step. The query gives one row when the column exists and none otherwise, which makes
  // the function harmless to run at every open.
  Statement column(db, "SELECT 1 FROM pragma_table_info('trades') WHERE name = 'source'");
  if (!column.ok()) return fail(db_error(db, "cannot prepare the journal"));
  if (column.step() == SQLITE_ROW) return ok_status();
  // SQLite adds a NOT NULL column only with a non-null default; that default is also what the rows
  // already stored read as.
  if (sqlite3_exec(db, "ALTER TABLE trades ADD COLUMN source TEXT NOT NULL DEFAULT 'real'", nullptr,
                   nullptr, nullptr) != SQLITE_OK) {
    return fail(db_error(db, "cannot prepare the journal"));
  }
  return ok_status();
}

// The size limits count bytes, not characters. This one bounds both a posted trade and the whole
// body of a PATCH.
constexpr std::size_t kMaxRow = 64 * 1024;
constexpr std::size_t kMaxExtId = 128;
constexpr std::size_t kMaxTags = 2 * 1024;
constexpr std::size_t kMaxNote = 16 * 1024;
// A journal this long is years of heavy trading; the cap keeps one account from growing the file
// without bound.
constexpr std::int64_t kMaxTradesPerAccount = 100'000;
constexpr std::int64_t kPageMax = 200;
constexpr std::int64_t kDayMs = 86'400'000;
// Caps `days` before it is multiplied by kDayMs: 36,600 days are about 3.2e12 ms, far inside 64
// bits.
constexpr std::int64_t kMaxDays = 100 * 366;

// Every number of a row, at any depth, is finite: a row is read back by pages that do arithmetic
// on it.
bool finite_numbers(const json::value& v) {
  // Only doubles can be infinite or NaN, so integers, text, booleans and null fall through to
  // true, and arrays and objects are walked recursively.
  if (v.is_double()) return std::isfinite(v.get_double());
  if (const auto* a = v.if_array()) return std::all_of(a->begin(), a->end(), finite_numbers);
  if (const auto* o = v.if_object()) {
    return std::all_of(o->begin(), o->end(),
                       [](const json::key_value_pair& kv) { return finite_numbers(kv.value()); });
  }
  return true;
}

// A missing key, a null and a value of another type all give none; an integer is converted, so 100
// and 100.0 read alike.
std::optional<double> number_at(const json::object& o, const char* key) {
  const auto* v = o.if_contains(key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->to_number<double>();
}

// The times of a row's closing fills (the venue's), as a row folded from the fills carries them.
std::vector<std::int64_t> closing_times(const json::object& row) {
  // Reads `fills.closing[].time`. A level that is missing or has another shape gives an empty
  // list, not an error, and an entry whose time is not a signed integer is passed over.
  std::vector<std::int64_t> times;
  const auto* fills = row.if_contains("fills");
  const auto* closing =
      fills && fills->is_object() ? fills->as_object().if_contains("closing") : nullptr;
  if (!closing || !closing->is_array()) return times;
  for (const auto& f : closing->as_array()) {
    const auto* o = f.if_object();
    const auto* time = o ? o->if_contains("time") : nullptr;
    if (time && time->is_int64()) times.push_back(time->as_int64());
  }
  return times;
}

// The whole text must be the number: "12x", " 12", "+12", an empty text and a value beyond 64 bits
// all give none. A minus sign is accepted, so "-3" gives -3 and callers check the range
// themselves.
std::optional<std::int64_t> whole_number(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The row as a page reads it: the posted row with the trader's own tags and note over its own.
json::value shown_row(const std::string& row, bool has_tags, const std::string& tags, bool has_note,
                      const std::string& note, const std::string& source) {
  // The flags tell a NULL column from an empty text: a note the trader cleared is "" and still
  // replaces the posted one. Text that no longer parses as an object is shown as an empty object,
  // so one bad row does not fail the whole page.
  boost::system::error_code ec;
  auto value = json::parse(row, ec);
  if (ec || !value.is_object()) return json::object{};
  if (has_tags) value.as_object()["tags"] = tags;
  if (has_note) value.as_object()["note"] = note;
  value.as_object()["source"] = source;
  return value;
}

}  // namespace

Result<std::unique_ptr<TradeJournal>> TradeJournal::open(const std::filesystem::path& file,
                                                         Clock& clock) {
  // Until the TradeJournal is built nothing else owns the handle, so a failed add_source() has to
  // close it here; afterwards the destructor does.
  auto db = open_database(file, kJournalSchema);
  if (!db) return fail(db.error());
  if (auto added = add_source(*db); !added) {
    sqlite3_close(*db);
    return fail(added.error());
  }
  return std::unique_ptr<TradeJournal>(new TradeJournal(*db, clock));
}

TradeJournal::~TradeJournal() { sqlite3_close(db_); }

bool TradeJournal::owns(std::string_view method, std::string_view path) {
  if (path == "/trades") return method == "GET" || method == "POST";
  // "/trades/" is 8 characters long, so a longer path carries at least one character of trade id,
  // which handle() cuts out with substr(8).
  return method == "PATCH" && path.starts_with("/trades/") && path.size() > 8;
}

ServerResponse TradeJournal::handle(const ServerRequest& req, std::string_view path,
                                    std::int64_t account) {
  if (path == "/trades" && req.method == "GET") return page(req, account);
  if (path == "/trades" && req.method == "POST") {
    const auto stored = upsert(account, req.body);
    if (!stored) {
      // A row the file could not take is the service's failure, not a fault of the row.
      const auto& why = stored.error();
      // The status hangs on the wording of the error: the exact text of a full journal gives 409
      // and a text that begins with "cannot " gives 500. Rewording a message in upsert(), or
      // starting a validation message with "cannot ", changes what the client receives.
      return error_reply(why == "the journal is full" ? 409
                         : why.starts_with("cannot ") ? 500
                                                      : 400,
                         why);
    }
    return json_reply(200, json::object{{"ok", true}});
  }
  return annotate(req, net::form_decode(path.substr(8)), account);
}

Status TradeJournal::upsert(std::int64_t account, std::string_view body) {
  if (body.size() > kMaxRow) return fail("a trade is at most 64 KB");
  boost::system::error_code ec;
  auto value = json::parse(body, ec);
  if (ec || !value.is_object()) return fail("a trade must be a JSON object");
  auto& row = value.as_object();
  const auto* ext_id = row.if_contains("extId");
  if (!ext_id || !ext_id->is_string() || ext_id->as_string().empty() ||
      ext_id->as_string().size() > kMaxExtId) {
    return fail("extId must be 1 to 128 characters");
  }
  const auto* symbol = row.if_contains("symbol");
  if (!symbol || !symbol->is_string() || !market_symbol(symbol->as_string())) {
    return fail("symbol must be 2 to 30 capital letters and digits");
  }
  const auto* side = row.if_contains("side");
  if (!side || !side->is_string() ||
      (side->as_string() != "LONG" && side->as_string() != "SHORT")) {
    return fail("side must be LONG or SHORT");
  }
  if (!finite_numbers(value)) return fail("every number of a trade must be finite");
  const auto* close = row.if_contains("closeTime");
  // The range keeps the later cast to a 64-bit integer defined, and up to 1e15 a double still
  // holds each whole millisecond exactly. A fraction is cut off by that cast, so 1700000000000.9
  // is stored as 1700000000000.
  if (!close || !close->is_number() || close->to_number<double>() < 0 ||
      close->to_number<double>() > 1e15) {
    return fail("closeTime must be milliseconds since the epoch");
  }
  for (const char* key : {"tags", "note"}) {
    if (const auto* v = row.if_contains(key); v && !v->is_string() && !v->is_null()) {
      return fail(std::string(key) + " must be text");
    }
  }
  std::string source = "real";
  // An absent or null source counts as "real"; any other value is refused, because recorded_stop()
  // and the column rely on just these two.
  if (const auto* v = row.if_contains("source"); v && !v->is_null()) {
    if (!v->is_string() || (v->as_string() != "real" && v->as_string() != "paper")) {
      return fail("source must be real or paper");
    }
    source = v->as_string();
  }
  const auto close_time = static_cast<std::int64_t>(close->to_number<double>());
  // Whether to send a messenger note is the post's, not the trade's; the source has its column.
  const auto* asked = row.if_contains("notifyTelegram");
  const bool note = asked && asked->is_bool() && asked->as_bool();
  row.erase("notifyTelegram");
  row.erase("source");
  const std::string id(ext_id->as_string());

  // Held from the stop lookup to the end of the write, so no other post through this journal can
  // slip between the count and the insert and push an account past the cap.
  std::unique_lock lock(mutex_);
  // A row folded from the venue's fills knows no stop. When the terminal's own row of one of its
  // closes (closed at the same fill's time, same coin and side) recorded the position's first
  // stop, the folded row takes that stop and its R, measured on the whole position.
  if (source == "real" && !number_at(row, "rMultiple")) {
    const auto entry = number_at(row, "entry");
    const auto exit = number_at(row, "exit");
    const auto stop =
        recorded_stop(account, id, symbol->as_string(), side->as_string(), closing_times(row));
    if (entry && exit && stop) {
      const double direction = side->as_string() == "LONG" ? 1 : -1;
      // With direction 1, entry 100, stop 95 and exit 110 the risk is 5 and the result 2. A stop
      // equal to the entry gives none, and then neither field is written.
      if (const auto r = r_multiple(direction, *entry, stop, *exit)) {
        row["initialStop"] = *stop;
        row["rMultiple"] = *r;
      }
    }
  }
  // One read answers two questions: how many trades the account has and whether this id is among
  // them. The primary key makes the sum 0 or 1; with no trades it is NULL, which SQLite converts
  // to 0 as an integer, so the first trade counts as fresh.
  Statement count(db_, "SELECT COUNT(*), SUM(ext_id = ?2) FROM trades WHERE account = ?1");
  count.bind(1, account);
  count.bind(2, id);
  if (!count.ok() || count.step() != SQLITE_ROW)
    return fail(db_error(db_, "cannot read the journal"));
  const bool fresh = count.integer(1) == 0;
  const bool full = count.integer(0) >= kMaxTradesPerAccount;
  // The count's read must end before the write: a write that follows an open read of the file
  // cannot wait for another connection's commit, and SQLite refuses it as locked at once.
  count.reset();
  // A full journal still takes a repost of a trade it already holds, since that replaces a row and
  // adds none.
  if (full && fresh) return fail("the journal is full");
  // The update leaves `tags` and `note` alone, so a repost keeps what the trader wrote, and the
  // rowid stays the same, which the page cursor depends on. INSERT OR REPLACE would delete the old
  // row and lose both.
  Statement q(db_,
              "INSERT INTO trades (account, ext_id, row, close_time, source) "
              "VALUES (?1, ?2, ?3, ?4, ?5) "
              "ON CONFLICT (account, ext_id) DO UPDATE SET row = excluded.row, "
              "close_time = excluded.close_time, source = excluded.source");
  q.bind(1, account);
  q.bind(2, id);
  // Serialized from the edited object, not copied from the body, so a derived stop and R are
  // stored and the two erased keys are not.
  q.bind(3, json::serialize(value));
  q.bind(4, close_time);
  q.bind(5, source);
  if (!q.ok() || q.step() != SQLITE_DONE) return fail(db_error(db_, "cannot store the trade"));
  lock.unlock();
  // Runs after the unlock, so a slow callback holds up no other request on the journal. Requiring
  // `fresh` means a repost of a stored trade sends no second note.
  if (note && fresh && on_note_) on_note_(account, row);
  return ok_status();
}

std::optional<double> TradeJournal::recorded_stop(std::int64_t account, const std::string& ext_id,
                                                  std::string_view symbol, std::string_view side,
                                                  const std::vector<std::int64_t>& close_times) {
  // The caller must hold the mutex. Times are tried in the order given and the first match wins; a
  // query that fails counts as no match, so the trade is then stored without a borrowed stop.
  // Excluding the row's own id keeps a repost from finding itself, "real" keeps a paper trade from
  // lending its stop, and the json_type test passes over rows whose stop is null or text.
  for (const auto time : close_times) {
    Statement q(db_,
                "SELECT json_extract(row, '$.initialStop') FROM trades WHERE account = ?1 AND "
                "close_time = ?2 AND ext_id <> ?3 AND source = 'real' AND "
                "json_extract(row, '$.symbol') = ?4 AND json_extract(row, '$.side') = ?5 AND "
                "json_type(row, '$.initialStop') IN ('real', 'integer') LIMIT 1");
    q.bind(1, account);
    q.bind(2, time);
    q.bind(3, ext_id);
    q.bind(4, symbol);
    q.bind(5, side);
    if (q.ok() && q.step() == SQLITE_ROW) return q.real(0);
  }
  return std::nullopt;
}

// Newest close first; the cursor is "{closeTime}.{rowid}" of the last row given, so rows that
// share a close time are neither skipped nor repeated.
ServerResponse TradeJournal::page(const ServerRequest& req, std::int64_t account) {
  const auto query = query_fields(req.query);
  // The lowest value means no lower bound; it stays in force when `days` is absent, empty or 0.
  // With days=7 the bound is 604,800,000 ms before now.
  std::int64_t since = std::numeric_limits<std::int64_t>::min();
  if (const auto it = query.find("days"); it != query.end() && !it->second.empty()) {
    const auto days = whole_number(it->second);
    if (!days || *days < 0) return error_reply(400, "days must be a whole number of days");
    if (*days > 0) since = clock_.wall_ms() - std::min(*days, kMaxDays) * kDayMs;
  }
  std::int64_t limit = kPageMax;
  if (const auto it = query.find("limit"); it != query.end() && !it->second.empty()) {
    const auto asked = whole_number(it->second);
    if (!asked || *asked < 1) return error_reply(400, "limit must be 1 to 200");
    // A limit above 200 is lowered without an error, while one below 1 is refused.
    limit = std::min(*asked, kPageMax);
  }
  // The highest values stand for "before nothing", so the first page runs through the same query
  // as the later ones.
  std::int64_t before_close = std::numeric_limits<std::int64_t>::max();
  std::int64_t before_row = std::numeric_limits<std::int64_t>::max();
  if (const auto it = query.find("before"); it != query.end() && !it->second.empty()) {
    const std::string_view cursor = it->second;
    const auto dot = cursor.find('.');
    const auto close = whole_number(cursor.substr(0, dot));
    // Without a dot there is no rowid and the cursor is refused. "1700000000000.42" splits into
    // close time 1700000000000 and rowid 42.
    const auto row =
        dot == std::string_view::npos ? std::nullopt : whole_number(cursor.substr(dot + 1));
    if (!close || !row) return error_reply(400, "before must be a cursor this journal gave");
    before_close = *close;
    before_row = *row;
  }

  std::lock_guard lock(mutex_);
  // The comparison must follow the sort order exactly. If rowids 9 and 7 both closed at 500, the
  // cursor "500.9" goes on with rowid 7 and then with earlier closes.
  Statement q(db_,
              "SELECT rowid, row, close_time, tags, note, source FROM trades WHERE account = ?1 "
              "AND close_time >= ?2 AND (close_time < ?3 OR (close_time = ?3 AND rowid < ?4)) "
              "ORDER BY close_time DESC, rowid DESC LIMIT ?5");
  q.bind(1, account);
  q.bind(2, since);
  q.bind(3, before_close);
  q.bind(4, before_row);
  // Asks for one row more than the page holds, only to learn whether another page follows.
  q.bind(5, limit + 1);
  if (!q.ok()) return error_reply(500, db_error(db_, "cannot read the journal"));
  json::array trades;
  json::value next = nullptr;
  int rc = 0;
  while ((rc = q.step()) == SQLITE_ROW) {
    // The extra row is neither shown nor made the cursor, and leaving here keeps `rc` at
    // SQLITE_ROW. With limit 2 and three rows, `next` names the second row; with just two rows the
    // loop ends on SQLITE_DONE and the cursor is dropped below.
    if (static_cast<std::int64_t>(trades.size()) == limit) {
      break;
    }
    trades.push_back(
        shown_row(q.text(1), !q.is_null(3), q.text(3), !q.is_null(4), q.text(4), q.text(5)));
    next = json::string(std::to_string(q.integer(2)) + "." + std::to_string(q.integer(0)));
  }
  // An error part way through discards the rows gathered so far, so a short page is not mistaken
  // for the end of the journal.
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    return error_reply(500, db_error(db_, "cannot read the journal"));
  }
  // A cursor only when a further row exists.
  if (rc != SQLITE_ROW) next = nullptr;
  return json_reply(200,
                    json::object{{"trades", std::move(trades)}, {"nextCursor", std::move(next)}});
}

ServerResponse TradeJournal::annotate(const ServerRequest& req, std::string_view ext_id,
                                      std::int64_t account) {
  if (req.body.size() > kMaxRow) return error_reply(400, "a change is at most 64 KB");
  boost::system::error_code ec;
  const auto body = json::parse(req.body, ec);
  if (ec || !body.is_object()) return error_reply(400, "the body must be a JSON object");
  const auto* tags = body.as_object().if_contains("tags");
  const auto* note = body.as_object().if_contains("note");
  // An absent key leaves the stored value unchanged and an empty text is stored as such. Null is
  // refused here, although a posted trade may carry it.
  if (tags && (!tags->is_string() || tags->as_string().size() > kMaxTags)) {
    return error_reply(400, "tags must be text of at most 2 KB");
  }
  if (note && (!note->is_string() || note->as_string().size() > kMaxNote)) {
    return error_reply(400, "note must be text of at most 16 KB");
  }

  std::lock_guard lock(mutex_);
  // Update and read-back are one statement: RETURNING gives the values after the change, so the
  // reply shows what was stored. The flags ?3 and ?5 choose between new and old, so the empty text
  // bound for an absent key is never written.
  Statement q(db_,
              "UPDATE trades SET tags = CASE WHEN ?3 THEN ?4 ELSE tags END, "
              "note = CASE WHEN ?5 THEN ?6 ELSE note END WHERE account = ?1 AND ext_id = ?2 "
              "RETURNING row, tags, note, source");
  q.bind(1, account);
  q.bind(2, ext_id);
  q.bind(3, std::int64_t{tags ? 1 : 0});
  q.bind(4, tags ? std::string_view(tags->as_string()) : std::string_view());
  q.bind(5, std::int64_t{note ? 1 : 0});
  q.bind(6, note ? std::string_view(note->as_string()) : std::string_view());
  if (!q.ok()) return error_reply(500, db_error(db_, "cannot store the change"));
  const int rc = q.step();
  // Finishing without a returned row means that no trade of this account has the id; another
  // account's trade with the same id gives the same 404.
  if (rc == SQLITE_DONE) return error_reply(404, "trade not found");
  if (rc != SQLITE_ROW) return error_reply(500, db_error(db_, "cannot store the change"));
  auto trade = shown_row(q.text(0), !q.is_null(1), q.text(1), !q.is_null(2), q.text(2), q.text(3));
  while (q.step() == SQLITE_ROW) {
  }
  return json_reply(200, json::object{{"trade", std::move(trade)}});
}

}  // namespace ht::service
