/*
 * Keeps stops and targets of open Binance positions moving while a terminal is away. HTTP requests
 * store a trail lease or a managed position in SQLite and in a map keyed by account and symbol.
 * Each price print then starts at most one coroutine per key, which reads the position and its
 * orders from Binance, lets the guard:: functions decide, and places or cancels orders. One mutex
 * covers the maps, the busy and pending marks and the database statements, and it is released
 * before any exchange traffic. Because of that, a step works on a copy and looks its record up
 * again before writing to it.
 */
#include "service/trading/position_guard.h"

#include <sqlite3.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>
#include <cmath>

#include "exchange/binance/brackets.h"
#include "exchange/binance/orders.h"
#include "exchange/order_params.h"
#include "exchange/wire_number.h"
#include "net/coroutine_warnings.h"
#include "service/http/json_reply.h"
#include "service/http/market_symbol.h"
#include "service/storage/sqlite_file.h"
#include "service/trading/guard_actions.h"

namespace ht::service {

namespace json = boost::json;
using net::ServerRequest;
using net::ServerResponse;

namespace {

// Each account and symbol has at most one row per table, so INSERT OR REPLACE works as an update.
// Prices and ratios are TEXT holding JSON numbers, written by stored_number and read by
// text_number. lease_end_ms is wall-clock time, the one clock that still means something after a
// restart.
constexpr const char* kGuardSchema = R"sql(
CREATE TABLE IF NOT EXISTS trail_leases (
  account_id INTEGER NOT NULL,
  symbol TEXT NOT NULL,
  side TEXT NOT NULL,
  entry TEXT NOT NULL,
  gaps TEXT NOT NULL,
  tick TEXT NOT NULL,
  step TEXT NOT NULL,
  lease_end_ms INTEGER NOT NULL,
  PRIMARY KEY (account_id, symbol)
);
CREATE TABLE IF NOT EXISTS managed_positions (
  account_id INTEGER NOT NULL,
  symbol TEXT NOT NULL,
  side TEXT NOT NULL,
  entry TEXT NOT NULL,
  be_at_r TEXT NOT NULL,
  trail_step_r TEXT NOT NULL,
  ladder TEXT NOT NULL,
  tick TEXT NOT NULL,
  step TEXT NOT NULL,
  initial_stop TEXT NOT NULL,
  be_done INTEGER NOT NULL,
  trailed_to_r TEXT NOT NULL,
  PRIMARY KEY (account_id, symbol)
);
)sql";

// What a terminal may ask for; caps so that one account cannot grow the file or the work of a
// print at will.
constexpr double kMaxR = 20;
// Counts the entries of tpGaps, nulls included. The refusal text in put_trail spells the number
// out, so the two change together.
constexpr std::size_t kMaxLegs = 20;
constexpr std::size_t kMaxRungs = 10;
// Ten minutes. put_trail writes the same figure into its refusal text, so a new limit has to be
// changed in both places.
constexpr std::int64_t kMaxLeaseMs = 600'000;
// The DELETE branch of handle cuts the symbol out by the length of these paths, while owns spells
// the prefixes out again; a renamed path needs both changed.
constexpr std::string_view kTrailPath = "/position-guard/trail";
constexpr std::string_view kManagePath = "/position-guard/manage";
constexpr std::string_view kActionsPath = "/position-guard/actions";

// Only a suggestion that get_manage sends along: put_manage never falls back on it and refuses a
// request without beAtR or trailStepR. The three shares add up to 0.4 + 0.3 + 0.3 = 1, the whole
// position.
const json::object kDefaults{
    {"beAtR", 1},
    {"trailStepR", 1},
    {"ladder", json::array{json::object{{"r", 1.5}, {"w", 0.4}}, json::object{{"r", 3}, {"w", 0.3}},
                           json::object{{"r", 5}, {"w", 0.3}}}}};

ServerResponse ok_reply() { return json_reply(200, json::object{{"ok", true}}); }

// Binance symbols: upper-case letters and digits. Nothing else reaches a path or the file.
std::string query_symbol(std::string_view query) {
  // The last pair has no '&' after it, so its end is clamped to the query's size, and the next
  // start, size + 1, ends the loop. In a=1&symbol=BTCUSDT the first pair ends at 3, the second
  // runs from 4 to 18 and gives BTCUSDT. Nothing is percent-decoded, and the callers still put the
  // result through market_symbol.
  for (std::size_t at = 0; at <= query.size();) {
    const auto end = std::min(query.find('&', at), query.size());
    const auto pair = query.substr(at, end - at);
    if (pair.starts_with("symbol=")) return std::string(pair.substr(7));
    at = end + 1;
  }
  return {};
}

// Takes the pointer that if_contains returns, so an absent key, a null, a string and a non-finite
// number all come out as "no value". A caller that must tell null from a wrong type has to look at
// the raw value too.
std::optional<double> finite_at(const json::value* v) {
  if (v == nullptr || !v->is_number()) return std::nullopt;
  const double d = v->to_number<double>();
  return std::isfinite(d) ? std::optional(d) : std::nullopt;
}

std::string stored_number(double value) { return json::serialize(json::value(value)); }

// Unreadable text counts as 0 instead of failing, so one bad column does not stop load from
// reading the remaining rows.
double text_number(const std::string& text) {
  boost::system::error_code ec;
  const auto v = json::parse(text, ec);
  return !ec && v.is_number() ? v.to_number<double>() : 0;
}

// An absent gap is written as null, not skipped, so the list keeps its length and each gap its
// place when gaps_of reads it back.
json::value gaps_json(const std::vector<std::optional<double>>& gaps) {
  json::array out;
  for (const auto& g : gaps) out.push_back(g ? json::value(*g) : json::value(nullptr));
  return out;
}

std::vector<std::optional<double>> gaps_of(const json::value& v) {
  std::vector<std::optional<double>> out;
  if (const auto* a = v.if_array()) {
    for (const auto& g : *a) out.push_back(finite_at(&g));
  }
  return out;
}

// Serves both the reply of get_manage and the ladder column. No ladder becomes null, which
// ladder_of reads back as no ladder.
json::value ladder_json(const std::optional<std::vector<guard::LadderRung>>& ladder) {
  if (!ladder) return nullptr;
  json::array out;
  for (const auto& rung : *ladder) out.push_back(json::object{{"r", rung.r}, {"w", rung.w}});
  return out;
}

// A ladder as a terminal sends it: null, or up to ten rungs of r in (0, 100] and a share in
// (0, 1], the shares adding up to no more than the whole position.
Result<std::optional<std::vector<guard::LadderRung>>> ladder_of(const json::value* v) {
  using Out = std::optional<std::vector<guard::LadderRung>>;
  // A success that holds no ladder, which callers must keep apart from a failure. An empty array
  // is not the same thing and is refused below.
  if (v == nullptr || v->is_null()) return Out{};
  const auto* rows = v->if_array();
  if (rows == nullptr || rows->empty() || rows->size() > kMaxRungs) {
    return fail("ladder must be null or 1 to 10 rungs");
  }
  std::vector<guard::LadderRung> ladder;
  double total = 0;
  for (const auto& row : *rows) {
    const auto* o = row.if_object();
    const auto r = o ? finite_at(o->if_contains("r")) : std::nullopt;
    const auto w = o ? finite_at(o->if_contains("w")) : std::nullopt;
    if (!r || !w || *r <= 0 || *r > 100 || *w <= 0 || *w > 1) {
      return fail("each ladder rung needs r in (0, 100] and w in (0, 1]");
    }
    total += *w;
    ladder.push_back({*r, *w});
  }
  // Shares are binary fractions, so a sum meant to be exactly 1 can land a hair above it. The
  // slack lets that through, while 0.6 + 0.5 is still refused.
  if (total > 1 + 1e-9) return fail("the ladder's shares add up to more than the position");
  return Out{std::move(ladder)};
}

// Broken JSON and valid JSON that is not an object both come back as null, so callers need a
// single is_object test.
json::value parse_object(std::string_view body) {
  boost::system::error_code ec;
  auto v = json::parse(body, ec);
  return !ec && v.is_object() ? v : json::value(nullptr);
}

std::uint64_t wall_ms(const VenueHttp& http) {
  return static_cast<std::uint64_t>(http.clock->wall_ms());
}

// The tolerance is relative: for an entry of 60000 it is 0.00006. The fixed 1e-12 takes over only
// for entries below 0.001, where the relative part would be smaller still. Manage ends its record
// when the entry differs by more than this.
bool same_entry(double a, double b) {
  return std::abs(a - b) <= std::max(1e-12, std::abs(b) * 1e-9);
}

// A conditional order of the position as Binance lists it.
struct Resting {
  // The handle cancel_all passes to Binance, so an order can be cancelled without asking for the
  // list again.
  std::string client_id;
  double price = 0;
  // 0 when Binance's row gives no readable quantity. follow_trail places a leg of quantity 0
  // without any quantity.
  double qty = 0;
};

// What Binance shows of a symbol: the position, its stop orders and its take-profit legs.
struct VenueView {
  PositionUpdateFrame position;
  std::vector<Resting> stops;
  std::vector<Resting> legs;

