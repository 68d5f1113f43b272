/*
 * Answers one route by merging instrument lists fetched over HTTP with copies kept in SQLite. A
 * request first picks the venues whose last saved read is missing or too old, fetches those in
 * parallel, and lets the last reply to arrive build the answer. Each parser turns its venue's JSON
 * into the same set of symbols, so the merge can compare them by plain string. Read times live in
 * memory only, so after a restart each venue counts as stale although its rows are still there.
 */
#include "service/market/venue_map.h"

#include <sqlite3.h>

#include <array>
#include <boost/json.hpp>
#include <optional>
#include <vector>

#include "service/http/json_reply.h"
#include "service/storage/sqlite_file.h"

namespace ht::service {
namespace json = boost::json;
using namespace std::chrono_literals;
using net::ServerResponse;

namespace {

// A list exactly this old is already stale, since the age is compared with >=.
constexpr auto kMapFreshFor = 1h;

constexpr const char* kVenueMapSchema = R"sql(
CREATE TABLE IF NOT EXISTS venue_listings (
  venue TEXT NOT NULL,
  symbol TEXT NOT NULL,
  PRIMARY KEY (venue, symbol)
);
)sql";

using Symbols = std::set<std::string>;

// A missing member and one of another type both give an empty string, so the parsers' comparisons
// with a required value fail and the row is skipped instead of throwing.
std::string string_member(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

// Follows the keys one object at a time; null when a step is missing or not an object, or when the
// last value is not an array. The parsers pass that on as nullopt, which differs from an empty
// set: only nullopt leaves the kept list in place.
const json::array* array_at(const json::value& body, std::initializer_list<std::string_view> path) {
  const json::value* at = &body;
  for (const auto key : path) {
    const auto* o = at->if_object();
    if (!o) return nullptr;
    at = o->if_contains(key);
    if (!at) return nullptr;
  }
  return at->if_array();
}

// Each venue's USDT perpetuals that trade now, under the Binance-style symbol ("BTCUSDT"); null
// when the answer is not the venue's instrument list.
using Parse = std::optional<Symbols> (*)(const json::value&);

std::optional<Symbols> binance_symbols(const json::value& body) {
  const auto* rows = array_at(body, {"symbols"});
  if (!rows) return std::nullopt;
  Symbols out;
  for (const auto& row : *rows) {
    const auto* o = row.if_object();
    if (o && string_member(*o, "contractType") == "PERPETUAL" &&
        string_member(*o, "status") == "TRADING") {
      out.insert(string_member(*o, "symbol"));
    }
  }
  return out;
}

// The rows sit one level deeper here, under result.list. The request names a category but no quote
// coin, so the coin is checked on each row.
std::optional<Symbols> bybit_symbols(const json::value& body) {
  const auto* rows = array_at(body, {"result", "list"});
  if (!rows) return std::nullopt;
  Symbols out;
  for (const auto& row : *rows) {
    const auto* o = row.if_object();
    if (o && string_member(*o, "contractType") == "LinearPerpetual" &&
        string_member(*o, "status") == "Trading" && string_member(*o, "quoteCoin") == "USDT") {
      out.insert(string_member(*o, "symbol"));
    }
  }
  return out;
}

std::optional<Symbols> okx_symbols(const json::value& body) {
  const auto* rows = array_at(body, {"data"});
  if (!rows) return std::nullopt;
  Symbols out;
  constexpr std::string_view kSwap = "-USDT-SWAP";
  for (const auto& row : *rows) {
    const auto* o = row.if_object();
    if (!o || string_member(*o, "state") != "live" || string_member(*o, "settleCcy") != "USDT")
      continue;
    const auto id = string_member(*o, "instId");  // "BTC-USDT-SWAP"
    // The strict size check refuses an id that is only the suffix. For "BTC-USDT-SWAP", 13
    // characters less the suffix's 10 leave "BTC", which becomes "BTCUSDT" and so matches the
    // other venues' spelling.
    if (id.size() > kSwap.size() && id.ends_with(kSwap)) {
      out.insert(id.substr(0, id.size() - kSwap.size()) + "USDT");
    }
  }
  return out;
}

// The request already asks for the USDT product type, so no row is checked for its coin.
std::optional<Symbols> bitget_symbols(const json::value& body) {
  const auto* rows = array_at(body, {"data"});
  if (!rows) return std::nullopt;
  Symbols out;
  for (const auto& row : *rows) {
    const auto* o = row.if_object();
    if (o && string_member(*o, "symbolType") == "perpetual" &&
        string_member(*o, "symbolStatus") == "normal") {
      out.insert(string_member(*o, "symbol"));
    }
  }
  return out;
}

struct VenueSource {
  const char* venue;
  std::string_view endpoint;
  const char* path;
  Parse parse;
};

// In the order the pages list venues; the base listing of a coin off Binance is the first after.
const std::array<VenueSource, 4> kSources{{
    {"binance", endpoint::binance_futures_rest, "/fapi/v1/exchangeInfo", binance_symbols},
    {"bybit", endpoint::bybit_rest, "/v5/market/instruments-info?category=linear&limit=1000",
     bybit_symbols},
    {"okx", endpoint::okx_rest, "/api/v5/public/instruments?instType=SWAP", okx_symbols},
    {"bitget", endpoint::bitget_rest, "/api/v2/mix/market/contracts?productType=USDT-FUTURES",
     bitget_symbols},
}};

}  // namespace

// State of one answer, shared by the callbacks of its requests; it lives until the last of them
// lets go.
struct VenueMap::Read {
  std::function<void(ServerResponse)> send;
  std::mutex mutex;  // guards fresh and waiting: the venues answer on any thread
  std::map<std::string, Symbols> fresh;
  std::size_t waiting = 0;
};

// The constructor is private, hence the plain new. The map takes over the database handle and
// closes it in its destructor.
Result<std::unique_ptr<VenueMap>> VenueMap::open(const std::filesystem::path& file,
                                                 net::HttpClient http, Clock& clock,
                                                 const EndpointTable& endpoints) {
  auto db = open_database(file, kVenueMapSchema);
  if (!db) return fail(db.error());
  return std::unique_ptr<VenueMap>(new VenueMap(*db, std::move(http), clock, endpoints));
}

VenueMap::VenueMap(sqlite3* db, net::HttpClient http, Clock& clock, const EndpointTable& endpoints)
    : db_(db), http_(std::move(http)), clock_(clock) {
  // Filled once here and only read afterwards, so read_venue uses it without the lock.
  for (const auto& source : kSources) origins_[source.venue] = endpoints.origin(source.endpoint);
}

VenueMap::~VenueMap() { sqlite3_close(db_); }

void VenueMap::answer(std::function<void(ServerResponse)> send) {
  auto read = std::make_shared<Read>();
  read->send = std::move(send);
  std::vector<std::size_t> stale;
  {
    // The lock covers only the choice of venues. It must be released before finish, which takes
    // the same non-recursive mutex through kept.
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < kSources.size(); ++i) {
      const auto at = read_at_.find(kSources[i].venue);
      if (at == read_at_.end() || clock_.steady() - at->second >= kMapFreshFor) stale.push_back(i);
    }
  }
  if (stale.empty()) return finish(read);  // every kept list is this hour's
  // Set before the first request starts: a reply may come while the loop is still running, and the
  // count must already include the venues not yet asked.
  read->waiting = stale.size();
  // All at once, so that the answer waits for the slowest venue, not for their sum.
  for (const auto index : stale) read_venue(read, index);
}

