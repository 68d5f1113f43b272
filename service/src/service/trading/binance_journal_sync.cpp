/*
 * Reads an account's Binance futures history page by page, folds each symbol's fills into closed
 * positions and stores those as journal rows. run() loads the saved cursor, income_page() collects
 * the symbols with realized profit or loss, next_symbol() and trades_page() fetch and fold one
 * symbol at a time, and finish() saves the cursor. The steps share one Run, kept alive by the
 * callbacks, and each starts only when the one before is done. The cursor reaches the database
 * only in finish(), so a run that ends early leaves the old one in place and the next run reads
 * the same fills again.
 */
#include "service/trading/binance_journal_sync.h"

#include <sqlite3.h>

#include <algorithm>
#include <boost/json.hpp>
#include <charconv>
#include <cmath>
#include <mutex>

#include "net/clock.h"
#include "net/url_parts.h"
#include "service/accounts/account_keys.h"
#include "service/http/json_reply.h"
#include "service/storage/sqlite_file.h"
#include "service/trading/trade_journal.h"

namespace ht::service {
namespace json = boost::json;
using net::ServerResponse;

namespace {

constexpr const char* kJournalSyncSchema = R"sql(
CREATE TABLE IF NOT EXISTS journal_sync (
  account INTEGER PRIMARY KEY,
  cursor TEXT NOT NULL
);
)sql";

// The first sync reads back to 2020-01-01; later ones look at the last day again.
constexpr std::int64_t kEpoch2020 = 1'577'836'800'000;
// One day in milliseconds, taken off the last run's time so that income rows near the boundary are
// looked at twice rather than missed.
constexpr std::int64_t kIncrementalBufferMs = 86'400'000;
// Must match the limit sent with both requests: a page with fewer rows is taken as the last one.
constexpr std::size_t kPage = 1000;
// Net quantities smaller than this count as no position, since sums of doubles seldom come back to
// exactly zero: 0.3 - 0.1 - 0.2 leaves about -2.8e-17.
constexpr double kFlat = 1e-8;

// Text that does not start with a number, or gives one that is out of range or not finite, counts
// as 0, so a bad amount adds nothing to a sum.
double parsed_number(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc{} && std::isfinite(value) ? value : 0;
}

// A number as the pages write one (shortest round trip), so that both sides write the same
// texts into a fill.
std::string number_text(double value) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc{}) return "0";
  std::string text(buffer, end);
  // "1e-07" → "1e-7", as the pages write an exponent.
  if (const auto e = text.find('e'); e != std::string::npos) {
    // The exponent's sign is stepped over and kept, and the loop leaves at least one digit
    // standing.
    auto digits = e + 1;
    if (digits < text.size() && (text[digits] == '-' || text[digits] == '+')) ++digits;
    while (digits + 1 < text.size() && text[digits] == '0') text.erase(digits, 1);
  }
  return text;
}

// A share's amount as text, cleared of the binary noise of the sums it came from (a long of 0.15
// less a short of 0.1 is 0.05, not 0.04999999999999999); ten decimals are finer than any venue's
// step or commission. The pages write the same text.
std::string decimal_text(double value) {
  // Large enough for any finite double in fixed notation: up to 309 digits before the point, a
  // sign, the point and ten decimals.
  char buffer[400];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 10);
  return ec == std::errc{} ? number_text(parsed_number(std::string_view(buffer, end))) : "0";
}

int sign_of(double v) { return (v > 0) - (v < 0); }

// Cuts a fill of size q down to the part qty, with the commission in proportion. A sell of 3 with
// commission 0.3 that closes a long of 1 gives a closing share of 1 with 0.1 and an opening share
// of 2 with 0.2. q must not be zero; the fold calls this only when a fill has changed the sign of
// the position.
JournalFill share_of(const JournalFill& t, double q, double qty, bool closing) {
  JournalFill out = t;
  out.qty = decimal_text(qty);
  out.commission = decimal_text(parsed_number(t.commission) * (qty / q));
  if (!closing) out.realized_pnl = "0";
  return out;
}

struct Average {
  double price = 0;
  double qty = 0;
};