  std::optional<double> stop() const {
    // With several stops the one nearest the price is the one that closes the position.
    std::optional<double> best;
    // A long with stops at 95 and 97 gives 97, a short with stops at 105 and 103 gives 103.
    // Without stops the result stays empty, which manage takes as a reason to do nothing.
    for (const auto& s : stops) {
      if (!best || (position.size > 0 ? s.price > *best : s.price < *best)) best = s.price;
    }
    return best;
  }
};

// The arguments are taken by value because the coroutine is suspended during its requests, when
// references to a caller's temporaries could already dangle. A failed request fails the whole
// view, so nobody decides on half of it.
boost::asio::awaitable<Result<VenueView>> read_venue(VenueHttp http, VenueCredentials credentials,
                                                     std::string symbol) {
  auto position = co_await binance_position(http, credentials, symbol);
  if (!position) co_return fail(position.error());
  VenueView view{*position, {}, {}};
  // A flat position has nothing to guard, so the second request is spared. Callers must check the
  // size before they read anything into the empty order lists.
  if (view.position.size == 0) co_return view;
  auto rows = co_await binance_open_algo_orders(http, credentials, symbol);
  if (!rows) co_return fail(rows.error());
  const auto closing = closing_side(view.position.size > 0 ? "BUY" : "SELL");
  for (const auto& row : *rows) {
    const auto* o = row.if_object();
    if (o == nullptr) continue;
    // A field that is absent or not a string reads as empty text, which matches neither the
    // closing side nor an order type below, so such a row is left out.
    auto text = [o](std::string_view key) -> std::string {
      const auto* v = o->if_contains(key);
      return v && v->is_string() ? std::string(v->as_string()) : std::string();
    };
    // Orders on the position's own side would add to it rather than close it, so they count
    // neither as stops nor as targets and are never cancelled here.
    if (text("side") != closing) continue;
    Resting r{text("clientAlgoId"), binance_amount(row, "triggerPrice").value_or(0),
              binance_amount(row, "quantity").value_or(0)};
    const auto type = text("orderType");
    if (type == "STOP_MARKET" || type == "STOP") view.stops.push_back(std::move(r));
    if (type == "TAKE_PROFIT_MARKET" || type == "TAKE_PROFIT") view.legs.push_back(std::move(r));
  }
  co_return view;
}

// Cancels each of `orders`; a failed cancel leaves its order resting, which the next step sees.
// Returns the venue's text of each failed cancel.
boost::asio::awaitable<std::vector<std::string>> cancel_all(VenueHttp http,
                                                            VenueCredentials credentials,
                                                            std::vector<Resting> orders) {
  std::vector<std::string> failed;
  for (const auto& o : orders) {
    auto done = co_await binance_cancel_algo_order(http, credentials, o.client_id);
    if (!done) failed.push_back(done.error());
  }
  co_return failed;
}

// Where a stop move is written down: the account's log, and which guard moved it.
struct StopLog {
  // A reference held across awaits. It stays valid because it points into the guard's records, and
  // the running coroutine holds a shared_ptr to the guard.
  GuardActions& actions;
  std::int64_t account;
  std::string who;  // "trail" or "Position Manager"
};

// The new stop first; only once Binance has taken it do the old ones go, so the position is never
// without one, but for the moment Binance asks for: a closing stop refused beside the old one
// is placed again once the old ones are gone.
boost::asio::awaitable<Status> replace_stop(VenueHttp http, VenueCredentials credentials,
                                            std::string symbol, std::string side, double stop,
                                            double tick, std::vector<Resting> old,
                                            std::optional<double> from, StopLog log) {
  // Called a second time when the first closing stop is refused, and each call reads the clock
  // anew, so the retry carries its own time.
  const auto place = [&] {
    return binance_place_stop_loss(http, credentials, symbol, side, stop, tick, wall_ms(http));
  };
  auto placed = co_await place();
  // Only this one refusal is worth cancelling the old stops for. After any other, they are left
  // untouched and the failure is reported.
  if (!placed && binance_closing_order_rests(placed.error()) && !old.empty()) {
    co_await cancel_all(http, credentials, std::move(old));
    // A moved-from vector is in an unspecified state, so it is emptied explicitly. The cancel
    // after a successful retry then finds nothing left to do.
    old.clear();
    placed = co_await place();
  }
  // The venue call gets the raw stop together with the tick; the log shows the price rounded to
  // that tick.
  const auto to = round_to_tick(stop, tick);
  if (!placed) {
    log.actions.record(
        log.account, symbol, "refusal",
        log.who + ": the stop at " + wire_number(to) + " was refused: " + placed.error(),
        {{"to", to}, {"error", placed.error()}});
    // The failure keeps the caller from marking the move as done, so the next print decides again
    // from the same record.
    co_return fail(placed.error());
  }
  const auto failed = co_await cancel_all(http, credentials, std::move(old));
  log.actions.record(log.account, symbol, "stop",
                     log.who + ": stop moved " + (from ? wire_number(*from) : std::string("none")) +
                         " → " + wire_number(to),
                     {{"from", from ? json::value(*from) : json::value(nullptr)}, {"to", to}});
  // The new stop rests, but so may an old one the venue would not cancel: said, never hidden.
  if (!failed.empty()) {
    log.actions.record(log.account, symbol, "refusal",
                       log.who + ": the old stop could not be cancelled: " + failed.front(),
                       {{"to", to}, {"error", failed.front()}});
    // Reported as a failure although the new stop rests, so the caller does not advance its
    // record. The next step reads the stops afresh and decides with both in view.
    co_return fail(failed.front());
  }
  co_return ok_status();
}

}  // namespace

