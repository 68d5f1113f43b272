/*
 * Keeps shared trading ideas with their votes and comments in SQLite, answers the "/situations"
 * routes and follows every open idea against the venue's candles. A request enters at handle,
 * which picks a method by path; that method checks the input, takes mutex_ for its database work
 * and builds a JSON reply. Apart from requests, run_rounds calls track once a minute: it copies
 * the open rows under the lock, track_one fetches candles without it, advance_outcome moves the
 * progress, and save_progress writes it back under the lock. The helpers visible_author and at_cap
 * take no lock themselves and count on the caller holding it.
 */
#include "service/situations/situations.h"

#include <fmt/format.h>
#include <openssl/rand.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/json.hpp>
#include <cctype>
#include <charconv>
#include <cmath>

#include "net/await.h"
#include "net/clock.h"
#include "net/coroutine_warnings.h"
#include "service/http/json_reply.h"
#include "service/http/query_fields.h"
#include "service/http/text_rules.h"
#include "service/storage/sqlite_file.h"

namespace ht::service {
namespace json = boost::json;
using net::ServerRequest;
using net::ServerResponse;

namespace {

// The columns from entered_ms to current are the tracker's state; those before removed come from
// the author's post. The primary key of the votes gives one vote per account and idea, which the
// upsert in vote needs. The accounts table that the reads join is not created here, so the
// database must get it elsewhere. IF NOT EXISTS leaves an existing table as it is: a column added
// here does not reach a database that already has the table.
constexpr const char* kSituationsSchema = R"sql(
CREATE TABLE IF NOT EXISTS situations (
  id TEXT PRIMARY KEY,
  account INTEGER NOT NULL,
  symbol TEXT NOT NULL,
  side TEXT NOT NULL,
  entry REAL NOT NULL,
  sl REAL,
  tps TEXT NOT NULL,
  rr REAL,
  title TEXT NOT NULL,
  summary TEXT NOT NULL,
  tags TEXT NOT NULL,
  is_public INTEGER NOT NULL,
  drawings TEXT NOT NULL,
  indicators TEXT NOT NULL,
  posted_ms INTEGER NOT NULL,
  removed INTEGER NOT NULL DEFAULT 0,
  entered_ms INTEGER,
  tps_hit INTEGER NOT NULL DEFAULT 0,
  closed INTEGER NOT NULL DEFAULT 0,
  closed_ms INTEGER,
  result TEXT,
  close_reason TEXT,
  realized_r REAL,
  pnl_pct REAL,
  last_bar_ms INTEGER NOT NULL DEFAULT 0,
  current REAL
);
CREATE INDEX IF NOT EXISTS situations_posted ON situations (posted_ms);
CREATE INDEX IF NOT EXISTS situations_author ON situations (account, posted_ms);
CREATE TABLE IF NOT EXISTS situation_votes (
  situation_id TEXT NOT NULL,
  account INTEGER NOT NULL,
  value INTEGER NOT NULL,
  PRIMARY KEY (situation_id, account)
);
CREATE TABLE IF NOT EXISTS situation_comments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  situation_id TEXT NOT NULL,
  account INTEGER NOT NULL,
  text TEXT NOT NULL,
  ts INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS situation_comments_of ON situation_comments (situation_id, ts);
)sql";

// An id is measured in bytes, the texts in characters as utf8_length counts them, and the markup
// in bytes of its serialized JSON.
constexpr std::size_t kMaxId = 64;
constexpr std::size_t kMaxTitle = 140;
constexpr std::size_t kMaxSummary = 4000;
constexpr std::size_t kMaxTag = 32;
// The refusal texts in tags_of, markup_of and publish spell out some of these limits as words or
// digits, so a changed limit needs its message changed too.
constexpr std::size_t kMaxSituationTags = 10;
constexpr std::size_t kMaxComment = 1000;
constexpr std::size_t kMaxTargets = 5;
constexpr std::size_t kMaxDrawings = 100;
constexpr std::size_t kMaxDrawingPoints = 3;
constexpr std::size_t kMaxDrawingText = 500;
constexpr std::size_t kMaxMarkupBytes = 64 * 1024;
constexpr int kFeedSize = 500;
constexpr int kCommentsShown = 500;
// 1500 one-minute bars are 25 hours, so a round of four pages catches up on about 100 hours for
// one idea.
constexpr std::int64_t kPageBars = 1500;
// Pages of candles one round may read for one idea: a service that was down for days catches up
// over several rounds instead of flooding the venue.
constexpr int kPagesPerRound = 4;
constexpr std::chrono::minutes kTrackEvery{1};

// "alert" is missing on purpose: markup_of drops such drawings before it looks a name up here.
constexpr std::array<std::string_view, 8> kDrawingNames = {
    "trendLine", "ray", "arrow", "rect", "triangle", "text", "horizontal", "fib"};
// These names become the keys of the stored switches. The stored JSON is served as it is, so a
// name added here appears in ideas published afterwards and not in older ones.
constexpr std::array<std::string_view, 7> kIndicatorNames = {
    "FRVP", "RSI", "SmartWalls", "PivotSR", "Accum", "GlobalSR", "ATR"};

bool id_char(char c) {
  // The cast matters: isalnum is undefined for a negative value, and a char above 127 may be
  // negative.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
}

// Used both for ids taken from a path and for ids an author proposes in publish, so an id that
// gets stored can also be asked for. A slash or a percent sign is refused.
bool plain_id(std::string_view id) {
  return !id.empty() && id.size() <= kMaxId && std::all_of(id.begin(), id.end(), id_char);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Below zero marks a character that is not a hex digit; path_decode tests both digits for it.
  return -1;
}

// A path segment with its %XX escapes undone; nothing when an escape is broken. "+" stays itself,
// as in every path.
std::optional<std::string> path_decode(std::string_view segment) {
  std::string out;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] != '%') {
      out += segment[i];
      continue;
    }
    // Both digits must lie inside the segment. "%41" has size 3, so at i = 0 the test 2 >= 3 fails
    // and it decodes to 4 * 16 + 1 = 65, "A"; "%4" has size 2 and is refused.
    if (i + 2 >= segment.size()) return std::nullopt;
    const int hi = hex_digit(segment[i + 1]);
    const int lo = hex_digit(segment[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    // Skips the two digits, and the loop's own step goes past them. What was decoded is not
    // scanned again, so "%2541" becomes "%41" and not "A".
    i += 2;
  }
  return out;
}