// Average price weighted by quantity, with the total quantity: 1 at 100 and 3 at 104 give 412 / 4
// = 103. No fills give 0 for both.
Average average(const std::vector<JournalFill>& fills) {
  double qty = 0;
  double value = 0;
  for (const auto& f : fills) {
    const double q = std::abs(parsed_number(f.qty));
    qty += q;
    value += q * parsed_number(f.price);
  }
  return {qty > 0 ? value / qty : 0, qty};
}

json::object fill_json(const JournalFill& f) {
  return {{"id", f.id},
          {"side", f.side},
          {"qty", f.qty},
          {"price", f.price},
          {"commission", f.commission},
          {"realizedPnl", f.realized_pnl},
          {"time", f.time}};
}

json::array fills_json(const std::vector<JournalFill>& fills) {
  json::array out;
  for (const auto& f : fills) out.push_back(fill_json(f));
  return out;
}

// Builds the journal row of one closed position. The profit in USD is the venue's realized profit
// less the commissions of both sides, while the percentage comes from the average prices alone and
// leaves commissions out: a long from 100 to 103 shows 3, a short over the same prices -3.
std::string finalize(const std::string& symbol, const OpenGroup& g) {
  const auto opening = average(g.opening);
  const auto closing = average(g.closing);
  double gross = 0;
  double commission = 0;
  for (const auto& f : g.closing) gross += parsed_number(f.realized_pnl);
  for (const auto* list : {&g.opening, &g.closing}) {
    for (const auto& f : *list) commission += parsed_number(f.commission);
  }
  const double entry = opening.price;
  const double exit = closing.price;
  const double move = g.long_side ? exit - entry : entry - exit;
  const double qty = g.closing.empty() ? opening.qty : closing.qty;
  std::int64_t close_time = g.open_time;
  if (!g.closing.empty()) {
    close_time =
        std::max_element(g.closing.begin(), g.closing.end(), [](const auto& a, const auto& b) {
          return a.time < b.time;
        })->time;
  }
  // Rounds half a second upwards, so 1500 ms become 2 s, and never goes below zero.
  const auto hold = std::max<double>(0, std::floor((close_time - g.open_time) / 1000.0 + 0.5));
  return json::serialize(json::object{
      {"extId", "bnc_" + symbol + "_" + std::to_string(g.open_time)},
      {"symbol", symbol},
      {"side", g.long_side ? "LONG" : "SHORT"},
      {"entry", entry},
      {"exit", exit},
      {"sizeUsd", qty * entry},
      {"pnlUsd", gross - commission},
      {"pnlPct", entry == 0 ? 0.0 : move / entry * 100},
      {"openTime", g.open_time},
      {"closeTime", close_time},
      {"holdSec", static_cast<std::int64_t>(hold)},
      {"tags", "binance"},
      {"fills",
       json::object{{"opening", fills_json(g.opening)}, {"closing", fills_json(g.closing)}}}});
}

// Reads a venue row and a fill stored in the cursor alike, since fill_json writes the same field
// names. A fill with a missing field or one of another type is dropped whole.
std::optional<JournalFill> fill_of(const json::value& v) {
  const auto* o = v.if_object();
  if (!o) return std::nullopt;
  JournalFill f;
  const auto text = [&](const char* key, std::string& into) {
    const auto* x = o->if_contains(key);
    if (!x || !x->is_string()) return false;
    into = std::string(x->as_string());
    return true;
  };
  const auto* id = o->if_contains("id");
  const auto* time = o->if_contains("time");
  if (!id || !id->is_int64() || !time || !time->is_int64()) return std::nullopt;
  f.id = id->as_int64();
  f.time = time->as_int64();
  if (!text("side", f.side) || !text("qty", f.qty) || !text("price", f.price) ||
      !text("commission", f.commission) || !text("realizedPnl", f.realized_pnl)) {
    return std::nullopt;
  }
  return f;
}

// The cursor as the pages write theirs: {lastIncomeMs, symbols: {S: {lastId, carry}}}.
struct Cursor {
  std::int64_t last_income_ms = 0;
  struct Symbol {
    std::int64_t last_id = -1;
    std::optional<OpenGroup> carry;
  };
  std::map<std::string, Symbol> symbols;
};

std::vector<JournalFill> fills_of(const json::value* v) {
  std::vector<JournalFill> out;
  if (!v || !v->is_array()) return out;
  for (const auto& x : v->as_array()) {
    if (auto f = fill_of(x)) out.push_back(std::move(*f));
  }
  return out;
}