// One round of exchange traffic for a position: read what Binance shows, decide, act.
struct PositionGuard::Work {
  // Steps the position at `price`, then at the latest print that came meanwhile, until none did:
  // a print during a step is never lost, and never starts a second step beside it.
  static boost::asio::awaitable<void> run(std::shared_ptr<PositionGuard> self, Key key,
                                          double price) {
    for (;;) {
      co_await step(self, key, price);
      // Looking for a waiting price and clearing the busy mark happen under one lock, the same one
      // print uses. A print therefore either finds the key busy and leaves its price for this
      // loop, or finds it free and starts its own run. Split into two locks, a price left in
      // between would wait until another print came.
      const std::lock_guard lock(self->mutex_);
      const auto next = self->pending_.find(key);
      if (next == self->pending_.end()) {
        self->busy_.erase(key);
        co_return;
      }
      // pending_ holds one price per key, each print overwriting the last. If 101, 102 and 103
      // arrive during a step, the next step runs once, at 103.
      price = next->second;
      self->pending_.erase(next);
    }
  }

  static boost::asio::awaitable<void> step(std::shared_ptr<PositionGuard> self, const Key& key,
                                           double price) {
    auto credentials = self->key_of_(key.first);
    // Two layers: the lookup itself may fail, or it may succeed and find no key. Either way the
    // step ends quietly and the record stays for a later print.
    if (!credentials || !*credentials) co_return;
    // Copies, taken under the lock and used after it is released, since the lock must not be held
    // across awaits. A managed record goes before a trail on the same key, so the two never move
    // one stop against each other in the same step.
    std::optional<Trail> trail;
    std::optional<Managed> managed;
    {
      const std::lock_guard lock(self->mutex_);
      if (auto it = self->managed_.find(key); it != self->managed_.end())
        managed = it->second;
      else if (auto t = self->trails_.find(key); t != self->trails_.end())
        trail = t->second;
    }
    auto view = co_await read_venue(self->http_, **credentials, key.second);
    if (!view) co_return;  // the next print tries again
    if (managed) co_await manage(self, key, std::move(*managed), **credentials, *view, price);
    if (trail) co_await follow_trail(self, key, std::move(*trail), **credentials, *view, price);
  }

