/*
 * Serves the open interest and funding rate history of a symbol, from the venue when it answers
 * and from a SQLite table when it does not. `answer` checks the request and turns the outcome into
 * JSON; `open_interest` and `funding` build the venue's URL and name the reader for its rows;
 * `fetch` does the work common to both. Each good answer is saved, and its time is noted in memory
 * so that requests soon after are answered from the table. One mutex guards both the database
 * handle and those notes.
 */
#include "service/market/derivative_history.h"

#include <sqlite3.h>

#include <algorithm>
#include <boost/json.hpp>
#include <optional>

#include "net/url_parts.h"
#include "service/http/json_reply.h"
#include "service/http/query_fields.h"
#include "service/market/venue_numbers.h"
#include "service/storage/sqlite_file.h"

namespace ht::service {
namespace json = boost::json;
using namespace std::chrono_literals;
using net::ServerResponse;

namespace {

constexpr std::string_view kOpenInterestPrefix = "/market/oi-history/";
constexpr std::string_view kFundingPrefix = "/market/funding-history/";
// The periods the venue publishes open interest for: nothing shorter than five minutes.
constexpr std::string_view kPeriods[] = {"5m", "15m", "30m", "1h", "2h", "4h", "6h", "12h", "1d"};
constexpr std::int64_t kMaxOpenInterestPoints = 500;
constexpr std::int64_t kMaxFundingPoints = 1000;
// The venue moves open interest every five minutes; the charts ask every minute.
constexpr auto kHistoryFreshFor = 30s;

// What `a` and `b` hold depends on `kind`: open interest and its value for "oi", the rate and a
// constant 0 for "funding". The key makes a point that is fetched again replace its earlier row.
constexpr const char* kDerivativeHistorySchema = R"sql(
CREATE TABLE IF NOT EXISTS derivative_history (
  kind TEXT NOT NULL,
  symbol TEXT NOT NULL,
  period TEXT NOT NULL,
  t_ms INTEGER NOT NULL,
  a REAL NOT NULL,
  b REAL NOT NULL,
  PRIMARY KEY (kind, symbol, period, t_ms)
);
)sql";

// A time sent as text or as a fraction gives nothing, and `read_rows` then skips the row.
std::optional<std::int64_t> time_of(const json::object& row, std::string_view key) {
  const auto* v = row.if_contains(key);
  if (!v) return std::nullopt;
  if (v->is_int64()) return v->as_int64();
  if (v->is_uint64()) return static_cast<std::int64_t>(v->as_uint64());
  return std::nullopt;
}

// Rows of the venue's answer that carry a time and both numbers; the rest are skipped.
std::vector<HistoryPoint> read_rows(const json::value& body, std::string_view time_key,
                                    std::string_view a_key, std::string_view b_key) {
  std::vector<HistoryPoint> points;
  const auto* rows = body.if_array();
  if (!rows) return points;
  for (const auto& row : *rows) {
    const auto* object = row.if_object();
    if (!object) continue;
    const auto t = time_of(*object, time_key);
    const auto a = venue_number(*object, a_key);
    // An empty `b_key` means that the series has one number; 0 fills the second, as the table
    // allows no null there.
    const auto b = b_key.empty() ? std::optional<double>(0) : venue_number(*object, b_key);
    if (t && a && b) points.push_back({*t, *a, *b});
  }
  // Oldest first, whatever order the venue used: `fetch` cuts surplus points from the front and
  // `kept` returns the same order.
  std::sort(points.begin(), points.end(),
            [](const HistoryPoint& x, const HistoryPoint& y) { return x.t_ms < y.t_ms; });
  return points;
}

// Gives "oi:BTCUSDT:5m", or "funding:BTCUSDT:" for funding, which has no period. The kind at the
// front keeps the two histories of a symbol apart.
std::string series_key(std::string_view kind, std::string_view symbol, std::string_view period) {
  return std::string(kind) + ':' + std::string(symbol) + ':' + std::string(period);
}

}  // namespace

Result<std::unique_ptr<DerivativeHistory>> DerivativeHistory::open(
    const std::filesystem::path& file, net::HttpClient http, Clock& clock,
    std::string rest_origin) {
  auto db = open_database(file, kDerivativeHistorySchema);
  if (!db) return fail(db.error());
  return std::unique_ptr<DerivativeHistory>(
      new DerivativeHistory(*db, std::move(http), clock, std::move(rest_origin)));
}

// The object owns the handle that `open` gave it.
DerivativeHistory::~DerivativeHistory() { sqlite3_close(db_); }