// Capital ASCII letters and digits, so the symbol goes to the candle fetch in one spelling. The
// message in publish repeats the range of 2 to 20.
bool situation_symbol(std::string_view s) {
  return s.size() >= 2 && s.size() <= 20 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

// Integers and decimals both come out as double. An absent member, a null and a wrong type all
// give nothing, so a caller that allows null must test for it first, as publish does for "sl";
// otherwise null would be refused like a wrong value.
std::optional<double> finite_value(const json::value* v) {
  if (!v || !v->is_number()) return std::nullopt;
  const double d = v->to_number<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// Nine random bytes give "s" and 18 hex digits, 19 characters that pass plain_id. A byte 0xa7 adds
// "a" and then "7". Nothing comes back when the random source fails, so no predictable id is ever
// handed out.
std::optional<std::string> fresh_id() {
  std::array<unsigned char, 9> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string id = "s";
  for (const auto b : bytes) {
    id += kDigits[b >> 4];
    id += kDigits[b & 0x0f];
  }
  return id;
}

// A text field checked for its kind and length: nothing when absent, an error text when wrong.
struct TextField {
  std::optional<std::string> value;
  std::string error;
};

// Checks run in a fixed order: UTF-8 first, because the length is counted in characters, then
// trimming, so that blanks at the ends do not count against the limit. An absent or null field
// gives neither value nor error, while a text of blanks gives an empty value. Callers test the
// error first and then use that difference: edit keeps the old title for the one and refuses the
// other.
TextField text_field(const json::object& in, std::string_view name, std::size_t max,
                     bool trim = true) {
  const auto* v = in.if_contains(name);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) return {std::nullopt, std::string(name) + " must be text"};
  std::string text(v->as_string());
  if (!valid_utf8(text)) return {std::nullopt, std::string(name) + " must be valid UTF-8 text"};
  if (trim) text = trimmed(text);
  if (utf8_length(text) > max) {
    return {std::nullopt,
            std::string(name) + " is longer than " + std::to_string(max) + " characters"};
  }
  return {std::move(text), {}};
}

// Tags: at most 10 texts of at most 32 characters, blanks dropped.
Result<json::array> tags_of(const json::value* v) {
  json::array tags;
  // An absent list and an empty one look the same in the result; edit therefore checks the member
  // itself before it overwrites the stored tags.
  if (!v || v->is_null()) return tags;
  if (!v->is_array()) return fail("tags must be a list of texts");
  for (const auto& t : v->as_array()) {
    if (!t.is_string() || !valid_utf8(t.as_string())) return fail("tags must be a list of texts");
    auto tag = trimmed(std::string(t.as_string()));
    if (tag.empty()) continue;
    if (utf8_length(tag) > kMaxTag) return fail("a tag is longer than 32 characters");
    tags.emplace_back(tag);
  }
  // Counted after the blanks are dropped: twelve texts of which three are blank make nine tags and
  // pass.
  if (tags.size() > kMaxSituationTags) return fail("at most 10 tags");
  return tags;
}

// The author's markup rebuilt from the members the chart knows: known names, one to three points
// of finite numbers, short texts. Alert drawings and the `alertOn` flag are dropped: an author's
// alerts are their own. Anything else is refused rather than kept for other traders' charts.
Result<json::array> markup_of(const json::value* v) {
  json::array out;
  if (!v || v->is_null()) return out;
  if (!v->is_array()) return fail("savedDrawings must be a list");
  // The count is taken from what was sent, so alert drawings use up room here although they are
  // dropped below.
  if (v->as_array().size() > kMaxDrawings) return fail("savedDrawings holds too many drawings");
  for (const auto& d : v->as_array()) {
    const auto* o = d.if_object();
    const auto* name = o ? o->if_contains("name") : nullptr;
    if (!name || !name->is_string()) return fail("a drawing needs a name");
    // This comes before the points are looked at, so an alert of a shape unknown here does not get
    // the whole idea refused.
    if (name->as_string() == "alert") continue;
    if (std::find(kDrawingNames.begin(), kDrawingNames.end(),
                  std::string_view(name->as_string())) == kDrawingNames.end()) {
      return fail("unknown drawing: " +
                  std::string(std::string_view(name->as_string()).substr(0, 32)));
    }
    const auto* points = o->if_contains("points");
    if (!points || !points->is_array() || points->as_array().empty() ||
        points->as_array().size() > kMaxDrawingPoints) {
      return fail("a drawing needs one to three points");
    }
    json::array kept_points;
    for (const auto& p : points->as_array()) {
      const auto* po = p.if_object();
      // A point that is not an object yields no numbers and so meets the same refusal as one with
      // a missing or wrong coordinate.
      const auto ts = po ? finite_value(po->if_contains("ts")) : std::nullopt;
      const auto price = po ? finite_value(po->if_contains("price")) : std::nullopt;
      if (!ts || !price) return fail("drawing points must be finite numbers");
      kept_points.push_back(json::object{{"ts", *ts}, {"price", *price}});
    }
    // The drawing is built anew rather than copied, so a member that is not named below is left
    // out of the stored markup without an error. A new chart property has to be added here before
    // other traders can see it.
    json::object kept{{"name", name->as_string()}, {"points", std::move(kept_points)}};
    for (const auto* member : {"id", "timeframe", "text", "label", "color"}) {
      const auto* m = o->if_contains(member);
      // Null counts as not sent; the pages may write either.
      if (!m || m->is_null()) continue;
      if (!m->is_string() || !valid_utf8(m->as_string()) ||
          utf8_length(m->as_string()) > kMaxDrawingText) {
        return fail(std::string("drawing ") + member + " must be a short text");
      }
      kept[member] = m->as_string();
    }
    // Both fractions or neither: a label position with one usable coordinate is refused, so
    // readers of the stored markup find the pair complete.
    if (const auto* pos = o->if_contains("labelPos"); pos && !pos->is_null()) {
      const auto* po = pos->if_object();
      const auto fx = po ? finite_value(po->if_contains("fx")) : std::nullopt;
      const auto fy = po ? finite_value(po->if_contains("fy")) : std::nullopt;
      if (!fx || !fy) return fail("drawing labelPos must be finite numbers");
      kept["labelPos"] = json::object{{"fx", *fx}, {"fy", *fy}};
    }
    out.push_back(std::move(kept));
  }
  // The limits on single members do not bound the whole: 100 drawings with five texts of 500
  // characters are 250'000 characters, well over the 65'536 bytes allowed. The rebuilt list is
  // measured, so dropped members do not count.
  if (json::serialize(out).size() > kMaxMarkupBytes) return fail("savedDrawings is too large");
  return out;
}

// The seven study switches, each true only when sent as true.
json::object indicators_of(const json::value* v) {
  // There is no refusal here. Without an object, or with a switch of another type, the switch is
  // stored as false, so each stored idea carries all the names.
  json::object out;
  const auto* o = v ? v->if_object() : nullptr;
  for (const auto name : kIndicatorNames) {
    const auto* s = o ? o->if_contains(name) : nullptr;
    out[name] = s && s->is_bool() && s->as_bool();
  }
  return out;
}

// The mean reward over risk of the targets, as the pages compute it; none without a stop on the
// loss side.
std::optional<double> average_rr(const SituationPlan& plan) {
  if (!plan.sl || plan.tps.empty()) return std::nullopt;
  const double dir = plan.is_long ? 1.0 : -1.0;
  const double risk = dir * (plan.entry - *plan.sl);
  if (!(risk > 0)) return std::nullopt;
  double sum = 0;
  // Long from 100 with stop 95 and targets 110 and 120: risk 5, (10 / 5 + 20 / 5) / 2 = 3. For a
  // short, dir turns both differences round. A target on the losing side lowers the mean.
  for (const double tp : plan.tps) sum += dir * (tp - plan.entry) / risk;
  return sum / static_cast<double>(plan.tps.size());
}

json::value optional_number(Statement& s, int column) {
  // Without this test a NULL column would read as the number 0, and an idea without a stop would
  // show a stop at price 0.
  if (s.is_null(column)) return nullptr;
  return s.real(column);
}

json::value optional_integer(Statement& s, int column) {
  if (s.is_null(column)) return nullptr;
  return s.integer(column);
}

// The overload with an error code does not throw on bad text. A stored column that cannot be
// parsed becomes null in the reply, so one damaged row does not fail the whole feed.
json::value parsed(const std::string& text) {
  boost::system::error_code ec;
  auto v = json::parse(text, ec);
  return ec ? json::value(nullptr) : v;
}

// The columns every read of an idea selects, in the order `situation_json` reads them; ?1 is the
// reader's account.
constexpr const char* kIdeaColumns =
    "s.id, s.account, a.login, a.nickname, s.symbol, s.side, s.entry, s.sl, s.tps, s.rr, s.title, "
    "s.summary, s.tags, s.is_public, s.drawings, s.indicators, s.posted_ms, s.entered_ms, "
    "s.tps_hit, s.closed, s.closed_ms, s.result, s.close_reason, s.realized_r, s.pnl_pct, "
    "s.current, "
    "(SELECT COUNT(*) FROM situation_votes v WHERE v.situation_id = s.id AND v.value = 1), "
    "(SELECT COUNT(*) FROM situation_votes v WHERE v.situation_id = s.id AND v.value = -1), "
    "(SELECT value FROM situation_votes v WHERE v.situation_id = s.id AND v.account = ?1), "
    "(SELECT COUNT(*) FROM situation_comments c WHERE c.situation_id = s.id) "
    "FROM situations s LEFT JOIN accounts a ON a.id = s.account ";

// A removed idea is hidden from its author as well, a private one from everybody else. The query
// must name the table "s" and bind the reader's account to ?1.
constexpr const char* kVisible = "s.removed = 0 AND (s.is_public = 1 OR s.account = ?1)";

}  // namespace