  static boost::asio::awaitable<void> follow_trail(std::shared_ptr<PositionGuard> self,
                                                   const Key& key, Trail trail,
                                                   VenueCredentials credentials,
                                                   const VenueView& view, double price) {
    std::vector<guard::Leg> legs;
    for (const auto& l : view.legs) legs.push_back({l.price, l.qty});
    const auto decision = guard::decide_trail(
        trail.record, {view.position.size, view.position.entry, price}, view.stop(), legs);
    // The record goes in either case, but the clean-up after a close runs only when the position
    // is really flat. A position that is still open keeps its resting orders.
    if (std::holds_alternative<guard::DropTrail>(decision)) {
      self->drop(key);
      if (view.position.size == 0) {
        co_await clear_after_close(self->http_, credentials, key.first, key.second, self->records_);
      }
      co_return;
    }
    const auto* move = std::get_if<guard::MoveTrail>(&decision);
    if (move == nullptr) co_return;
    const auto& side = trail.record.side;
    // The comparison is between optionals, so a position with no resting stop also counts as
    // different and gets one. A stop already at the wanted price is left alone, which spares a
    // pointless replacement.
    if (move->sl && *move->sl != view.stop()) {
      // Named before the await: GCC 12 destroys a temporary of an await's arguments twice.
      StopLog log{*self->records_.actions, key.first, "trail"};
      auto replaced =
          co_await replace_stop(self->http_, credentials, key.second, side, *move->sl,
                                trail.record.tick, view.stops, view.stop(), std::move(log));
      // The targets wait until the stop is in order; the next print takes up both again.
      if (!replaced) co_return;
    }
    // Legs at a new price are placed first and the ones they replace cancelled after; a closing
    // leg refused beside the old closing one is placed again once the replaced legs are gone.
    std::vector<bool> kept(view.legs.size(), false);
    std::vector<Resting> replaced;
    std::vector<guard::Leg> fresh;
    // Pairs each wanted leg with one resting leg of equal price and quantity, and a resting leg
    // can be taken only once, so two equal wanted legs need two resting ones. With 110 x 1 and 120
    // x 1 resting and 110 x 1 and 121 x 1 wanted, the first stays, 121 is placed and 120 is
    // cancelled.
    for (const auto& leg : move->legs) {
      bool same = false;
      for (std::size_t i = 0; i < view.legs.size() && !same; ++i) {
        if (!kept[i] && view.legs[i].price == leg.price && view.legs[i].qty == leg.qty) {
          kept[i] = same = true;
        }
      }
      if (!same) fresh.push_back(leg);
    }
    for (std::size_t i = 0; i < view.legs.size(); ++i) {
      if (!kept[i]) replaced.push_back(view.legs[i]);
    }
    for (const auto& leg : fresh) {
      const auto place = [&] {
        return binance_place_tp_leg(self->http_, credentials, key.second, side, leg.price,
                                    leg.qty > 0 ? std::optional(leg.qty) : std::nullopt,
                                    trail.record.tick, trail.step, wall_ms(self->http_));
      };
      auto placed = co_await place();
      // The same fallback as in replace_stop. Emptying the list afterwards keeps later legs, and
      // the cancel after the loop, from cancelling the same orders twice.
      if (!placed && binance_closing_order_rests(placed.error()) && !replaced.empty()) {
        co_await cancel_all(self->http_, credentials, std::move(replaced));
        replaced.clear();
        placed = co_await place();
      }
      if (!placed) {
        self->records_.actions->record(
            key.first, key.second, "refusal",
            "trail: the target at " + wire_number(round_to_tick(leg.price, trail.record.tick)) +
                " was refused: " + placed.error(),
            {{"to", leg.price}, {"error", placed.error()}});
        co_return;
      }
    }
    co_await cancel_all(self->http_, credentials, std::move(replaced));
    // Taken only after the last await. The trail is looked up again because a DELETE may have
    // removed it during the traffic, and in that case it must not come back.
    const std::lock_guard lock(self->mutex_);
    if (auto it = self->trails_.find(key); it != self->trails_.end()) {
      it->second.record.tp_gaps = move->tp_gaps;
    }
  }

  static boost::asio::awaitable<void> manage(std::shared_ptr<PositionGuard> self, const Key& key,
                                             Managed managed, VenueCredentials credentials,
                                             const VenueView& view, double price) {
    const auto& record = managed.record;
    // A flat position gets an empty side, which equals neither BUY nor SELL, so the test below
    // also catches a closed position.
    const auto side = view.position.size > 0 ? "BUY" : view.position.size < 0 ? "SELL" : "";
    // A flipped side or a different entry means this is no longer the position that was handed
    // over. Its initial stop and progress say nothing about the new one, so the record is dropped.
    if (record.side != side || !same_entry(view.position.entry, record.entry)) {
      self->drop(key);
      if (view.position.size == 0) {
        co_await clear_after_close(self->http_, credentials, key.first, key.second, self->records_);
      }
      co_return;
    }
    const auto stop = view.stop();
    if (!stop) co_return;  // it only ever tightens a stop that rests
    const auto step = guard::decide_manage(record, price, *stop);
    if (!step) co_return;
    // A step may carry no stop, only new progress. Then nothing is sent to Binance and just the
    // two progress fields are stored.
    if (step->stop) {
      StopLog log{*self->records_.actions, key.first, "Position Manager"};
      auto replaced =
          co_await replace_stop(self->http_, credentials, key.second, record.side, *step->stop,
                                managed.tick, view.stops, stop, std::move(log));
      if (!replaced) co_return;
    }
    // Progress is written only after Binance has taken the stop, so a refused move is tried again.
    // Finding the record under the lock matters because save_managed inserts: without the check, a
    // record deleted during the traffic would reappear in the file.
    const std::lock_guard lock(self->mutex_);
    auto it = self->managed_.find(key);
    if (it == self->managed_.end()) co_return;
    it->second.record.be_done = step->be_done;
    it->second.record.trailed_to_r = step->trailed_to_r;
    (void)self->save_managed(key, it->second);
  }

