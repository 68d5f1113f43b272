#include "service/trading/paper_accounts.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cmath>
#include <optional>
#include <set>

#include "net/clock.h"
#include "service/http/json_reply.h"
#include "service/http/market_symbol.h"
#include "service/storage/sqlite_file.h"
#include "service/trading/paper_engine.h"
#include "service/trading/trade_journal.h"

namespace ht::service {
namespace json = boost::json;
using net::ServerResponse;

namespace {

constexpr const char* kPaperAccountsSchema = R"sql(
CREATE TABLE IF NOT EXISTS paper_accounts (
  account INTEGER PRIMARY KEY,
  state TEXT NOT NULL,
  updated_ms INTEGER NOT NULL
);
)sql";

constexpr std::size_t kMaxPaperBody = 64 * 1024;
constexpr std::size_t kMaxPaperLegs = 20;
constexpr std::size_t kMaxOrders = 200;
// The orders dropped at a first price an account's answers still tell of, newest first.
constexpr std::size_t kMaxDropped = 20;
constexpr double kMaxBalance = 1e12;
// The leverage a paper account trades at ("get_leverage"): open positions and resting orders may
// be worth at most this many times the paper balance.
constexpr double kPaperLeverage = 10;
// No price or quantity of a real market comes near this; past it products overflow.
constexpr double kMaxFigure = 1e12;
// Arguments that are prices or quantities: never below 0 (0 and null leave them unset).
constexpr std::string_view kAmounts[] = {"price",     "qty",        "sl",         "tp",
                                         "markPrice", "newSlPrice", "newTpPrice", "qtyStep"};

// The commands that change a paper account; the pages answer reads themselves.
const std::set<std::string, std::less<>> kCommands{"place_order", "cancel_order",  "cancel_all",
                                                   "flatten",     "close_partial", "modify_sl",
                                                   "modify_tp",   "reset"};
// Arguments that must be finite numbers when present.
constexpr std::string_view kNumbers[] = {"price",        "qty",      "sl",         "tp",
                                         "markPrice",    "fraction", "newSlPrice", "newTpPrice",
                                         "startBalance", "qtyStep",  "leverage"};

bool finite_or_null(const json::value& v) {
  return v.is_null() || (v.is_number() && std::isfinite(v.to_number<double>()));
}

// Why the arguments are refused, or nothing.
std::optional<std::string> refusal(const std::string& cmd, const json::object& args) {
  if (cmd != "reset") {
    const auto* symbol = args.if_contains("symbol");
    if (!symbol || !symbol->is_string() || !market_symbol(symbol->as_string())) {
      return std::string(kMarketSymbolRule);
    }
  }
  for (const auto key : kNumbers) {
    if (const auto* v = args.if_contains(key); v && !finite_or_null(*v)) {
      return std::string(key) + " must be a number";
    }
  }
  for (const auto key : kAmounts) {
    const auto* v = args.if_contains(key);
    if (!v || v->is_null()) continue;
    const double n = v->to_number<double>();
    if (n < 0 || n > kMaxFigure) return std::string(key) + " must be 0 to 1e12";
  }
  if (const auto* v = args.if_contains("fraction"); v && !v->is_null()) {
    const double f = v->to_number<double>();
    if (f < 0 || f > 1) return "fraction must be 0 to 1";
  }
  if (const auto* v = args.if_contains("leverage"); v && !v->is_null()) {
    const double lev = v->to_number<double>();
    if (lev < 1 || lev > kPaperLeverage) return "leverage must be 1 to 10";
  }
  for (const char* key : {"tps", "keepTpLegs"}) {
    const auto* v = args.if_contains(key);
    if (!v || v->is_null()) continue;
    if (!v->is_array() || v->as_array().size() > kMaxPaperLegs) {
      return std::string(key) + " must be a list of at most 20 legs";
    }
    for (const auto& leg : v->as_array()) {
      const auto* o = leg.if_object();
      if (!o) return std::string(key) + " must be a list of at most 20 legs";
      for (const char* field : {"price", "qty"}) {
        const auto* n = o->if_contains(field);
        if (n &&
            (!finite_or_null(*n) || (n->is_number() && (n->to_number<double>() < 0 ||
                                                        n->to_number<double>() > kMaxFigure)))) {
          return std::string(key) + " legs need numbers from 0 to 1e12";
        }
      }
    }
  }
  if (const auto* a = args.if_contains("auto"); a && !a->is_null()) {
    if (!a->is_object()) return "auto must be an object";
    for (const char* field : {"beAtR", "trailStepR"}) {
      if (const auto* n = a->as_object().if_contains(field); n && !finite_or_null(*n)) {
        return std::string("auto.") + field + " must be a number";
      }
    }
  }
  if (cmd == "place_order") {
    const auto* side = args.if_contains("side");
    if (!side || !side->is_string() ||
        (side->as_string() != "BUY" && side->as_string() != "SELL")) {
      return "side must be BUY or SELL";
    }
    const auto* qty = args.if_contains("qty");
    if (!qty || !qty->is_number() || !(qty->to_number<double>() > 0)) {
      return "qty must be above 0";
    }
  }
  if (cmd == "reset") {
    if (const auto* b = args.if_contains("startBalance"); b && !b->is_null()) {
      const double v = b->to_number<double>();
      if (!(v > 0) || v > kMaxBalance) return "startBalance must be above 0";
    }
  }
  return std::nullopt;
}

// What the account's positions and resting orders are worth, and what a new order adds: the
// part of an order against a position of its symbol closes rather than adds.
double added_value(const paper::State& state, const std::string& symbol, bool buy, double qty,
                   double price) {
  double against = 0;
  for (const auto& p : state.positions) {
    if (p.symbol == symbol && (p.size > 0) != buy) against = std::abs(p.size);
  }
  return std::max(0.0, qty - against) * price;
}

double held_value(const paper::State& state) {
  double value = 0;
  for (const auto& p : state.positions) value += std::abs(p.size) * p.entry;
  for (const auto& o : state.orders) {
    value += added_value(state, o.symbol, o.side == "BUY", o.qty, o.price);
  }
  return value;
}

std::string past_limit(double after, double limit, double balance) {
  return fmt::format(
      "the order takes the paper account to {:.2f} USDT of positions and orders, past its limit "
      "of {:.2f} USDT (balance {:.2f} USDT at {}x leverage)",
      after, limit, balance, kPaperLeverage);
}

// Why a new order would take the account past what its balance allows at the paper leverage, or
// nothing.
std::optional<std::string> margin_refusal(const paper::State& state, const json::object& args,
                                          const std::map<std::string, double, std::less<>>& last) {
  const std::string symbol(args.at("symbol").as_string());
  const auto given = [&](const char* key) {
    const auto* v = args.if_contains(key);
    return v && v->is_number() && v->to_number<double>() > 0 ? v->to_number<double>() : 0.0;
  };
  double price = given("price");
  if (price == 0) {
    const auto it = last.find(symbol);
    price = it != last.end() ? it->second : given("markPrice");
  }
  // A market order placed while no price of its symbol is known fills at the next print; its
  // value is checked against that print first (`drop_unaffordable`).
  if (price == 0) return std::nullopt;
  const bool buy = args.at("side").as_string() == "BUY";
  const double limit = std::max(state.balance, 0.0) * kPaperLeverage;
  const double after = held_value(state) +
                       added_value(state, symbol, buy, args.at("qty").to_number<double>(), price);
  if (after <= limit) return std::nullopt;
  return past_limit(after, limit, state.balance);
}

// Drops the market orders of `symbol` placed while no price of it was known whose value at its
// first `price` would take the account past its limit, in the order they were placed; answers
// the records of those that went, newest first, saying why.
json::array drop_unaffordable(paper::State& state, const std::string& symbol, double price,
                              std::int64_t now) {
  json::array dropped;
  const auto unpriced = [&symbol](const paper::Order& o) {
    return o.symbol == symbol && o.type == "MARKET" && o.price == 0;
  };
  if (std::none_of(state.orders.begin(), state.orders.end(), unpriced)) return dropped;
  const double limit = std::max(state.balance, 0.0) * kPaperLeverage;
  auto priced = state;
  std::erase_if(priced.orders, unpriced);
  double committed = held_value(priced);
  std::erase_if(state.orders, [&](const paper::Order& o) {
    if (!unpriced(o)) return false;
    const double added = added_value(priced, symbol, o.side == "BUY", o.qty, price);
    if (committed + added <= limit) {
      committed += added;
      return false;
    }
    const auto why = fmt::format("dropped at the first price of {}, {}: {}", symbol, price,
                                 past_limit(committed + added, limit, state.balance));
    dropped.insert(dropped.begin(), json::object{{"orderId", o.order_id},
                                                 {"symbol", o.symbol},
                                                 {"side", o.side},
                                                 {"qty", o.qty},
                                                 {"price", price},
                                                 {"reason", why},
                                                 {"at", now}});
    return true;
  });
  return dropped;
}

bool finite(double v) { return std::isfinite(v); }
bool finite(const std::optional<double>& v) { return !v || std::isfinite(*v); }
bool finite(const std::vector<paper::TpLeg>& legs) {
  return std::all_of(legs.begin(), legs.end(),
                     [](const auto& l) { return finite(l.price) && finite(l.qty); });
}

// A state with any number that is not finite is never stored nor answered: JSON has no Infinity.
bool finite_state(const paper::State& s) {
  if (!finite(s.balance) || !finite(s.start_balance)) return false;
  for (const auto& p : s.positions) {
    if (!finite(p.size) || !finite(p.entry) || !finite(p.sl) || !finite(p.tp) || !finite(p.tps)) {
      return false;
    }
  }
  for (const auto& o : s.orders) {
    if (!finite(o.price) || !finite(o.qty) || !finite(o.sl) || !finite(o.tp) || !finite(o.tps)) {
      return false;
    }
  }
  for (const auto& c : s.closed) {
    if (!finite(c.qty) || !finite(c.entry) || !finite(c.exit) || !finite(c.pnl)) return false;
  }
  return true;
}

// The account's row: its state with the orders dropped at a first price beside it, so that both
// are written at once.
bool save(sqlite3* db, std::int64_t account, const paper::State& state, const json::array& dropped,
          std::int64_t now) {
  Statement upsert(db,
                   "INSERT INTO paper_accounts (account, state, updated_ms) VALUES (?, ?, ?) "
                   "ON CONFLICT(account) DO UPDATE SET state = excluded.state, "
                   "updated_ms = excluded.updated_ms");
  if (!upsert.ok()) return false;
  auto row = paper::to_json(state);
  row["dropped"] = dropped;
  const auto text = json::serialize(row);
  upsert.bind(1, account);
  upsert.bind(2, text);
  upsert.bind(3, now);
  return upsert.step() == SQLITE_DONE;
}

// The journal row of one paper close, in the shape of the terminal's live rows.
json::object close_row(const paper::Position& p, const paper::ClosedTrade& c, std::uint64_t n) {
  const double size_usd = c.qty * c.entry;
  const auto r = paper::r_multiple(p, c.exit);
  return json::object{
      {"extId", fmt::format("p-{}-{}-{}", c.symbol, c.closed_at, n)},
      {"symbol", c.symbol},
      {"side", c.side},
      {"entry", c.entry},
      {"exit", c.exit},
      {"sizeUsd", size_usd},
      {"pnlUsd", c.pnl},
      {"pnlPct", size_usd == 0 ? 0.0 : c.pnl / size_usd * 100},
      {"openTime", c.opened_at},
      {"closeTime", c.closed_at},
      {"holdSec", std::max<std::int64_t>(0, std::llround((c.closed_at - c.opened_at) / 1000.0))},
      {"rMultiple", r ? json::value(*r) : json::value(nullptr)},
      {"tags", ""},
      {"source", "paper"}};
}

}  // namespace