Result<std::shared_ptr<Situations>> Situations::open(const std::filesystem::path& file,
                                                     boost::asio::io_context& io, Clock& clock,
                                                     std::vector<std::string> admin_logins,
                                                     FetchBars fetch, const StorageCaps& caps) {
  // A database that cannot be opened ends here with its error, before the object exists or a round
  // is started.
  auto db = open_database(file, kSituationsSchema);
  if (!db) return fail(db.error());
  auto situations = std::shared_ptr<Situations>(
      new Situations(*db, clock, std::move(admin_logins), std::move(fetch), caps));
  // run_rounds takes a weak pointer, so the detached loop does not keep the object alive. It holds
  // the clock by reference, though, so the clock must outlive the loop.
  boost::asio::co_spawn(boost::asio::make_strand(io), run_rounds(situations, clock),
                        boost::asio::detached);
  return situations;
}

// Runs when the last shared pointer goes. The sleeping loop and the pending fetches hold weak
// pointers, so neither delays the closing of the database.
Situations::~Situations() { sqlite3_close(db_); }

// This sets a flag and cancels nothing: the loop sees it at its next wake-up and ends, and a fetch
// already under way may still store its result.
void Situations::stop() { stopped_ = true; }

bool Situations::owns(std::string_view path) {
  // The slash in the prefix keeps a path such as "/situationsold" out. handle relies on this test
  // when it cuts the prefix off.
  return path == "/situations" || path.starts_with("/situations/");
}

// The whole login must match, capitals included. The role is worked out at each call and not
// stored with ideas or comments, so a changed list of administrators shows on old posts too.
std::string Situations::role(std::string_view login) const {
  return std::find(admins_.begin(), admins_.end(), login) != admins_.end() ? "ADMIN" : "USER";
}

namespace {

// Columns are read by position: 0 is the id, 19 the closed flag, 28 the reader's own vote. A
// column put into the middle of kIdeaColumns shifts every number after it; adding at the end of
// the selected list leaves these as they are.
json::object situation_json(Statement& s, const Situations& owner) {
  const auto author_id = s.integer(1);
  const auto login = s.text(2);
  const auto symbol = s.text(4);
  const auto tps = parsed(s.text(8));
  // The single "tp" is the first target, next to the full list in "tps"; it is null for an idea
  // without targets.
  json::value tp = nullptr;
  if (tps.is_array() && !tps.as_array().empty()) tp = tps.as_array().front();
  const bool closed = s.integer(19) != 0;
  json::object result{
      {"status", closed ? "closed" : "open"},
      {"result", s.is_null(21) ? json::value(nullptr) : json::value(s.text(21))},
      {"realizedR", optional_number(s, 23)},
      {"pnlPct", optional_number(s, 24)},
      {"closeReason", s.is_null(22) ? json::value(nullptr) : json::value(s.text(22))},
      {"enteredTs", optional_integer(s, 17)},
      {"closedTs", optional_integer(s, 20)},
      {"tpsHit", s.integer(18)}};
  // "sym" is the symbol without its quote: "BTCUSDT" gives "BTC", and a symbol that does not end
  // in "USDT" stays whole. The LEFT JOIN keeps ideas whose account row is missing; the nickname is
  // then null and the author reads "user".
  return {{"id", s.text(0)},
          {"symbol", symbol},
          {"sym", symbol.ends_with("USDT") ? symbol.substr(0, symbol.size() - 4) : symbol},
          {"side", s.text(5)},
          {"entry", s.real(6)},
          {"sl", optional_number(s, 7)},
          {"tp", tp},
          {"tps", tps},
          {"rr", optional_number(s, 9)},
          {"title", s.text(10)},
          {"summary", s.text(11)},
          {"source", "USER"},
          {"setupKind", nullptr},
          {"systemScore", nullptr},
          {"authorId", std::to_string(author_id)},
          {"author", s.is_null(3) ? std::string("user") : s.text(3)},
          {"authorRole", owner.role(login)},
          {"avatarSeed", author_id},
          {"postedTs", s.integer(16)},
          {"result", std::move(result)},
          {"current", optional_number(s, 25)},
          {"venue", "binance"},
          {"tags", parsed(s.text(12))},
          {"reactions", json::object{{"up", s.integer(26)}, {"down", s.integer(27)}}},
          {"myVote", s.is_null(28) ? 0 : s.integer(28)},
          {"commentsCount", s.integer(29)},
          {"isPublic", s.integer(13) != 0},
          {"savedDrawings", parsed(s.text(14))},
          {"indicators", parsed(s.text(15))}};
}

}  // namespace