  // The hand-over: the position and its resting stop as Binance shows them become the record;
  // the ladder, when asked for, replaces the take-profit legs once.
  static boost::asio::awaitable<void> hand_over(std::shared_ptr<PositionGuard> self, Key key,
                                                Managed managed, Send send) {
    auto credentials = self->key_of_(key.first);
    if (!credentials) co_return send(error_reply(500, credentials.error()));
    if (!*credentials) {
      co_return send(error_reply(409, "the service keeps no Binance account key for this account"));
    }
    auto view = co_await read_venue(self->http_, **credentials, key.second);
    if (!view) co_return send(error_reply(502, view.error()));
    if (view->position.size == 0) {
      co_return send(error_reply(409, "no open position on " + key.second));
    }
    const auto stop = view->stop();
    if (!stop) {
      co_return send(error_reply(409, "no stop rests on " + key.second +
                                          ": the Position Manager only tightens a resting stop"));
    }
    // The side, the entry and the initial stop come from Binance, not from the request. A second
    // hand-over of the same symbol replaces the record and takes the stop resting at that time as
    // its initial one.
    auto& record = managed.record;
    record.side = view->position.size > 0 ? "BUY" : "SELL";
    record.entry = view->position.entry;
    record.initial_stop = *stop;
    // The distance from entry to stop is the unit R: entry 100 and stop 95 make it 5. A distance
    // of 0 leaves nothing to measure in, and the negated form also refuses a NaN.
    if (!(std::abs(record.entry - *stop) > 0)) {
      co_return send(error_reply(409, "the stop of " + key.second + " rests at its entry"));
    }
    // A ladder whose every share floors to nothing would only cancel the take profits.
    const auto legs = managed.ladder
                          ? guard::ladder_legs(record.side, *stop, std::abs(record.entry - *stop),
                                               *managed.ladder, view->position.size, managed.step)
                          : std::vector<guard::Leg>{};
    if (managed.ladder && legs.empty()) {
      co_return send(error_reply(
          409, "the position of " + key.second + " is too small for the ladder's shares"));
    }
    {
      // The row is written before the map, so a failed write leaves the guard acting as before.
      // Once the map has the record, prints may act on it, even while the ladder is still being
      // placed.
      const std::lock_guard lock(self->mutex_);
      if (auto saved = self->save_managed(key, managed); !saved) {
        co_return send(error_reply(500, saved.error()));
      }
      self->managed_[key] = managed;
    }
    self->refollow();
    if (!managed.ladder) co_return send(ok_reply());
    const auto closing = closing_side(record.side);
    // All rungs share one timestamp, so the index is what keeps their client ids apart: the same
    // number ends in -0, -1 and so on.
    const auto now = wall_ms(self->http_);
    std::string refused;
    for (std::size_t i = 0; i < legs.size(); ++i) {
      OrderArgs order{key.second,   closing,
                      "LIMIT",      "htpm-" + std::to_string(now) + "-" + std::to_string(i),
                      legs[i].qty,  round_to_tick(legs[i].price, managed.tick),
                      std::nullopt, true,
                      false};
      auto placed = co_await binance_new_order(self->http_, **credentials, std::move(order));
      // A refused rung does not stop the others; the texts are gathered and reported together.
      if (!placed) refused += (refused.empty() ? "" : "; ") + placed.error();
    }
    if (!refused.empty()) {
      self->records_.actions->record(
          key.first, key.second, "refusal",
          "Position Manager: the ladder was not placed in full: " + refused, {{"error", refused}});
      co_return send(error_reply(502, "the ladder was not placed in full: " + refused));
    }
    // Reached only when every rung was accepted, so a refusal leaves the earlier take profits in
    // place. This list was read before the ladder went out and cannot contain the new orders.
    for (const auto& leg : view->legs) {
      co_await binance_cancel_algo_order(self->http_, **credentials, leg.client_id);
    }
    send(ok_reply());
  }
};

Result<std::shared_ptr<PositionGuard>> PositionGuard::open(const std::filesystem::path& file,
                                                           boost::asio::io_context& io,
                                                           VenueHttp http, KeyOf key_of,
                                                           Follow follow, GuardRecords records) {
  auto db = open_database(file, kGuardSchema);
  if (!db) return fail(db.error());
  // From here the guard owns the database handle, so a failed load closes it through the
  // destructor. A shared_ptr is needed because print and put_manage hand shared_from_this to their
  // coroutines.
  std::shared_ptr<PositionGuard> guard(new PositionGuard(
      *db, io, std::move(http), std::move(key_of), std::move(follow), std::move(records)));
  if (auto loaded = guard->load(); !loaded) return fail(loaded.error());
  return guard;
}

PositionGuard::PositionGuard(sqlite3* db, boost::asio::io_context& io, VenueHttp http, KeyOf key_of,
                             Follow follow, GuardRecords records)
    : db_(db),
      io_(io),
      http_(std::move(http)),
      key_of_(std::move(key_of)),
      follow_(std::move(follow)),
      records_(std::move(records)) {}

// Running coroutines hold a shared_ptr to the guard, so the database cannot be closed underneath a
// step.
PositionGuard::~PositionGuard() { sqlite3_close(db_); }