// Any failure (no reply, a status other than 200, bad JSON, an unexpected shape) leaves `symbols`
// empty but still counts down, so the answer is sent whatever the venues do.
void VenueMap::read_venue(std::shared_ptr<Read> read, std::size_t index) {
  const auto& source = kSources[index];
  net::HttpRequest request;
  request.url = origins_.at(source.venue) + source.path;
  request.timeout = 10s;
  http_.request(std::move(request),
                [this, read = std::move(read), index](net::NetResult<net::HttpResponse> answer) {
                  const auto& source = kSources[index];
                  std::optional<Symbols> symbols;
                  if (answer && answer->status == 200) {
                    boost::system::error_code ec;
                    const auto body = json::parse(answer->body, ec);
                    if (!ec) symbols = source.parse(body);
                  }
                  // Saved before the set is moved into `fresh` below, and before the countdown, so
                  // the writes of this answer are over when finish reads the table.
                  if (symbols) save(source.venue, *symbols);
                  bool last = false;
                  {
                    std::lock_guard lock(read->mutex);
                    if (symbols) read->fresh[source.venue] = std::move(*symbols);
                    // Decremented under the lock, so exactly one callback sees zero and the answer
                    // is sent once.
                    last = --read->waiting == 0;
                  }
                  if (last) finish(read);
                });
}