// A known path with a method it does not serve falls through to 404 like an unknown path.
ServerResponse Situations::handle(const ServerRequest& req, std::string_view path,
                                  const Account& me) {
  if (path == "/situations") {
    if (req.method == "GET") return feed(me);
    if (req.method == "POST") return publish(me, req.body);
    return error_reply(404, "not found");
  }
  // The path is either "/situations", handled above, or starts with this prefix, provided owns
  // accepted it. A shorter path would make substr throw.
  std::string_view rest = path.substr(std::string_view("/situations/").size());
  // Tested before the ids, since "author" would itself pass as a situation id.
  if (rest.starts_with("author/")) {
    rest.remove_prefix(7);
    const auto slash = rest.find('/');
    // What follows the author must be exactly "/results", so a longer tail is not found.
    if (slash == std::string_view::npos || rest.substr(slash) != "/results" ||
        req.method != "GET") {
      return error_reply(404, "not found");
    }
    const auto author = path_decode(rest.substr(0, slash));
    if (!author) return error_reply(400, "invalid author id");
    return author_results(me, *author, req.query);
  }
  // The split comes before decoding, so an escaped slash "%2F" cannot start a new segment; it
  // lands inside the id, where plain_id refuses it. With no slash the position is npos and substr
  // takes all that is left.
  const auto slash = rest.find('/');
  const auto id = path_decode(rest.substr(0, slash));
  if (!id || !plain_id(*id)) return error_reply(400, "invalid situation id");
  const auto tail = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  if (tail.empty()) {
    if (req.method == "GET") return one(me, *id);
    if (req.method == "PATCH") return edit(me, *id, req.body);
    if (req.method == "DELETE") {
      // The permanent deletion needs "hard" to be exactly "1" or "true"; with any other value the
      // request is the ordinary removal.
      const auto hard = query_fields(req.query);
      const auto it = hard.find("hard");
      return remove(me, *id, it != hard.end() && (it->second == "1" || it->second == "true"));
    }
  } else if (tail == "/vote" && req.method == "POST") {
    return vote(me, *id, req.body);
  } else if (tail == "/comments") {
    if (req.method == "GET") return comments(me, *id);
    if (req.method == "POST") return comment(me, *id, req.body);
  }
  return error_reply(404, "not found");
}

// The newest come first, and the rowid settles the order of ideas posted in the same millisecond,
// so that it does not change between two reads. Past the limit older ideas do not appear, but one
// still finds them by id.
ServerResponse Situations::feed(const Account& me) {
  std::lock_guard lock(mutex_);
  const auto sql = std::string("SELECT ") + kIdeaColumns + "WHERE " + kVisible +
                   " ORDER BY s.posted_ms DESC, s.rowid DESC LIMIT " + std::to_string(kFeedSize);
  Statement s(db_, sql.c_str());
  if (!s.ok()) return error_reply(500, db_error(db_, "read situations"));
  s.bind(1, me.id);
  json::array list;
  int step = SQLITE_ROW;
  while ((step = s.step()) == SQLITE_ROW) list.push_back(situation_json(s, *this));
  // The loop also ends when a read fails. Without this test a list cut short by an error would go
  // out as if it were complete.
  if (step != SQLITE_DONE) return error_reply(500, db_error(db_, "read situations"));
  return json_reply(200, json::object{{"situations", std::move(list)}});
}

// An unknown id, a removed idea and another trader's private one get the same 404, so the answer
// does not reveal that a private idea exists. The method takes the lock itself; publish and edit
// let go of theirs before they call it.
ServerResponse Situations::one(const Account& me, const std::string& id) {
  std::lock_guard lock(mutex_);
  const auto sql = std::string("SELECT ") + kIdeaColumns + "WHERE s.id = ?2 AND " + kVisible;
  Statement s(db_, sql.c_str());
  if (!s.ok()) return error_reply(500, db_error(db_, "read situation"));
  s.bind(1, me.id);
  s.bind(2, id);
  const int step = s.step();
  if (step == SQLITE_DONE) return error_reply(404, "situation not found");
  if (step != SQLITE_ROW) return error_reply(500, db_error(db_, "read situation"));
  return json_reply(200, json::object{{"situation", situation_json(s, *this)}});
}