Status PositionGuard::load() {
  // The steady clock does not survive a restart: a lease ends as long after now as its wall-clock
  // end is.
  const std::lock_guard lock(mutex_);
  Statement t(db_,
              "SELECT account_id, symbol, side, entry, gaps, tick, step, lease_end_ms FROM "
              "trail_leases");
  if (!t.ok()) return fail(db_error(db_, "cannot read the trail leases"));
  const auto now = http_.clock->steady();
  const auto wall_now = http_.clock->wall_ms();
  while (t.step() == SQLITE_ROW) {
    Trail trail;
    trail.record.side = t.text(2);
    trail.record.entry = text_number(t.text(3));
    // Gaps that cannot be read leave the trail without a stop gap or target gaps, while the rest
    // of the row is kept.
    const auto gaps = parse_object(t.text(4));
    if (gaps.is_object()) {
      trail.record.sl_gap = finite_at(gaps.as_object().if_contains("sl"));
      if (const auto* tps = gaps.as_object().if_contains("tps"))
        trail.record.tp_gaps = gaps_of(*tps);
    }
    trail.record.tick = text_number(t.text(5));
    trail.step = text_number(t.text(6));
    // A lease with 90000 ms left on the wall clock ends 90 seconds from now. One that ran out
    // while the service was down is floored to 0, so the first print of its symbol finds it due.
    trail.lease_end =
        now + std::chrono::milliseconds(std::max<std::int64_t>(0, t.integer(7) - wall_now));
    trails_[{t.integer(0), t.text(1)}] = std::move(trail);
  }
  Statement m(db_,
              "SELECT account_id, symbol, side, entry, be_at_r, trail_step_r, ladder, tick, step, "
              "initial_stop, be_done, trailed_to_r FROM managed_positions");
  if (!m.ok()) return fail(db_error(db_, "cannot read the managed positions"));
  while (m.step() == SQLITE_ROW) {
    Managed managed;
    // Filled by position, so the order here must follow the record's fields and not the SELECT:
    // initial_stop, column 9, comes third.
    managed.record = {m.text(2),
                      text_number(m.text(3)),
                      text_number(m.text(9)),
                      text_number(m.text(4)),
                      text_number(m.text(5)),
                      m.integer(10) != 0,
                      text_number(m.text(11))};
    boost::system::error_code ec;
    const auto ladder = json::parse(m.text(6), ec);
    // Goes through the same checks as a ladder from a terminal. A ladder that fails them is left
    // out, but the stop is still managed, since the rungs are placed only at the hand-over.
    if (!ec) {
      if (auto parsed = ladder_of(&ladder)) managed.ladder = std::move(*parsed);
    }
    managed.tick = text_number(m.text(7));
    managed.step = text_number(m.text(8));
    managed_[{m.integer(0), m.text(1)}] = std::move(managed);
  }
  return ok_status();
}

// handle relies on this test having passed: its DELETE branch takes an owned path that is not a
// trail as a manage path. A new path added here needs its own branch there.
bool PositionGuard::owns(std::string_view path) {
  return path == kTrailPath || path.starts_with("/position-guard/trail/") || path == kManagePath ||
         path.starts_with("/position-guard/manage/") || path == kActionsPath;
}

void PositionGuard::handle(const ServerRequest& req, std::string_view path, std::int64_t account,
                           Send send) {
  const std::string_view method = req.method;
  if (path == kActionsPath) {
    if (method == "GET") return send(records_.actions->list(account));
  } else if (path == kTrailPath) {
    if (method == "PUT") return send(put_trail(req, account));
    if (method == "GET") return send(get_trail(req, account));
  } else if (path == kManagePath) {
    if (method == "PUT") return put_manage(req, account, std::move(send));
    if (method == "GET") return send(get_manage(req, account));
  } else if (method == "DELETE") {
    const bool trail = path.starts_with("/position-guard/trail/");
    // The extra 1 skips the slash: /position-guard/trail has 21 characters, so the symbol in
    // /position-guard/trail/BTCUSDT starts at 22.
    const auto symbol = path.substr(trail ? kTrailPath.size() + 1 : kManagePath.size() + 1);
    return send(remove(trail ? "trail_leases" : "managed_positions", account, symbol));
  }
  // Reached when the path is known but no method matched, for example a DELETE without a symbol.
  // Every branch that answers returns first, so a request gets one reply.
  send(error_reply(405, "method not allowed"));
}