// Reading is lenient: text that is not a JSON object gives an empty cursor, whose income time of 0
// makes run() start from the beginning. Missing parts keep their defaults.
Cursor cursor_of(const std::string& text) {
  Cursor c;
  boost::system::error_code ec;
  const auto v = json::parse(text, ec);
  if (ec || !v.is_object()) return c;
  const auto& o = v.as_object();
  if (const auto* last = o.if_contains("lastIncomeMs"); last && last->is_int64()) {
    c.last_income_ms = last->as_int64();
  }
  const auto* symbols = o.if_contains("symbols");
  if (!symbols || !symbols->is_object()) return c;
  for (const auto& [name, s] : symbols->as_object()) {
    const auto* so = s.if_object();
    if (!so) continue;
    Cursor::Symbol sym;
    if (const auto* id = so->if_contains("lastId"); id && id->is_int64()) {
      sym.last_id = id->as_int64();
    }
    if (const auto* carry = so->if_contains("carry"); carry && carry->is_object()) {
      const auto& co = carry->as_object();
      OpenGroup g;
      const auto* side = co.if_contains("side");
      // Any side other than "SHORT", a missing one included, is read as long.
      g.long_side = !(side && side->is_string() && side->as_string() == "SHORT");
      g.opening = fills_of(co.if_contains("openingTrades"));
      g.closing = fills_of(co.if_contains("closingTrades"));
      if (const auto* t = co.if_contains("openTime"); t && t->is_int64()) {
        g.open_time = t->as_int64();
      }
      // A whole quantity may be written without a fraction and parse as an integer, so every JSON
      // number is accepted.
      if (const auto* n = co.if_contains("netQty"); n && n->is_number()) {
        g.net_qty = n->to_number<double>();
      }
      sym.carry = std::move(g);
    }
    c.symbols[std::string(name)] = std::move(sym);
  }
  return c;
}

// Writes the fields that cursor_of reads back. A symbol with no open position gets a null carry,
// which the reader takes as none.
std::string cursor_text(const Cursor& c) {
  json::object symbols;
  for (const auto& [name, s] : c.symbols) {
    json::value carry = nullptr;
    if (s.carry) {
      carry = json::object{{"side", s.carry->long_side ? "LONG" : "SHORT"},
                           {"openingTrades", fills_json(s.carry->opening)},
                           {"closingTrades", fills_json(s.carry->closing)},
                           {"openTime", s.carry->open_time},
                           {"netQty", s.carry->net_qty}};
    }
    symbols[name] = json::object{{"lastId", s.last_id}, {"carry", std::move(carry)}};
  }
  return json::serialize(
      json::object{{"lastIncomeMs", c.last_income_ms}, {"symbols", std::move(symbols)}});
}

}  // namespace

// Walks the fills with a signed running quantity, buys positive and sells negative. A fill either
// starts a position, adds to it, reduces it or turns it through zero. BUY 2, SELL 1, SELL 1 runs
// 2, 1, 0 and gives one row with one opening and two closing fills. The fills must come in trade
// order, as the side of each position is taken from its first fill.
Folded fold_fills(const std::string& symbol, const std::vector<JournalFill>& fills,
                  std::optional<OpenGroup> carry) {
  Folded out;
  std::optional<OpenGroup> group = std::move(carry);
  double net = group ? group->net_qty : 0;
  // Takes side and quantity from net, so net must already include the fill when this is called.
  const auto start = [&](const JournalFill& t, JournalFill opening) {
    OpenGroup g;
    g.long_side = net > 0;
    g.opening.push_back(std::move(opening));
    g.open_time = t.time;
    g.net_qty = net;
    return g;
  };
  for (const auto& t : fills) {
    const double q = std::abs(parsed_number(t.qty));
    const double prev = net;
    net = prev + (t.side == "BUY" ? q : -q);
    if (std::abs(prev) < kFlat || !group) {
      // Coming from flat, the whole fill belongs to the new position, so it is kept unsplit.
      group = start(t, t);
    } else if (sign_of(net) != sign_of(prev) && std::abs(net) >= kFlat) {
      // One fill turned the position through zero: its commission is split between the close
      // and the new position, its realized profit belongs to the close.
      group->closing.push_back(share_of(t, q, std::abs(prev), true));
      out.rows.push_back(finalize(symbol, *group));
      // With a long of 1 and a sell of 3, net goes from 1 to -2: the closing share of 1 ends the
      // long, and the other 2 open a short that starts at the same fill's time.
      group = start(t, share_of(t, q, std::abs(net), false));
      continue;
    } else {
      // A buy adds to a long and reduces a short; a sell does the reverse.
      const bool adds = (t.side == "BUY") == group->long_side;
      (adds ? group->opening : group->closing).push_back(t);
      group->net_qty = net;
    }
    if (std::abs(net) < kFlat) {
      out.rows.push_back(finalize(symbol, *group));
      group.reset();
      // Clears the tiny remainder, which would otherwise be carried into the next position's
      // quantity.
      net = 0;
    }
  }
  out.carry = std::move(group);
  return out;
}