// The whole body is checked before the lock is taken, so a bad request costs no database work and
// stores nothing. Then the cap, the id and the insert happen under one lock, and the first
// tracking starts after the answer is built.
ServerResponse Situations::publish(const Account& me, std::string_view body) {
  boost::system::error_code ec;
  const auto doc = json::parse(body, ec);
  if (ec || !doc.is_object()) return error_reply(400, "body must be a JSON object");
  const auto& in = doc.as_object();
  const auto* symbol = in.if_contains("symbol");
  if (!symbol || !symbol->is_string() || !situation_symbol(symbol->as_string())) {
    return error_reply(400, "symbol must be 2 to 20 capital letters and digits");
  }
  const auto* side = in.if_contains("side");
  if (!side || !side->is_string() ||
      (side->as_string() != "LONG" && side->as_string() != "SHORT")) {
    return error_reply(400, "side must be LONG or SHORT");
  }
  SituationPlan plan;
  plan.is_long = side->as_string() == "LONG";
  const auto entry = finite_value(in.if_contains("entry"));
  if (!entry || *entry <= 0) return error_reply(400, "entry must be a price above 0");
  plan.entry = *entry;
  // Null or absent means no stop. Text or another kind gives nothing from finite_value and is
  // refused together with prices of 0 or less.
  if (const auto* sl = in.if_contains("sl"); sl && !sl->is_null()) {
    plan.sl = finite_value(sl);
    if (!plan.sl || *plan.sl <= 0) return error_reply(400, "sl must be a price above 0 or null");
  }
  // The list wins over the single "tp", which is read when "tps" is absent or null. An empty list
  // therefore means no targets, even with a "tp" beside it.
  const auto* tps = in.if_contains("tps");
  if (tps && !tps->is_null()) {
    if (!tps->is_array() || tps->as_array().size() > kMaxTargets) {
      return error_reply(400, "tps must be a list of at most 5 prices");
    }
    for (const auto& tp : tps->as_array()) {
      const auto price = finite_value(&tp);
      if (!price || *price <= 0) return error_reply(400, "targets must be prices above 0");
      plan.tps.push_back(*price);
    }
  } else if (const auto* tp = in.if_contains("tp"); tp && !tp->is_null()) {
    const auto price = finite_value(tp);
    if (!price || *price <= 0) return error_reply(400, "tp must be a price above 0 or null");
    plan.tps.push_back(*price);
  }
  const auto title = text_field(in, "title", kMaxTitle);
  if (!title.error.empty()) return error_reply(400, title.error);
  // An absent title and one of blanks end here alike, since text_field has trimmed it.
  if (!title.value || title.value->empty()) return error_reply(400, "title is required");
  const auto summary = text_field(in, "summary", kMaxSummary);
  if (!summary.error.empty()) return error_reply(400, summary.error);
  auto tags = tags_of(in.if_contains("tags"));
  if (!tags) return error_reply(400, tags.error());
  auto markup = markup_of(in.if_contains("savedDrawings"));
  if (!markup) return error_reply(400, markup.error());
  const auto* is_public = in.if_contains("isPublic");
  if (is_public && !is_public->is_bool() && !is_public->is_null()) {
    return error_reply(400, "isPublic must be true or false");
  }
  json::array tp_list;
  for (const double tp : plan.tps) tp_list.emplace_back(tp);

  std::string id;
  {
    // The count, the search for a free id and the insert belong under one lock. Between separate
    // locks two requests could both pass the cap, or both find the same id free.
    std::lock_guard lock(mutex_);
    if (auto refused = at_cap("situations", me.id, caps_.situations, "situations")) {
      return std::move(*refused);
    }
    // The author's own id is kept when it is free; an id another idea holds is never taken over.
    const auto* wanted = in.if_contains("id");
    if (wanted && wanted->is_string() && plain_id(wanted->as_string())) {
      Statement taken(db_, "SELECT 1 FROM situations WHERE id = ?1");
      taken.bind(1, std::string_view(wanted->as_string()));
      // DONE means that no row holds the id. Removed ideas still hold theirs. An id that is taken
      // or not well formed is not an error: the idea gets a drawn one, so a client must read its
      // id from the answer.
      if (taken.step() == SQLITE_DONE) id = std::string(wanted->as_string());
    }
    if (id.empty()) {
      // The drawn id is not looked up first; should it exist after all, the primary key refuses
      // the insert and the other idea stays untouched.
      auto drawn = fresh_id();
      if (!drawn) return error_reply(500, "could not draw an id");
      id = std::move(*drawn);
    }
    plan.posted_ms = clock_.wall_ms();
    Statement put(db_,
                  "INSERT INTO situations (id, account, symbol, side, entry, sl, tps, rr, title, "
                  "summary, tags, is_public, drawings, indicators, posted_ms, last_bar_ms) VALUES "
                  "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)");
    if (!put.ok()) return error_reply(500, db_error(db_, "store situation"));
    put.bind(1, id);
    put.bind(2, me.id);
    put.bind(3, std::string_view(symbol->as_string()));
    put.bind(4, std::string_view(side->as_string()));
    put.bind_real(5, plan.entry);
    // A parameter left unbound is NULL in SQLite; that is how a missing stop, and below a missing
    // reward over risk, are stored.
    if (plan.sl) put.bind_real(6, *plan.sl);
    put.bind(7, json::serialize(tp_list));
    if (const auto rr = average_rr(plan)) put.bind_real(8, *rr);
    put.bind(9, *title.value);
    put.bind(10, summary.value.value_or(""));
    put.bind(11, json::serialize(*tags));
    // Absent, null and true all make the idea public; an explicit false alone makes it private.
    put.bind(12, std::int64_t{!is_public || !is_public->is_bool() || is_public->as_bool()});
    put.bind(13, json::serialize(*markup));
    put.bind(14, json::serialize(indicators_of(in.if_contains("indicators"))));
    put.bind(15, plan.posted_ms);
    // One bar before the first to be read, because the tracker asks for what is newer than this.
    // Posted at 150'000, tracking starts at 180'000 and 120'000 is stored. The column's default of
    // 0 would make the first page start in 1970.
    put.bind(16, first_tracked_bar(plan.posted_ms) - kOutcomeBarMs);
    if (put.step() != SQLITE_DONE) return error_reply(500, db_error(db_, "store situation"));
  }
  // Read before tracking starts, so the answer shows the idea as it was posted. Both calls take
  // the lock themselves, which is why the block above has ended.
  auto answer = one(me, id);
  track(id);
  return answer;
}

// Gives the author's account when the reader may see the idea. Nothing stands for unknown,
// removed, private and a failed read alike, and the callers turn each into 404. The caller must
// hold mutex_.
std::optional<std::int64_t> Situations::visible_author(const Account& me, const std::string& id) {
  Statement s(
      db_,
      (std::string("SELECT s.account FROM situations s WHERE s.id = ?2 AND ") + kVisible).c_str());
  s.bind(1, me.id);
  s.bind(2, id);
  if (s.step() != SQLITE_ROW) return std::nullopt;
  return s.integer(0);
}

ServerResponse Situations::edit(const Account& me, const std::string& id, std::string_view body) {
  boost::system::error_code ec;
  const auto doc = json::parse(body, ec);
  if (ec || !doc.is_object()) return error_reply(400, "body must be a JSON object");
  const auto& in = doc.as_object();
  const auto title = text_field(in, "title", kMaxTitle);
  if (!title.error.empty()) return error_reply(400, title.error);
  // An absent title passes and stays as it is; one sent as blanks is refused.
  if (title.value && title.value->empty()) return error_reply(400, "title is required");
  const auto summary = text_field(in, "summary", kMaxSummary);
  if (!summary.error.empty()) return error_reply(400, summary.error);
  // The member is kept beside the parsed list because tags_of returns an empty list in both cases:
  // "tags": [] clears the stored tags, no "tags" keeps them.
  const auto* tags_in = in.if_contains("tags");
  auto tags = tags_of(tags_in);
  if (!tags) return error_reply(400, tags.error());
  const auto* is_public = in.if_contains("isPublic");
  if (is_public && !is_public->is_bool() && !is_public->is_null()) {
    return error_reply(400, "isPublic must be true or false");
  }
  {
    std::lock_guard lock(mutex_);
    const auto author = visible_author(me, id);
    // The order of the two answers matters: a reader who cannot see the idea gets 404, and 403
    // goes to those who can see it but did not write it.
    if (!author) return error_reply(404, "situation not found");
    if (*author != me.id) return error_reply(403, "only the author edits a situation");
    // Only what was sent changes; the plan itself is fixed at posting.
    Statement put(db_,
                  "UPDATE situations SET title = COALESCE(?2, title), summary = COALESCE(?3, "
                  "summary), tags = COALESCE(?4, tags), is_public = COALESCE(?5, is_public) "
                  "WHERE id = ?1");
    if (!put.ok()) return error_reply(500, db_error(db_, "store situation"));
    put.bind(1, id);
    // Fields that were not sent stay unbound, so COALESCE sees NULL and keeps the stored column.
    if (title.value) put.bind(2, *title.value);
    if (summary.value) put.bind(3, *summary.value);
    if (tags_in && !tags_in->is_null()) put.bind(4, json::serialize(*tags));
    if (is_public && is_public->is_bool()) put.bind(5, std::int64_t{is_public->as_bool()});
    if (put.step() != SQLITE_DONE) return error_reply(500, db_error(db_, "store situation"));
  }
  // An author who has just made the idea private still gets it back, since visibility includes
  // one's own ideas.
  return one(me, id);
}