ServerResponse PositionGuard::put_trail(const ServerRequest& req, std::int64_t account) {
  const auto body = parse_object(req.body);
  if (!body.is_object()) return error_reply(400, "the body must be a JSON object");
  const auto& o = body.as_object();
  const auto* symbol = o.if_contains("symbol");
  const auto* side = o.if_contains("side");
  const auto entry = finite_at(o.if_contains("entry"));
  const auto tick = finite_at(o.if_contains("tick"));
  const auto step = finite_at(o.if_contains("step"));
  const auto lease = finite_at(o.if_contains("leaseMs"));
  if (!symbol || !symbol->is_string() || !market_symbol(symbol->as_string())) {
    return error_reply(400, "symbol must be 2 to 30 upper-case letters and digits");
  }
  if (!side || !side->is_string() || (side->as_string() != "BUY" && side->as_string() != "SELL")) {
    return error_reply(400, "side must be BUY or SELL");
  }
  if (!entry || *entry <= 0 || !tick || *tick < 0 || !step || *step < 0) {
    return error_reply(400, "entry must be above 0 and tick and step not below 0");
  }
  if (!lease || *lease < 1 || *lease > kMaxLeaseMs) {
    return error_reply(400, "leaseMs must be 1 to 600000");
  }
  Trail trail;
  trail.record.side = std::string(side->as_string());
  trail.record.entry = *entry;
  trail.record.tick = *tick;
  trail.step = *step;
  const auto* sl = o.if_contains("slGap");
  trail.record.sl_gap = finite_at(sl);
  const auto* tps = o.if_contains("tpGaps");
  const auto* tp_rows = tps ? tps->if_array() : nullptr;
  // finite_at gives nothing for null and for a wrong type alike, so the raw value is checked as
  // well: a null slGap is accepted, while "5" as a string or a 0 is refused.
  bool gaps_ok =
      (sl == nullptr || sl->is_null() || (trail.record.sl_gap && *trail.record.sl_gap > 0)) &&
      (tps == nullptr || tps->is_null() || (tp_rows && tp_rows->size() <= kMaxLegs));
  if (tp_rows) {
    for (const auto& g : *tp_rows) {
      const auto gap = finite_at(&g);
      gaps_ok = gaps_ok && (g.is_null() || (gap && *gap > 0));
      trail.record.tp_gaps.push_back(gap);
    }
  }
  if (!gaps_ok)
    return error_reply(400, "slGap and tpGaps must be null or above 0, 20 legs at most");
  // Drops a fraction, so 1500.7 becomes 1500. The lower limit of 1 above keeps the result from
  // becoming 0.
  const auto lease_ms = static_cast<std::int64_t>(*lease);
  // The running lease is measured on the steady clock, which wall-clock changes do not move; the
  // row below gets the wall-clock end for load. Each new PUT replaces both, which is how a
  // terminal renews its lease.
  trail.lease_end = http_.clock->steady() + std::chrono::milliseconds(lease_ms);
  const std::string sym(symbol->as_string());
  {
    const std::lock_guard lock(mutex_);
    Statement q(db_,
                "INSERT OR REPLACE INTO trail_leases (account_id, symbol, side, entry, gaps, tick, "
                "step, lease_end_ms) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    q.bind(1, account);
    q.bind(2, sym);
    q.bind(3, trail.record.side);
    q.bind(4, stored_number(*entry));
    q.bind(5, json::serialize(json::object{
                  {"sl", trail.record.sl_gap ? json::value(*trail.record.sl_gap) : nullptr},
                  {"tps", gaps_json(trail.record.tp_gaps)}}));
    q.bind(6, stored_number(*tick));
    q.bind(7, stored_number(*step));
    q.bind(8, http_.clock->wall_ms() + lease_ms);
    // Returning here leaves the map as it was, so memory never holds a trail that the file
    // refused.
    if (!q.ok() || q.step() != SQLITE_DONE) {
      return error_reply(500, db_error(db_, "cannot keep the trail"));
    }
    trails_[{account, sym}] = std::move(trail);
  }
  refollow();
  return ok_reply();
}

ServerResponse PositionGuard::get_trail(const ServerRequest& req, std::int64_t account) {
  const auto symbol = query_symbol(req.query);
  if (!market_symbol(symbol)) {
    return error_reply(400, "symbol must be 2 to 30 upper-case letters and digits");
  }
  const std::lock_guard lock(mutex_);
  const auto it = trails_.find({account, symbol});
  // No trail is a normal answer with status 200, not an error. A trail whose lease has run out is
  // still shown until it is dropped or deleted.
  if (it == trails_.end()) return json_reply(200, json::object{{"trail", nullptr}});
  const auto& r = it->second.record;
  return json_reply(200,
                    json::object{{"trail", json::object{{"side", r.side},
                                                        {"entry", r.entry},
                                                        {"slGap", r.sl_gap ? json::value(*r.sl_gap)
                                                                           : json::value(nullptr)},
                                                        {"tpGaps", gaps_json(r.tp_gaps)}}}});
}

// Removes only the guard's record; orders resting at Binance are not touched. A step already under
// way works on its own copy and may still finish its move.
ServerResponse PositionGuard::remove(std::string_view table, std::int64_t account,
                                     std::string_view symbol) {
  if (!market_symbol(symbol)) {
    return error_reply(400, "symbol must be 2 to 30 upper-case letters and digits");
  }
  {
    const std::lock_guard lock(mutex_);
    // The table name is one of two constants, never the caller's text.
    Statement q(db_, (std::string("DELETE FROM ") + std::string(table) +
                      " WHERE account_id = ? AND symbol = ?")
                         .c_str());
    q.bind(1, account);
    q.bind(2, symbol);
    // A DELETE that matches no row also ends in SQLITE_DONE, so removing a record that does not
    // exist answers ok.
    if (!q.ok() || q.step() != SQLITE_DONE) {
      return error_reply(500, db_error(db_, "cannot delete the record"));
    }
    const Key key{account, std::string(symbol)};
    if (table == "trail_leases")
      trails_.erase(key);
    else
      managed_.erase(key);
  }
  refollow();
  return ok_reply();
}

ServerResponse PositionGuard::get_manage(const ServerRequest& req, std::int64_t account) {
  const auto symbol = query_symbol(req.query);
  if (!market_symbol(symbol)) {
    return error_reply(400, "symbol must be 2 to 30 upper-case letters and digits");
  }
  // Holds one entry or none, since a symbol has at most one managed record per account. The
  // defaults are sent in both cases.
  json::array managed;
  const std::lock_guard lock(mutex_);
  if (const auto it = managed_.find({account, symbol}); it != managed_.end()) {
    const auto& r = it->second.record;
    managed.push_back(json::object{{"symbol", symbol},
                                   {"beAtR", r.be_at_r},
                                   {"trailStepR", r.trail_step_r},
                                   {"ladder", ladder_json(it->second.ladder)},
                                   {"beDone", r.be_done},
                                   {"trailedToR", r.trailed_to_r}});
  }
  return json_reply(200, json::object{{"managed", std::move(managed)}, {"defaults", kDefaults}});
}

void PositionGuard::put_manage(const ServerRequest& req, std::int64_t account, Send send) {
  const auto body = parse_object(req.body);
  if (!body.is_object()) return send(error_reply(400, "the body must be a JSON object"));
  const auto& o = body.as_object();
  const auto* symbol = o.if_contains("symbol");
  if (!symbol || !symbol->is_string() || !market_symbol(symbol->as_string())) {
    return send(error_reply(400, "symbol must be 2 to 30 upper-case letters and digits"));
  }
  const auto be = finite_at(o.if_contains("beAtR"));
  const auto trail = finite_at(o.if_contains("trailStepR"));
  // Both ends are allowed, so 0 is a valid value for either setting.
  if (!be || !trail || *be < 0 || *be > kMaxR || *trail < 0 || *trail > kMaxR) {
    return send(error_reply(400, "beAtR and trailStepR must be 0 to 20"));
  }
  const auto tick = finite_at(o.if_contains("tick"));
  const auto step = finite_at(o.if_contains("step"));
  if (!tick || *tick < 0 || !step || *step < 0) {
    return send(error_reply(400, "tick and step must not be below 0"));
  }
  auto ladder = ladder_of(o.if_contains("ladder"));
  if (!ladder) return send(error_reply(400, ladder.error()));
  Managed managed;
  managed.record.be_at_r = *be;
  managed.record.trail_step_r = *trail;
  managed.ladder = std::move(*ladder);
  managed.tick = *tick;
  managed.step = *step;
  // The checks above answer at once; from here the reply comes from hand_over, after its exchange
  // traffic. The symbol is copied and the rest moved in, because the request and the parsed body
  // may be gone by the time the coroutine resumes.
  boost::asio::co_spawn(
      io_,
      Work::hand_over(shared_from_this(), {account, std::string(symbol->as_string())},
                      std::move(managed), std::move(send)),
      boost::asio::detached);
}

// The caller must hold mutex_, as hand_over and manage both do. It writes the whole row each time,
// so the record passed in must be complete.
Status PositionGuard::save_managed(const Key& key, const Managed& managed) {
  const auto& r = managed.record;
  Statement q(db_,
              "INSERT OR REPLACE INTO managed_positions (account_id, symbol, side, entry, be_at_r, "
              "trail_step_r, ladder, tick, step, initial_stop, be_done, trailed_to_r) VALUES (?, "
              "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  q.bind(1, key.first);
  q.bind(2, key.second);
  q.bind(3, r.side);
  q.bind(4, stored_number(r.entry));
  q.bind(5, stored_number(r.be_at_r));
  q.bind(6, stored_number(r.trail_step_r));
  q.bind(7, json::serialize(ladder_json(managed.ladder)));
  q.bind(8, stored_number(managed.tick));
  q.bind(9, stored_number(managed.step));
  q.bind(10, stored_number(r.initial_stop));
  q.bind(11, std::int64_t{r.be_done ? 1 : 0});
  q.bind(12, stored_number(r.trailed_to_r));
  if (!q.ok() || q.step() != SQLITE_DONE) return fail(db_error(db_, "cannot keep the record"));
  return ok_status();
}

// Clears both kinds of record for the key, whichever of them led here. The caller must not hold
// mutex_, which is taken here and again by refollow.
void PositionGuard::drop(const Key& key) {
  {
    const std::lock_guard lock(mutex_);
    for (const char* sql : {"DELETE FROM trail_leases WHERE account_id = ? AND symbol = ?",
                            "DELETE FROM managed_positions WHERE account_id = ? AND symbol = ?"}) {
      Statement q(db_, sql);
      q.bind(1, key.first);
      q.bind(2, key.second);
      q.step();
    }
    trails_.erase(key);
    managed_.erase(key);
  }
  refollow();
}

void PositionGuard::print(const std::string& symbol, double price) {
  std::vector<Key> due;
  {
    const std::lock_guard lock(mutex_);
    const auto now = http_.clock->steady();
    for (const auto& [key, trail] : trails_) {
      // While the lease runs, the terminal is taken to be doing the trailing itself and its trail
      // is left alone. Managed records have no lease and are due on each print of their symbol.
      if (key.second == symbol && trail.lease_end <= now) due.push_back(key);
    }
    for (const auto& [key, managed] : managed_) {
      if (key.second == symbol) due.push_back(key);
    }
    // A key with both a trail and a managed record is listed twice, and unique removes only
    // neighbours, hence the sort. Left in, the second copy would find the key marked busy by the
    // first and queue a needless extra step.
    std::sort(due.begin(), due.end());
    due.erase(std::unique(due.begin(), due.end()), due.end());
    // The insert is test and mark in one. A free key becomes busy and stays in the list; a busy
    // one leaves its price for the running loop and is taken out. The mark is cleared only by
    // Work::run.
    std::erase_if(due, [this, price](const Key& key) {
      if (busy_.insert(key).second) return false;
      pending_[key] = price;
      return true;
    });
  }
  for (auto& key : due) {
    boost::asio::co_spawn(io_, Work::run(shared_from_this(), std::move(key), price),
                          boost::asio::detached);
  }
}

std::vector<std::string> PositionGuard::followed_symbols() {
  const std::lock_guard lock(mutex_);
  // Several accounts may guard the same symbol, and one key may be in both maps; the set names
  // each symbol once.
  std::set<std::string> symbols;
  for (const auto& [key, _] : trails_) symbols.insert(key.second);
  for (const auto& [key, _] : managed_) symbols.insert(key.second);
  return {symbols.begin(), symbols.end()};
}

// Hands over the full list, not the change, so it replaces the previous one. Call it without
// holding mutex_, because followed_symbols takes it.
void PositionGuard::refollow() {
  if (follow_) follow_(followed_symbols());
}

}  // namespace ht::service