// State of one sync, passed from callback to callback. Cursor changes made here are lost unless
// finish() stores them.
struct BinanceJournalSync::Run {
  std::int64_t account = 0;
  Send send;
  Cursor cursor;
  // Income rows older than this name no symbol for the run; 0 on a first sync lets all of them
  // through.
  std::int64_t cutoff = 0;
  // The run's own time: the end of every income window it asks for and the next run's cursor.
  std::int64_t now = 0;
  std::vector<std::string> symbols;
  // Index of the symbol being read; trades_page() moves it on once that symbol's last page is in.
  std::size_t next = 0;
  // Fills of the current symbol only, gathered over its pages so that they are folded in one go.
  std::vector<JournalFill> fills;
  int synced = 0;
};

Result<std::shared_ptr<BinanceJournalSync>> BinanceJournalSync::open(
    const std::filesystem::path& file, std::shared_ptr<AccountKeys> keys,
    std::shared_ptr<TradeJournal> journal, Clock& clock) {
  auto db = open_database(file, kJournalSyncSchema);
  if (!db) return fail(db.error());
  return std::shared_ptr<BinanceJournalSync>(
      new BinanceJournalSync(*db, std::move(keys), std::move(journal), clock));
}

BinanceJournalSync::BinanceJournalSync(sqlite3* db, std::shared_ptr<AccountKeys> keys,
                                       std::shared_ptr<TradeJournal> journal, Clock& clock)
    : db_(db), keys_(std::move(keys)), journal_(std::move(journal)), clock_(clock) {}

BinanceJournalSync::~BinanceJournalSync() { sqlite3_close(db_); }

// Answers through send when the chain of requests ends, be it in finish() or at the first error.
// An account without a stored cursor starts with an empty one.
void BinanceJournalSync::run(std::int64_t account, Send send) {
  auto run = std::make_shared<Run>();
  run->account = account;
  run->send = std::move(send);
  run->now = clock_.wall_ms();
  {
    Statement q(db_, "SELECT cursor FROM journal_sync WHERE account = ?1");
    q.bind(1, account);
    if (q.ok() && q.step() == SQLITE_ROW) run->cursor = cursor_of(q.text(0));
  }
  // Zero means that no run has finished yet. Otherwise both the request and the cutoff go back one
  // day from the last run's time.
  const bool first = run->cursor.last_income_ms == 0;
  run->cutoff = first ? 0 : run->cursor.last_income_ms - kIncrementalBufferMs;
  income_page(run, first ? kEpoch2020 : run->cutoff);
}

void BinanceJournalSync::income_page(std::shared_ptr<Run> run, std::int64_t from) {
  keys_->binance_account_get(
      run->account, "/fapi/v1/income",
      // The end is sent: Binance documents the rows between a start and an end, and the last
      // seven days for neither, but not what a start alone returns.
      "incomeType=REALIZED_PNL&startTime=" + std::to_string(from) +
          "&endTime=" + std::to_string(run->now) + "&limit=1000",
      [self = shared_from_this(), run](Result<json::value> rows, int status) {
        if (!rows) return run->send(json_reply(status, json::object{{"error", rows.error()}}));
        if (!rows->is_array()) {
          return run->send(
              json_reply(502, json::object{{"error", "unexpected income response shape"}}));
        }
        const auto& page = rows->as_array();
        std::int64_t last_time = 0;
        for (const auto& row : page) {
          const auto* o = row.if_object();
          const auto* symbol = o ? o->if_contains("symbol") : nullptr;
          const auto* time = o ? o->if_contains("time") : nullptr;
          if (!time || !time->is_int64()) continue;
          // Set before the symbol is checked, so that rows without a symbol still move the start
          // of the next page.
          last_time = time->as_int64();
          if (!symbol || !symbol->is_string() || symbol->as_string().empty()) continue;
          const std::string name(symbol->as_string());
          if (last_time >= run->cutoff &&
              std::find(run->symbols.begin(), run->symbols.end(), name) == run->symbols.end()) {
            // Each symbol is listed once, in the order first seen, so its trades are fetched and
            // folded once per run.
            run->symbols.push_back(name);
          }
        }
        if (page.size() < kPage) return self->next_symbol(run);
        self->income_page(run, last_time + 1);
      });
}