// Two removals: the hard one deletes the idea with its votes and comments and is for
// administrators, the other hides the row and is for the author. An administrator without "hard"
// is held to the author's rule.
ServerResponse Situations::remove(const Account& me, const std::string& id, bool hard) {
  std::lock_guard lock(mutex_);
  if (hard) {
    if (role(me.login) != "ADMIN")
      return error_reply(403, "only an administrator deletes for good");
    // Visibility is left out here on purpose: an administrator can also delete private ideas and
    // those already removed by their authors.
    Statement exists(db_, "SELECT 1 FROM situations WHERE id = ?1");
    exists.bind(1, id);
    if (exists.step() != SQLITE_ROW) return error_reply(404, "situation not found");
    exists.reset();  // the transaction below cannot begin while this read is open
    // IMMEDIATE takes the write lock at once, so a database that is busy elsewhere is refused
    // before a row is touched.
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      return error_reply(500, db_error(db_, "delete situation"));
    }
    bool ok = true;
    for (const auto* sql : {"DELETE FROM situation_votes WHERE situation_id = ?1",
                            "DELETE FROM situation_comments WHERE situation_id = ?1",
                            "DELETE FROM situations WHERE id = ?1"}) {
      Statement del(db_, sql);
      del.bind(1, id);
      // After the first failure the remaining deletes are not run, and the rollback below undoes
      // those that were. Each statement ends with its turn of the loop, before COMMIT.
      ok = ok && del.ok() && del.step() == SQLITE_DONE;
    }
    if (!ok || sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      // The message is fetched before ROLLBACK, because that call replaces the connection's last
      // error.
      auto error = db_error(db_, "delete situation");
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return error_reply(500, error);
    }
    return ServerResponse{204, "", {}, ""};
  }
  const auto author = visible_author(me, id);
  if (!author) return error_reply(404, "situation not found");
  if (*author != me.id) return error_reply(403, "only the author removes a situation");
  // The row stays, so the author's totals still count the idea, its id remains taken and its
  // outcome is still tracked. Votes and comments are kept too, out of reach.
  Statement put(db_, "UPDATE situations SET removed = 1 WHERE id = ?1");
  put.bind(1, id);
  if (put.step() != SQLITE_DONE) return error_reply(500, db_error(db_, "remove situation"));
  return ServerResponse{204, "", {}, ""};
}

ServerResponse Situations::vote(const Account& me, const std::string& id, std::string_view body) {
  boost::system::error_code ec;
  const auto doc = json::parse(body, ec);
  const auto* value = !ec && doc.is_object() ? doc.as_object().if_contains("value") : nullptr;
  // The value must be a JSON integer, so 1.0 and "1" are refused. A body that did not parse has no
  // value and ends here too.
  if (!value || !value->is_int64() || value->as_int64() < -1 || value->as_int64() > 1) {
    return error_reply(400, "value must be 1, -1 or 0");
  }
  std::lock_guard lock(mutex_);
  if (!visible_author(me, id)) return error_reply(404, "situation not found");
  // Zero takes the vote back by deleting its row, which also succeeds when there was none.
  // Otherwise a second vote replaces the first, so sending the same vote twice does not count
  // twice.
  Statement put(db_, value->as_int64() == 0
                         ? "DELETE FROM situation_votes WHERE situation_id = ?1 AND account = ?2"
                         : "INSERT INTO situation_votes (situation_id, account, value) VALUES (?1, "
                           "?2, ?3) ON CONFLICT (situation_id, account) DO UPDATE SET value = "
                           "excluded.value");
  put.bind(1, id);
  put.bind(2, me.id);
  // The DELETE has no third parameter, so it is bound for the insert alone.
  if (value->as_int64() != 0) put.bind(3, value->as_int64());
  if (put.step() != SQLITE_DONE) return error_reply(500, db_error(db_, "store vote"));
  // Each comparison yields 1 or 0, so votes 1, 1 and -1 give 2 up and 1 down. SUM over no rows is
  // NULL, which COALESCE turns into 0 once the last vote is gone.
  Statement counts(db_,
                   "SELECT COALESCE(SUM(value = 1), 0), COALESCE(SUM(value = -1), 0) FROM "
                   "situation_votes WHERE situation_id = ?1");
  counts.bind(1, id);
  if (counts.step() != SQLITE_ROW) return error_reply(500, db_error(db_, "read votes"));
  return json_reply(200, json::object{{"reactions", json::object{{"up", counts.integer(0)},
                                                                 {"down", counts.integer(1)}}},
                                      {"myVote", value->as_int64()}});
}

// Comments are readable just where the idea is visible. The newest come first, with the id as
// tie-break within a millisecond; older ones beyond the limit are left out, although
// "commentsCount" on the idea still counts them.
ServerResponse Situations::comments(const Account& me, const std::string& id) {
  std::lock_guard lock(mutex_);
  if (!visible_author(me, id)) return error_reply(404, "situation not found");
  Statement s(db_,
              "SELECT c.id, c.text, c.account, a.login, a.nickname, c.ts FROM situation_comments "
              "c LEFT JOIN accounts a ON a.id = c.account WHERE c.situation_id = ?1 ORDER BY c.ts "
              "DESC, c.id DESC LIMIT ?2");
  if (!s.ok()) return error_reply(500, db_error(db_, "read comments"));
  s.bind(1, id);
  s.bind(2, std::int64_t{kCommentsShown});
  json::array list;
  int step = SQLITE_ROW;
  while ((step = s.step()) == SQLITE_ROW) {
    list.push_back(json::object{{"id", std::to_string(s.integer(0))},
                                {"text", s.text(1)},
                                {"author", s.is_null(4) ? std::string("user") : s.text(4)},
                                {"authorRole", role(s.text(3))},
                                {"avatarSeed", s.integer(2)},
                                {"ts", s.integer(5)}});
  }
  if (step != SQLITE_DONE) return error_reply(500, db_error(db_, "read comments"));
  return json_reply(200, json::object{{"comments", std::move(list)}});
}

// Returns the finished refusal, or nothing when there is room; a count that fails refuses as well.
// With a cap of 3, two rows pass and three are refused. The table name is pasted into the SQL
// because names cannot be bound, so it must be a constant from the code and not request text.
// Removed ideas count, so hiding one frees no place. The caller must hold mutex_ until its insert
// is done.
std::optional<ServerResponse> Situations::at_cap(const char* table, std::int64_t account,
                                                 std::size_t cap, std::string_view what) {
  Statement count(db_, fmt::format("SELECT COUNT(*) FROM {} WHERE account = ?1", table).c_str());
  if (!count.ok()) return error_reply(500, db_error(db_, "count situations"));
  count.bind(1, account);
  if (count.step() != SQLITE_ROW) return error_reply(500, db_error(db_, "count situations"));
  if (static_cast<std::size_t>(count.integer(0)) < cap) return std::nullopt;
  return error_reply(413, fmt::format("an account keeps at most {} {}", cap, what));
}