void PaperAccounts::journal(std::int64_t account, const std::vector<json::object>& rows) {
  // A row the journal refuses (a full journal) costs the trader nothing of the paper account.
  for (const auto& row : rows) (void)journal_->upsert(account, json::serialize(row));
}

Result<std::unique_ptr<PaperAccounts>> PaperAccounts::open(const std::filesystem::path& file,
                                                           Clock& clock,
                                                           std::shared_ptr<TradeJournal> journal) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
      SQLITE_OK) {
    std::string message = std::string("cannot open the paper accounts: ") +
                          (db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return fail(std::move(message));
  }
  sqlite3_busy_timeout(db, 5000);
  if (sqlite3_exec(db, kPaperAccountsSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::string message = std::string("cannot prepare the paper accounts: ") + sqlite3_errmsg(db);
    sqlite3_close(db);
    return fail(std::move(message));
  }
  std::unique_ptr<PaperAccounts> accounts(new PaperAccounts(db, clock, std::move(journal)));
  Statement select(db, "SELECT account, state FROM paper_accounts");
  if (!select.ok()) return fail("cannot read the paper accounts");
  while (select.step() == SQLITE_ROW) {
    boost::system::error_code ec;
    const auto raw = json::parse(select.text(1), ec);
    auto state = ec ? std::nullopt : paper::read_state(raw);
    const auto account = select.integer(0);
    accounts->states_[account] = state ? std::move(*state) : paper::fresh_state();
    const auto* dropped = state ? raw.as_object().if_contains("dropped") : nullptr;
    if (dropped && dropped->is_array()) accounts->dropped_[account] = dropped->as_array();
  }
  return accounts;
}

PaperAccounts::~PaperAccounts() { sqlite3_close(db_); }

json::array PaperAccounts::dropped_of(std::int64_t account) const {
  const auto it = dropped_.find(account);
  return it == dropped_.end() ? json::array{} : it->second;
}

ServerResponse PaperAccounts::state_of(std::int64_t account) {
  std::lock_guard lock(mutex_);
  const auto it = states_.find(account);
  return json_reply(
      200, json::object{
               {"state", paper::to_json(it == states_.end() ? paper::fresh_state() : it->second)},
               {"dropped", dropped_of(account)}});
}

ServerResponse PaperAccounts::command(std::int64_t account, std::string_view body) {
  if (body.size() > kMaxPaperBody) return error_reply(413, "the command is too large");
  boost::system::error_code ec;
  const auto parsed = json::parse(body, ec);
  const auto* root = ec ? nullptr : parsed.if_object();
  if (!root) return error_reply(400, "body must be a JSON object");
  const auto* cmd_value = root->if_contains("cmd");
  if (!cmd_value || !cmd_value->is_string() || !kCommands.contains(cmd_value->as_string())) {
    return error_reply(400, "unknown paper command");
  }
  const std::string cmd(cmd_value->as_string());
  json::object args;
  if (const auto* a = root->if_contains("args"); a && !a->is_null()) {
    if (!a->is_object()) return error_reply(400, "args must be a JSON object");
    args = a->as_object();
  }
  if (const auto why = refusal(cmd, args)) return error_reply(400, *why);

  std::lock_guard lock(mutex_);
  const auto found = states_.find(account);
  std::optional<paper::State> state = found == states_.end() ? paper::fresh_state() : found->second;
  const auto now = clock_.wall_ms();
  json::value answer = nullptr;
  auto dropped = dropped_of(account);
  std::vector<json::object> closes;
  if (cmd == "reset") {
    // A fresh account: what the old one dropped is no longer news.
    dropped.clear();
    const auto* b = args.if_contains("startBalance");
    state =
        paper::fresh_state(b && b->is_number() ? b->to_number<double>() : paper::kDefaultBalance);
  } else {
    if (cmd == "place_order" && state->orders.size() >= kMaxOrders) {
      return error_reply(409, "too many resting paper orders");
    }
    if (cmd == "place_order") {
      if (const auto why = margin_refusal(*state, args, last_price_)) return error_reply(409, *why);
    }
    paper::Context ctx{
        *state, last_price_, [now] { return now; },
        [this, now] { return "v" + std::to_string(++order_ids_) + "-" + std::to_string(now); },
        [this, &closes](const paper::Position& p, const paper::ClosedTrade& c) {
          closes.push_back(close_row(p, c, ++close_ids_));
        }};
    auto out = paper::apply(ctx, cmd, args);
    if (!out.ok) return error_reply(409, out.error);
    if (!finite_state(*state))
      return error_reply(409, "the command would leave a figure out of range");
    answer = std::move(out.reply);
  }
  if (!save(db_, account, *state, dropped, now)) {
    return error_reply(500, "cannot store the paper account");
  }
  states_[account] = *state;
  dropped_[account] = dropped;
  journal(account, closes);
  return json_reply(200, json::object{{"state", paper::to_json(*state)},
                                      {"reply", std::move(answer)},
                                      {"dropped", std::move(dropped)}});
}

bool PaperAccounts::print(const std::string& symbol, double price) {
  std::lock_guard lock(mutex_);
  const auto now = clock_.wall_ms();
  bool any = false;
  bool held = false;
  for (auto& [account, state] : states_) {
    const auto holds = [&symbol](const auto& list) {
      return std::any_of(list.begin(), list.end(),
                         [&symbol](const auto& item) { return item.symbol == symbol; });
    };
    if (!holds(state.positions) && !holds(state.orders)) continue;
    held = true;
    auto next = state;
    auto dropped = drop_unaffordable(next, symbol, price, now);
    std::vector<json::object> closes;
    paper::Context ctx{next, last_price_, [now] { return now; }, [] { return std::string(); },
                       [this, &closes](const paper::Position& p, const paper::ClosedTrade& c) {
                         closes.push_back(close_row(p, c, ++close_ids_));
                       }};
    if (!paper::feed(ctx, symbol, price) && dropped.empty()) continue;
    auto kept = dropped_of(account);
    kept.insert(kept.begin(), dropped.begin(), dropped.end());
    if (kept.size() > kMaxDropped) kept.resize(kMaxDropped);
    // A fill that cannot be stored is not kept, so the file and the answers never disagree.
    if (save(db_, account, next, kept, now)) {
      state = std::move(next);
      dropped_[account] = std::move(kept);
      any = true;
      journal(account, closes);
    }
  }
  // The market feed also carries symbols others of the service watch; a price is kept only
  // while an account holds the symbol, so that it is followed and never goes stale.
  if (held) last_price_[symbol] = price;
  return any;
}

std::vector<std::string> PaperAccounts::followed_symbols() {
  std::lock_guard lock(mutex_);
  std::set<std::string> symbols;
  for (const auto& [account, state] : states_) {
    for (const auto& p : state.positions) symbols.insert(p.symbol);
    for (const auto& o : state.orders) symbols.insert(o.symbol);
  }
  // The price of a symbol nobody holds is no longer followed and would go stale: a later market
  // order must wait for the next print rather than fill at an old one.
  std::erase_if(last_price_,
                [&symbols](const auto& entry) { return !symbols.contains(entry.first); });
  return {symbols.begin(), symbols.end()};
}

}  // namespace ht::service