bool DerivativeHistory::owns(std::string_view path) {
  return path.starts_with(kOpenInterestPrefix) || path.starts_with(kFundingPrefix);
}

// The symbol goes into the venue's URL unescaped, so this check is also what keeps "&", "=" and
// "/" out of that URL.
bool DerivativeHistory::valid_symbol(std::string_view s) {
  return s.size() >= 2 && s.size() <= 32 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

bool DerivativeHistory::valid_period(std::string_view period) {
  return std::find(std::begin(kPeriods), std::end(kPeriods), period) != std::end(kPeriods);
}

void DerivativeHistory::answer(const net::ServerRequest& req, std::string_view path,
                               std::function<void(ServerResponse)> send) {
  const bool oi = path.starts_with(kOpenInterestPrefix);
  // The path must have passed `owns`: whatever lacks the open interest prefix is cut as if it had
  // the funding one.
  const auto symbol =
      net::form_decode(path.substr(oi ? kOpenInterestPrefix.size() : kFundingPrefix.size()));
  if (!valid_symbol(symbol)) {
    return send(error_reply(400, "symbol must be 2 to 32 capital letters and digits"));
  }
  const auto query = query_fields(req.query);
  const auto max = oi ? kMaxOpenInterestPoints : kMaxFundingPoints;
  // Without a limit the answer has up to 30 points of open interest or 100 of funding. A limit out
  // of range is refused, not clamped.
  const auto limit = query_count(query, "limit", oi ? 30 : 100, 1, max);
  if (!limit) return send(error_reply(400, "limit must be 1 to " + std::to_string(max)));
  // `send` moves into this closure, so from here on each reply, errors included, must go through
  // `respond`.
  auto respond = [send = std::move(send), oi](HistoryAnswer got) {
    if (got.status != 200) return send(error_reply(got.status, got.error));
    json::array points;
    for (const auto& p : got.points) {
      if (oi) {
        points.push_back(json::object{{"t", p.t_ms}, {"oi", p.a}, {"usd", p.b}});
      } else {
        points.push_back(json::object{{"t", p.t_ms}, {"rate", p.a}});
      }
    }
    send(json_reply(200, json::object{{"points", std::move(points)}}));
  };
  if (!oi) return funding(symbol, *limit, std::move(respond));
  const auto it = query.find("period");
  const auto period = it == query.end() ? std::string("5m") : it->second;
  if (!valid_period(period)) {
    return respond({400, "period must be one of 5m, 15m, 30m, 1h, 2h, 4h, 6h, 12h, 1d", {}});
  }
  open_interest(symbol, period, *limit, std::move(respond));
}

void DerivativeHistory::open_interest(const std::string& symbol, const std::string& period,
                                      std::int64_t limit, std::function<void(HistoryAnswer)> done) {
  // Checked here as well, since this method puts both values into the URL and may be called
  // without passing through `answer`.
  if (!valid_symbol(symbol) || !valid_period(period)) {
    return done({400, "no open interest for this symbol and period", {}});
  }
  fetch(
      {"oi", symbol, period},
      rest_origin_ + "/futures/data/openInterestHist?symbol=" + symbol + "&period=" + period +
          "&limit=" + std::to_string(std::min(limit, kMaxOpenInterestPoints)),
      limit,
      [](const json::value& body) {
        return read_rows(body, "timestamp", "sumOpenInterest", "sumOpenInterestValue");
      },
      std::move(done));
}

void DerivativeHistory::funding(const std::string& symbol, std::int64_t limit,
                                std::function<void(HistoryAnswer)> done) {
  if (!valid_symbol(symbol)) return done({400, "no funding for this symbol", {}});
  fetch(
      {"funding", symbol, ""},
      rest_origin_ + "/fapi/v1/fundingRate?symbol=" + symbol +
          "&limit=" + std::to_string(std::min(limit, kMaxFundingPoints)),
      limit,
      [](const json::value& body) { return read_rows(body, "fundingTime", "fundingRate", ""); },
      std::move(done));
}

// Answers through `done` exactly once on each path: at once from the table if the series is fresh,
// otherwise when the venue's answer is in. `read` turns the venue's JSON into points sorted by
// time.
void DerivativeHistory::fetch(Series series, std::string url, std::int64_t limit,
                              std::function<std::vector<HistoryPoint>(const json::value&)> read,
                              std::function<void(HistoryAnswer)> done) {
  const auto key = series_key(series.kind, series.symbol, series.period);
  if (fresh(key, limit)) return done({200, {}, kept(series, limit)});
  net::HttpRequest request;
  request.url = std::move(url);
  request.timeout = 10s;
  http_.request(
      std::move(request), [this, series = std::move(series), key, limit, read = std::move(read),
                           done = std::move(done)](net::NetResult<net::HttpResponse> answer) {
        boost::system::error_code ec;
        // A refusal is passed on as a 400 even if points are kept, because asking again would not
        // help. 429 is left out: it concerns the request rate and not the symbol, so it falls
        // through to the kept points.
        if (answer && answer->status >= 400 && answer->status < 500 && answer->status != 429) {
          // The venue refused the request itself (a symbol it does not list): its own words.
          const auto body = json::parse(answer->body, ec);
          const auto* msg = !ec && body.is_object() ? body.as_object().if_contains("msg") : nullptr;
          return done({400,
                       msg && msg->is_string() ? std::string(msg->as_string())
                                               : std::string("the venue refused the request"),
                       {}});
        }
        if (answer && answer->status == 200) {
          const auto body = json::parse(answer->body, ec);
          if (!ec && body.is_array()) {
            auto points = read(body);
            // Saved before the fetch is noted as fresh: a request that sees the note reads the
            // table at once and would otherwise get the older rows. The lock is taken afterwards
            // because `save` locks the same mutex.
            save(series, points);
            {
              std::lock_guard lock(mutex_);
              fetched_[key] = Fetched{clock_.steady(), limit};
            }
            // Drops the oldest points: with a limit of 30 and 35 points sent, the first 5 go. The
            // table has already received all 35.
            if (std::ssize(points) > limit) points.erase(points.begin(), points.end() - limit);
            return done({200, {}, std::move(points)});
          }
        }
        // Unreachable, rate-limited or failing: the kept points, if any.
        auto points = kept(series, limit);
        // Kept points go out as a plain 200, so the caller cannot tell them from new ones; the 502
        // is for a series with nothing kept.
        if (points.empty()) return done({502, "the venue is unreachable", {}});
        done({200, {}, std::move(points)});
      });
}

bool DerivativeHistory::fresh(const std::string& key, std::int64_t limit) {
  std::lock_guard lock(mutex_);
  const auto it = fetched_.find(key);
  // A fetch made for 100 points can serve a request for 30 but not one for 500, which needs rows
  // that may not be in the table. The steady clock keeps the age right when the system time is
  // changed.
  return it != fetched_.end() && limit <= it->second.limit &&
         clock_.steady() - it->second.at < kHistoryFreshFor;
}

// Writes the points in one transaction. The mutex is held throughout, so a `kept` on the same
// connection cannot read a half-written series.
void DerivativeHistory::save(const Series& series, const std::vector<HistoryPoint>& points) {
  std::lock_guard lock(mutex_);
  if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return;
  for (const auto& p : points) {
    Statement insert(db_,
                     "INSERT OR REPLACE INTO derivative_history (kind, symbol, period, t_ms, a, b) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    if (!insert.ok()) break;
    insert.bind(1, series.kind);
    insert.bind(2, series.symbol);
    insert.bind(3, series.period);
    insert.bind(4, p.t_ms);
    insert.bind_real(5, p.a);
    insert.bind_real(6, p.b);
    if (insert.step() != SQLITE_DONE) break;
  }
  // A failed row leaves the earlier fetches' rows as they were: keeping is a fallback only.
  sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
}

std::vector<HistoryPoint> DerivativeHistory::kept(const Series& series, std::int64_t limit) {
  std::lock_guard lock(mutex_);
  // The inner query picks the newest rows and the outer one puts them back in time order: from
  // times 1 to 5 with a limit of 3 it takes 5, 4, 3 and returns 3, 4, 5.
  Statement select(db_,
                   "SELECT t_ms, a, b FROM (SELECT t_ms, a, b FROM derivative_history WHERE "
                   "kind = ?1 AND symbol = ?2 AND period = ?3 ORDER BY t_ms DESC LIMIT ?4) "
                   "ORDER BY t_ms");
  std::vector<HistoryPoint> points;
  // A database failure looks the same as an empty history, which `fetch` reports as a 502 when the
  // venue has failed too.
  if (!select.ok()) return points;
  select.bind(1, series.kind);
  select.bind(2, series.symbol);
  select.bind(3, series.period);
  select.bind(4, limit);
  while (select.step() == SQLITE_ROW) {
    points.push_back({select.integer(0), select.real(1), select.real(2)});
  }
  return points;
}

}  // namespace ht::service