ServerResponse Situations::comment(const Account& me, const std::string& id,
                                   std::string_view body) {
  boost::system::error_code ec;
  const auto doc = json::parse(body, ec);
  if (ec || !doc.is_object()) return error_reply(400, "body must be a JSON object");
  const auto text = text_field(doc.as_object(), "text", kMaxComment);
  if (!text.error.empty()) return error_reply(400, text.error);
  if (!text.value || text.value->empty()) return error_reply(400, "text is required");
  std::lock_guard lock(mutex_);
  if (!visible_author(me, id)) return error_reply(404, "situation not found");
  if (auto refused = at_cap("situation_comments", me.id, caps_.comments, "comments")) {
    return std::move(*refused);
  }
  // One reading serves both the row and the reply, so the time shown now equals the one a later
  // read gives.
  const auto now = clock_.wall_ms();
  Statement put(db_,
                "INSERT INTO situation_comments (situation_id, account, text, ts) VALUES (?1, ?2, "
                "?3, ?4)");
  put.bind(1, id);
  put.bind(2, me.id);
  put.bind(3, *text.value);
  put.bind(4, now);
  if (put.step() != SQLITE_DONE) return error_reply(500, db_error(db_, "store comment"));
  // sqlite3_last_insert_rowid belongs to the connection, not to the statement. It is this
  // comment's id because the lock is still held and no other insert of this class can come
  // between.
  return json_reply(
      201,
      json::object{{"comment", json::object{{"id", std::to_string(sqlite3_last_insert_rowid(db_))},
                                            {"text", *text.value},
                                            {"author", me.nickname},
                                            {"authorRole", role(me.login)},
                                            {"avatarSeed", me.id},
                                            {"ts", now}}}});
}

// The author's record for a profile page: totals over all entered and closed ideas, and one page
// of single ideas. The totals do not depend on limit and offset.
ServerResponse Situations::author_results(const Account& me, std::string_view author_text,
                                          std::string_view query) {
  std::int64_t author = 0;
  const auto [end, ec] =
      std::from_chars(author_text.data(), author_text.data() + author_text.size(), author);
  // from_chars stops at the first character that does not fit, so the end is checked as well:
  // "12x" would otherwise pass as 12. Account ids start above 0.
  if (ec != std::errc{} || end != author_text.data() + author_text.size() || author <= 0) {
    return error_reply(400, "invalid author id");
  }
  const auto fields = query_fields(query);
  const auto limit = query_count(fields, "limit", 10, 1, 50);
  const auto offset = query_count(fields, "offset", 0, 0, 1'000'000);
  if (!limit || !offset) return error_reply(400, "limit must be 1 to 50 and offset 0 or more");
  std::lock_guard lock(mutex_);
  Statement known(db_, "SELECT 1 FROM accounts WHERE id = ?1");
  known.bind(1, author);
  if (known.step() != SQLITE_ROW) return error_reply(404, "author not found");
  // The whole record counts ideas removed from the feed too; another trader sees only what the
  // author made public.
  Statement stats(db_,
                  "SELECT COUNT(*), COALESCE(SUM(pnl_pct > 0), 0), AVG(pnl_pct), AVG(realized_r), "
                  "SUM(realized_r) FROM situations WHERE account = ?1 AND closed = 1 AND "
                  "entered_ms IS NOT NULL AND (is_public = 1 OR account = ?2)");
  stats.bind(1, author);
  stats.bind(2, me.id);
  if (stats.step() != SQLITE_ROW) return error_reply(500, db_error(db_, "read results"));
  // Ideas that closed without an entry are not in this count. A result of exactly 0 percent is not
  // a win, so it falls under the losses.
  const auto count = stats.integer(0);
  const auto wins = stats.integer(1);
  // With 4 ideas and 3 wins the rate is 75. AVG and SUM skip NULL, so the figures in R cover the
  // ideas that had a usable stop; over no rows they are NULL and reported as 0.
  json::object totals{
      {"count", count},
      {"wins", wins},
      {"losses", count - wins},
      {"winRate", count > 0 ? 100.0 * static_cast<double>(wins) / static_cast<double>(count) : 0.0},
      {"avgPnl", stats.is_null(2) ? 0.0 : stats.real(2)},
      {"avgR", stats.is_null(3) ? 0.0 : stats.real(3)},
      {"totalR", stats.is_null(4) ? 0.0 : stats.real(4)}};
  // Unlike the totals, the list leaves removed ideas out and shows open ones, so its length need
  // not match the count above.
  Statement rows(db_,
                 "SELECT id, symbol, side, entry, sl, closed, result, pnl_pct, realized_r, "
                 "closed_ms, entered_ms FROM situations WHERE account = ?1 AND removed = 0 AND "
                 "(is_public = 1 OR account = ?2) ORDER BY posted_ms DESC, rowid DESC LIMIT ?3 "
                 "OFFSET ?4");
  rows.bind(1, author);
  rows.bind(2, me.id);
  // One row more than asked for tells whether another page exists, without a second count. With a
  // limit of 10, 11 rows are requested; the eleventh sets "hasMore" and is not sent.
  rows.bind(3, *limit + 1);
  rows.bind(4, *offset);
  json::array results;
  bool more = false;
  int step = SQLITE_ROW;
  while ((step = rows.step()) == SQLITE_ROW) {
    if (static_cast<std::int64_t>(results.size()) == *limit) {
      more = true;
      break;
    }
    const auto symbol = rows.text(1);
    const bool closed = rows.integer(5) != 0;
    results.push_back(json::object{
        {"id", rows.text(0)},
        {"sym", symbol.ends_with("USDT") ? symbol.substr(0, symbol.size() - 4) : symbol},
        {"symbol", symbol},
        {"side", rows.text(2)},
        {"entry", rows.real(3)},
        {"sl", optional_number(rows, 4)},
        {"status", closed             ? "closed"
                   : rows.is_null(10) ? "pending"
                                      : "open"},
        {"result", rows.is_null(6) ? json::value(nullptr) : json::value(rows.text(6))},
        {"pnlPct", optional_number(rows, 7)},
        {"realizedR", optional_number(rows, 8)},
        {"closedTs", optional_integer(rows, 9)}});
  }
  // Leaving the loop at the extra row keeps the step at ROW, which is as good an end as DONE; any
  // other value is a failed read.
  if (step != SQLITE_DONE && step != SQLITE_ROW)
    return error_reply(500, db_error(db_, "read results"));
  return json_reply(
      200, json::object{
               {"results", std::move(results)}, {"stats", std::move(totals)}, {"hasMore", more}});
}

// --- tracking ---

// The co_await result is taken into a named local before it is tested: GCC 12.2 can build a wrong
// coroutine frame for a co_await inside an if condition (a loop of that form traps at an invalid
// resume point, or resumes at a wild address, on its first wake-up).
boost::asio::awaitable<void> Situations::run_rounds(std::weak_ptr<Situations> weak, Clock& clock) {
  // The first round runs at once: a service that was down catches up without waiting a minute.
  auto due = clock.steady();
  for (;;) {
    const bool slept = co_await net::sleep_until(clock, due);
    // The strong pointer lives for one turn of the loop and is gone before the next sleep, so a
    // waiting loop does not hold the object. An interrupted sleep, a destroyed object or a call to
    // stop ends the coroutine.
    const auto self = weak.lock();
    if (!slept || !self || self->stopped_) co_return;
    self->track();
    // A beat missed while the round ran is taken at once; a long gap (a suspended machine) is
    // one round, not a burst: every round walks forward from the last bar it read.
    due = std::max(due + kTrackEvery, clock.steady());
  }
}