void BinanceJournalSync::next_symbol(std::shared_ptr<Run> run) {
  if (run->next >= run->symbols.size()) return finish(run);
  run->fills.clear();
  const auto& symbol = run->symbols[run->next];
  // A symbol not seen before gets a fresh entry with last id -1, so its trades are read from id 0.
  trades_page(run, run->cursor.symbols[symbol].last_id + 1);
}

void BinanceJournalSync::trades_page(std::shared_ptr<Run> run, std::int64_t from_id) {
  const auto symbol = run->symbols[run->next];
  keys_->binance_account_get(
      run->account, "/fapi/v1/userTrades",
      "symbol=" + net::percent_encode(symbol) + "&limit=1000&fromId=" + std::to_string(from_id),
      [self = shared_from_this(), run, symbol](Result<json::value> rows, int status) {
        if (!rows) return run->send(json_reply(status, json::object{{"error", rows.error()}}));
        if (!rows->is_array()) {
          return run->send(
              json_reply(502, json::object{{"error", "unexpected userTrades response shape"}}));
        }
        const auto& page = rows->as_array();
        for (const auto& row : page) {
          if (auto fill = fill_of(row)) run->fills.push_back(std::move(*fill));
        }
        if (page.size() >= kPage && !run->fills.empty()) {
          // Pages go on by trade id, so the next one starts right after the last fill held. back()
          // needs at least one fill, hence the check for an empty list.
          return self->trades_page(run, run->fills.back().id + 1);
        }
        // Moved on before both ways out below, since next_symbol() reads whatever this index
        // points to.
        ++run->next;
        // Without new fills the symbol's last id and open position stay as they were.
        if (run->fills.empty()) return self->next_symbol(run);
        auto& cursor = run->cursor.symbols[symbol];
        // The fold gets a copy of the carry; the cursor entry changes only after every row has
        // been stored.
        auto folded = fold_fills(symbol, run->fills, cursor.carry);
        for (const auto& body : folded.rows) {
          if (auto stored = self->journal_->upsert(run->account, body); !stored) {
            // Rows stored before the failure stay in the journal. The saved cursor has not moved,
            // so the next run folds the same fills again into rows with the same extId.
            return run->send(json_reply(500, json::object{{"error", stored.error()}}));
          }
          ++run->synced;
        }
        cursor.last_id = run->fills.back().id;
        // A position still open goes into the cursor with its fills, so that a later run can close
        // it without reading them again.
        cursor.carry = std::move(folded.carry);
        self->next_symbol(run);
      });
}

void BinanceJournalSync::finish(std::shared_ptr<Run> run) {
  // The time the run began, not the time it ended: income booked while the run was going on falls
  // into the next run's window.
  run->cursor.last_income_ms = run->now;
  Statement q(db_,
              "INSERT INTO journal_sync (account, cursor) VALUES (?1, ?2) "
              "ON CONFLICT (account) DO UPDATE SET cursor = excluded.cursor");
  q.bind(1, run->account);
  q.bind(2, cursor_text(run->cursor));
  if (!q.ok() || q.step() != SQLITE_DONE) {
    return run->send(
        json_reply(500, json::object{{"error", db_error(db_, "cannot store the sync cursor")}}));
  }
  run->send(json_reply(
      200, json::object{{"positionsSynced", run->synced},
                        {"symbolsChecked", static_cast<std::int64_t>(run->symbols.size())}}));
}

}  // namespace ht::service