// Lists just read replace the kept ones, so a venue whose save failed still answers with its new
// list.
void VenueMap::finish(const std::shared_ptr<Read>& read) {
  auto lists = kept();
  for (auto& [venue, symbols] : read->fresh) lists[venue] = std::move(symbols);
  const auto binance = lists.find("binance");
  // An empty list counts as a missing one; otherwise every coin would appear to be off Binance.
  if (binance == lists.end() || binance->second.empty()) {
    return read->send(json_reply(502, json::object{{"error", "the venues are unreachable"}}));
  }
  std::map<std::string, std::vector<std::string>> listed;
  // Going through the venues in table order puts "binance" at the front of a symbol's list
  // whenever Binance has it, which the check on front() below relies on.
  for (const auto& source : kSources) {
    const auto it = lists.find(source.venue);
    if (it == lists.end()) continue;
    for (const auto& symbol : it->second) listed[symbol].push_back(source.venue);
  }
  json::object venues;
  json::object listings;
  for (const auto& [symbol, on] : listed) {
    // A symbol on binance and okx goes to `listings` only, one on okx alone to `venues` only, and
    // one on bybit and bitget to both, with bybit as its base.
    if (on.front() != "binance") venues[symbol] = on.front();
    if (on.size() > 1) {
      json::array list;
      for (const auto& venue : on) list.emplace_back(venue);
      listings[symbol] = std::move(list);
    }
  }
  read->send(json_reply(
      200, json::object{{"venues", std::move(venues)}, {"listings", std::move(listings)}}));
}

// Replaces the venue's rows in one transaction, so symbols no longer listed disappear and a
// failure halfway rolls back to the old rows.
void VenueMap::save(const std::string& venue, const Symbols& symbols) {
  std::lock_guard lock(mutex_);
  if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return;
  Statement clear(db_, "DELETE FROM venue_listings WHERE venue = ?1");
  bool ok = clear.ok();
  if (ok) {
    clear.bind(1, venue);
    ok = clear.step() == SQLITE_DONE;
  }
  for (const auto& symbol : symbols) {
    if (!ok) break;
    Statement insert(db_, "INSERT INTO venue_listings (venue, symbol) VALUES (?1, ?2)");
    ok = insert.ok();
    if (!ok) break;
    insert.bind(1, venue);
    insert.bind(2, symbol);
    ok = insert.step() == SQLITE_DONE;
  }
  // A failed write keeps the list read before: it is a fallback only.
  sqlite3_exec(db_, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
  // Stamped only after the writes succeeded. A venue that could not be read or stored stays stale,
  // and the next answer asks it again.
  if (ok) read_at_[venue] = clock_.steady();
}

// A venue without rows is absent from the result, and a failed query gives an empty map, so finish
// then has only the fresh lists to work with.
std::map<std::string, Symbols> VenueMap::kept() {
  std::lock_guard lock(mutex_);
  std::map<std::string, Symbols> out;
  Statement select(db_, "SELECT venue, symbol FROM venue_listings");
  if (!select.ok()) return out;
  while (select.step() == SQLITE_ROW) out[select.text(0)].insert(select.text(1));
  return out;
}

}  // namespace ht::service