// Follows one idea, or every open one when no id is given. The rows are copied first and the lock
// is released before any fetch, because each fetch ends in save_progress, which takes the lock
// itself.
void Situations::track(std::optional<std::string> only) {
  std::vector<Open> open;
  {
    std::lock_guard lock(mutex_);
    // Open is the sole condition: removed and private ideas are followed too, so that the author's
    // totals stay whole. Both queries must list the same columns in the same order, as the reads
    // below go by position.
    Statement s(db_,
                only ? "SELECT id, symbol, side, entry, sl, tps, posted_ms, entered_ms, tps_hit, "
                       "last_bar_ms, current FROM situations WHERE closed = 0 AND id = ?1"
                     : "SELECT id, symbol, side, entry, sl, tps, posted_ms, entered_ms, tps_hit, "
                       "last_bar_ms, current FROM situations WHERE closed = 0");
    if (only) s.bind(1, *only);
    while (s.step() == SQLITE_ROW) {
      Open idea;
      idea.id = s.text(0);
      idea.symbol = s.text(1);
      // Any other text would be read as a short; publish lets just the two sides in.
      idea.plan.is_long = s.text(2) == "LONG";
      idea.plan.entry = s.real(3);
      if (!s.is_null(4)) idea.plan.sl = s.real(4);
      const auto tps = parsed(s.text(5));
      if (tps.is_array()) {
        for (const auto& tp : tps.as_array()) {
          if (tp.is_number()) idea.plan.tps.push_back(tp.to_number<double>());
        }
      }
      idea.plan.posted_ms = s.integer(6);
      // Result, profit and closing time are not loaded, since an open row has none yet. What is
      // loaded here must be complete, because save_progress writes the whole state back.
      if (!s.is_null(7)) idea.progress.entered_ms = s.integer(7);
      idea.progress.tps_hit = static_cast<int>(s.integer(8));
      idea.progress.last_bar_ms = s.integer(9);
      if (!s.is_null(10)) idea.progress.current = s.real(10);
      open.push_back(std::move(idea));
    }
  }
  for (auto& idea : open) track_one(std::move(idea), kPagesPerRound);
}

// Fetches one page of candles, moves the idea over it, stores the result and calls itself for the
// next page while there is more to read. The idea travels inside the callback, so no shared list
// of ideas needs guarding.
void Situations::track_one(Open idea, int pages_left) {
  const auto now = clock_.wall_ms();
  // A page ends at most 1500 bars after the last one read, so a backlog is worked through oldest
  // first and no bar is jumped over. With the last bar at 600'000 and now at 750'000, the count
  // below is 2 + 1 = 3; a bar read before is skipped by advance_outcome. The lower bound of 1
  // covers a wall clock that was set back.
  const auto end = std::min(now, idea.progress.last_bar_ms + kPageBars * kOutcomeBarMs);
  // The bars since the last one read, and the one still forming for the latest price.
  const auto count =
      std::clamp<std::int64_t>((end - idea.progress.last_bar_ms) / kOutcomeBarMs + 1, 1, kPageBars);
  // Copied because the same call moves the idea into the callback, and the order in which
  // arguments are evaluated is not fixed.
  auto symbol = idea.symbol;
  fetch_(symbol, end, count,
         [weak = weak_from_this(), idea = std::move(idea), pages_left, now](Bars bars) mutable {
           // The answer may arrive after the object is gone; it is then dropped.
           const auto self = weak.lock();
           if (!self) return;
           if (!bars) {
             // No candles at all (a symbol the venue does not list): past the entry window the
             // idea closes without an entry rather than stay open for ever.
             if (!idea.progress.entered_ms && now >= idea.plan.posted_ms + kEntryWindowMs) {
               auto p = idea.progress;
               p.closed = true;
               p.closed_ms = now;
               p.result = "NO_ENTRY";
               // The result is the same as for an entry that did not trade, and the reason tells
               // them apart: here there were no candles to judge by.
               p.close_reason = "NO_DATA";
               self->save_progress(idea.id, p);
             }
             // Otherwise nothing is written. The row keeps its last bar, and the next round asks
             // for the same stretch again.
             return;
           }
           std::vector<OutcomeBar> closed;
           for (const auto& bar : *bars) {
             // A bar that is still forming can yet change its high and low, and advance_outcome
             // would not look at it again. The time from before the request decides: a bar opened
             // at 600'000 counts once that time is 660'000 or later, even if it closed while the
             // answer was on its way.
             if (bar.open_ms + kOutcomeBarMs <= now) closed.push_back(bar);
           }
           // Kept to see below whether this page brought the idea forward.
           const auto before = idea.progress.last_bar_ms;
           idea.progress = advance_outcome(idea.plan, idea.progress, closed);
           // The newest price, the bar still forming included.
           if (!bars->empty() && !idea.progress.closed) idea.progress.current = bars->back().close;
           // Stored even when no bar has closed since, because the latest price may have changed.
           self->save_progress(idea.id, idea.progress);
           // Another page is read if the idea is open, this page moved it on, a further closed bar
           // exists and the round has pages left. After a bar at 600'000 the next one closes at
           // 720'000, hence the two bar lengths. Without the test for movement, a venue that
           // returns nothing new would be asked for the same page again.
           if (!idea.progress.closed && idea.progress.last_bar_ms > before &&
               idea.progress.last_bar_ms + 2 * kOutcomeBarMs <= now && pages_left > 1) {
             self->track_one(std::move(idea), pages_left - 1);
           }
         });
}

// Rounds may overlap (a publish tracks its idea at once); a round that read fewer bars than the
// one stored last never writes back an older state.
void Situations::save_progress(const std::string& id, const SituationProgress& p) {
  std::lock_guard lock(mutex_);
  // "closed = 0" makes a close final, so a late answer cannot reopen or alter it. "<=" lets a
  // round with no new bar still store a newer price. A write that the condition turns away changes
  // no row and is not an error.
  Statement put(db_,
                "UPDATE situations SET entered_ms = ?2, tps_hit = ?3, closed = ?4, closed_ms = "
                "?5, result = ?6, close_reason = ?7, realized_r = ?8, pnl_pct = ?9, last_bar_ms "
                "= ?10, current = ?11 WHERE id = ?1 AND closed = 0 AND last_bar_ms <= ?10");
  put.bind(1, id);
  // Values that are not set stay unbound and are written as NULL, so the progress passed in must
  // carry everything known so far. An entry time left out here would be erased.
  if (p.entered_ms) put.bind(2, *p.entered_ms);
  put.bind(3, std::int64_t{p.tps_hit});
  put.bind(4, std::int64_t{p.closed});
  if (p.closed_ms) put.bind(5, *p.closed_ms);
  if (!p.result.empty()) put.bind(6, p.result);
  if (!p.close_reason.empty()) put.bind(7, p.close_reason);
  if (p.realized_r) put.bind_real(8, *p.realized_r);
  if (p.pnl_pct) put.bind_real(9, *p.pnl_pct);
  put.bind(10, p.last_bar_ms);
  if (p.current) put.bind_real(11, *p.current);
  (void)put.step();
}

}  // namespace ht::service
