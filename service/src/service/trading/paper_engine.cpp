/*
 * Runs a simulated trading account held in a State. Commands enter through `apply` and market
 * prices through `feed`; both can reach `fill_on_price`, which fills crossing orders first and
 * then tests the position's stop, targets and automatic stop. Closes, whole or partial, go through
 * `realise`, which books the profit and reports the trade, while its callers shrink or remove the
 * position. `to_json` and `read_state` carry the state to and from storage. There is no locking
 * here: PaperAccounts holds its mutex, works on a copy of the state and keeps it only once saved.
 */
#include "service/trading/paper_engine.h"

#include <algorithm>
#include <boost/json.hpp>
#include <cmath>
#include <limits>

#include "service/trading/r_multiple.h"

namespace ht::service::paper {
namespace json = boost::json;

namespace {

// Below this a size is float dust, not a position.
constexpr double kDust = 1e-9;

// Missing, null, non-numeric and non-finite values all read as unset, so the caller's `value_or`
// default takes over.
std::optional<double> number(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  const double d = v->to_number<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// Zero and negative values count as unset too, which is how a command clears a stop or target by
// sending 0 or null.
std::optional<double> positive(const json::object& o, std::string_view key) {
  const auto d = number(o, key);
  return d && *d > 0 ? d : std::nullopt;
}

std::string text(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

std::int64_t millis(const json::object& o, std::string_view key) {
  const auto d = number(o, key);
  return d ? static_cast<std::int64_t>(*d) : 0;
}

// A leg lacking a positive price or quantity is skipped without failing the rest; an empty result
// means no ladder to the callers.
std::vector<TpLeg> legs_of(const json::value* v) {
  std::vector<TpLeg> legs;
  if (v == nullptr || !v->is_array()) return legs;
  for (const auto& item : v->as_array()) {
    if (!item.is_object()) continue;
    const auto price = positive(item.as_object(), "price");
    const auto qty = positive(item.as_object(), "qty");
    if (price && qty) legs.push_back({*price, *qty});
  }
  return legs;
}

json::value opt(const std::optional<double>& v) {
  return v ? json::value(*v) : json::value(nullptr);
}

// An empty ladder is written as null, which `legs_of` reads back as empty.
json::value legs_json(const std::vector<TpLeg>& legs) {
  if (legs.empty()) return nullptr;
  json::array out;
  for (const auto& l : legs) out.push_back(json::object{{"price", l.price}, {"qty", l.qty}});
  return out;
}

// `stored`: read the progress too (a stored account); a command gives only the two settings.
std::optional<AutoStop> auto_of(const json::value* v, bool stored) {
  if (v == nullptr || !v->is_object()) return std::nullopt;
  const auto& o = v->as_object();
  AutoStop a;
  a.be_at_r = positive(o, "beAtR").value_or(0);
  a.trail_step_r = positive(o, "trailStepR").value_or(0);
  // With both settings off there is nothing to automate, so no AutoStop is kept at all.
  if (a.be_at_r == 0 && a.trail_step_r == 0) return std::nullopt;
  // A command cannot supply progress: `first_sl` is set from the order's stop when the position
  // opens, and the rest by `auto_stop_step`.
  if (!stored) return a;
  a.first_sl = positive(o, "firstSl");
  a.be_done = o.contains("beDone") && o.at("beDone").is_bool() && o.at("beDone").as_bool();
  a.trailed_to_r = number(o, "trailedToR").value_or(0);
  return a;
}

json::value auto_json(const std::optional<AutoStop>& a) {
  if (!a) return nullptr;
  return json::object{{"beAtR", a->be_at_r},
                      {"trailStepR", a->trail_step_r},
                      {"firstSl", opt(a->first_sl)},
                      {"beDone", a->be_done},
                      {"trailedToR", a->trailed_to_r}};
}

// The pointer leads into the positions vector, so adding or removing a position invalidates it.
Position* position_of(State& s, std::string_view symbol) {
  const auto it = std::find_if(s.positions.begin(), s.positions.end(),
                               [&](const Position& p) { return p.symbol == symbol; });
  return it == s.positions.end() ? nullptr : &*it;
}

void remove_position(State& s, std::string_view symbol) {
  std::erase_if(s.positions, [&](const Position& p) { return p.symbol == symbol; });
}

void remove_orders_of(State& s, std::string_view symbol) {
  std::erase_if(s.orders, [&](const Order& o) { return o.symbol == symbol; });
}

// Needs at least one leg, since it starts from `front()`. On a tie the earlier leg wins: with legs
// 110 and 90 and `to` 100, the answer is 110.
double nearest(const std::vector<TpLeg>& legs, double to) {
  const TpLeg* best = &legs.front();
  for (const auto& l : legs) {
    if (std::abs(l.price - to) < std::abs(best->price - to)) best = &l;
  }
  return best->price;
}

double sign(double v) { return v > 0 ? 1.0 : (v < 0 ? -1.0 : 0.0); }

// Books `qty` of the position at `exit` but leaves `p.size` alone; the caller must reduce or
// remove the position afterwards. Selling sign and price move together give the profit: a short of
// 2 from 100 closed at 90 makes (90 - 100) * -1 * 2 = 20.
void realise(Context& ctx, const Position& p, double exit, double qty, const char* reason) {
  const double pnl = (exit - p.entry) * sign(p.size) * qty;
  ctx.state.balance += pnl;
  ctx.state.closed.insert(ctx.state.closed.begin(),
                          ClosedTrade{p.symbol, p.size > 0 ? "LONG" : "SHORT", qty, p.entry, exit,
                                      pnl, reason, p.opened_at, ctx.now()});
  // Called while the position still exists, because the receiver works out the R multiple from its
  // initial stop.
  if (ctx.closed) ctx.closed(p, ctx.state.closed.front());
  // New trades go in at the front, so trimming the tail loses the oldest.
  if (ctx.state.closed.size() > kMaxClosed) ctx.state.closed.resize(kMaxClosed);
}

// The position must exist, as the pointer is not tested. `symbol` is taken by value so that it
// outlives the erased position even if it was read from it.
void close_whole(Context& ctx, const std::string symbol, double exit, const char* reason) {
  auto* p = position_of(ctx.state, symbol);
  realise(ctx, *p, exit, std::abs(p->size), reason);
  remove_position(ctx.state, symbol);
  // Orders still resting on the symbol go with the position, so none of them can open a new one
  // later.
  remove_orders_of(ctx.state, symbol);
}

// Merges one filled order into the account's single position per symbol: it opens, adds, reduces,
// closes or reverses, depending on the signs and sizes. Size is signed, positive for long and
// negative for short.
void apply_fill(Context& ctx, const Order& o, double fill) {
  const double d = o.side == "BUY" ? 1.0 : -1.0;
  const auto legs = o.tps;
  const std::optional<double> target = legs.empty() ? o.tp : std::optional(nearest(legs, fill));
  const auto open = [&](double size) {
    auto automatic = o.auto_stop;
    // The order's stop fixes the risk that one R stands for; without a stop, `auto_stop_step` does
    // nothing.
    if (automatic) automatic->first_sl = o.sl;
    return Position{o.symbol, size, fill, o.sl, target, legs, ctx.now(), automatic, o.sl};
  };
  auto* p = position_of(ctx.state, o.symbol);
  if (p == nullptr) {
    ctx.state.positions.push_back(open(d * o.qty));
    return;
  }
  // Size 0 is tested apart because its sign is 0 and matches neither side.
  if (p->size == 0 || sign(p->size) == d) {
    const double old = std::abs(p->size);
    // The entry becomes the average weighted by size: 1 at 100 plus 3 at 120 gives (100 + 360) / 4
    // = 115.
    p->entry = (p->entry * old + fill * o.qty) / (old + o.qty);
    p->size += d * o.qty;
    if (o.sl) p->sl = o.sl;
    // The initial stop is set once and then kept, since R multiples are measured from it; `sl` may
    // move freely.
    if (!p->initial_sl) p->initial_sl = o.sl;
    // A ladder or single target on the added order replaces the old targets entirely; an order
    // with neither leaves them as they were.
    if (!legs.empty()) {
      p->tps = legs;
      p->tp = target;
    } else if (o.tp) {
      p->tp = o.tp;
      p->tps.clear();
    }
    return;
  }
  // Against the position: the overlap is realised; a reduction keeps entry, stop, targets and
  // opening time, a reversal opens the rest on the other side with the order's bracket.
  const double old = p->size;
  // Only the overlap is closed. Selling 5 against a long of 2 realises 2, and the remaining -3
  // opens as a short below.
  realise(ctx, *p, fill, std::min(std::abs(old), o.qty), "manual");
  const double next = old + d * o.qty;
  // The tolerance scales with the sizes, so rounding residue counts as flat while a genuinely tiny
  // position survives. Selling 0.3 out of 0.1 + 0.2 leaves about 5.6e-17, well under 3e-10.
  if (std::abs(next) <= std::max(std::abs(old), o.qty) * kDust) {
    remove_position(ctx.state, o.symbol);
  } else if (sign(next) == sign(old)) {
    p->size = next;
  } else {
    remove_position(ctx.state, o.symbol);
    ctx.state.positions.push_back(open(next));
  }
}

// A limit waits for a price at least as good as its own, a stop for one at least as far against
// it: at 100, a buy limit fills on 99 and a buy stop on 101. Any type other than MARKET and LIMIT
// is handled as a stop.
bool crosses(const Order& o, double price) {
  if (o.type == "MARKET") return true;
  const bool buy = o.side == "BUY";
  if (o.type == "LIMIT") return buy ? price <= o.price : price >= o.price;
  return buy ? price >= o.price : price <= o.price;
}

// Closes each leg the price has reached, at the leg's own price. When it returns true the position
// may have been erased, so the caller must not touch `p` again.
bool ladder_step(Context& ctx, Position& p, double price) {
  const bool is_long = p.size > 0;
  auto legs = p.tps;
  // Sorted in the order the price meets them, so one jump through several legs uses up the size
  // from the nearest outwards.
  std::stable_sort(legs.begin(), legs.end(), [is_long](const TpLeg& a, const TpLeg& b) {
    return is_long ? a.price < b.price : a.price > b.price;
  });
  bool changed = false;
  std::vector<TpLeg> kept;
  for (const auto& leg : legs) {
    const bool reached = is_long ? price >= leg.price : price <= leg.price;
    if (std::abs(p.size) < kDust || !reached) {
      kept.push_back(leg);
      continue;
    }
    // The last leg is cut to what is left: a long of 3 with two reached legs of 2 closes 2 and
    // then 1.
    const double qty = std::min(leg.qty, std::abs(p.size));
    realise(ctx, p, leg.price, qty, "tp");
    p.size -= sign(p.size) * qty;
    changed = true;
  }
  if (!changed) return false;
  if (std::abs(p.size) < kDust) {
    // Copied first, because `p` itself is destroyed by the removal.
    const std::string symbol = p.symbol;
    remove_position(ctx.state, symbol);
    remove_orders_of(ctx.state, symbol);
    return true;
  }
  p.tps = kept;
  // If the legs run out before the size does, the rest stays open with no target.
  p.tp = kept.empty() ? std::nullopt : std::optional(nearest(kept, p.entry));
  return true;
}

// The stop moves only towards profit: break-even once, then one R step behind the last whole
// step reached.
bool auto_stop_step(Position& p, double price) {
  if (!p.auto_stop || !p.auto_stop->first_sl) return false;
  auto& a = *p.auto_stop;
  // Risk is measured to the first stop, not the current one, which would shrink to nothing once
  // the stop reaches the entry.
  const double risk = std::abs(p.entry - *a.first_sl);
  // An entry equal to the first stop gives no R to measure by and would divide by zero.
  if (!(risk > 0)) return false;
  const double direction = p.size > 0 ? 1.0 : -1.0;
  const double pnl_r = (price - p.entry) * direction / risk;
  // With entry 100, first stop 95 and `be_at_r` 1, a price of 105 is 1R of profit and moves the
  // stop to 100. Trailing can start only at a later price, since this returns.
  if (a.be_at_r > 0 && !a.be_done && pnl_r >= a.be_at_r) {
    a.be_done = true;
    a.trailed_to_r = 0;
    p.sl = p.entry;
    return true;
  }
  if (a.trail_step_r > 0 && a.be_done) {
    // With entry 100, risk 5 and step 1, a price of 117 is 3.4R; the last whole step is 3, so the
    // target is 2R and the stop goes to 110.
    const double target = std::floor(pnl_r / a.trail_step_r) * a.trail_step_r - a.trail_step_r;
    // Only a target above the last one moves the stop, so a falling price never loosens it.
    if (target > a.trailed_to_r && target > 0) {
      a.trailed_to_r = target;
      p.sl = std::round((p.entry + direction * target * risk) * 1e8) / 1e8;
      return true;
    }
  }
  return false;
}

// Applies one price to a symbol and tells whether anything changed. The stop is tested before the
// targets, so it wins if both are met, and a position opened by this very price is tested against
// its bracket at once.
bool fill_on_price(Context& ctx, const std::string& symbol, double price) {
  bool changed = false;
  // A fill may add or drop positions but never orders, so the indices hold.
  for (std::size_t i = 0; i < ctx.state.orders.size(); ++i) {
    auto& o = ctx.state.orders[i];
    if (o.symbol != symbol || o.status != "PENDING" || !crosses(o, price)) continue;
    // Marked here and erased after the loop, since erasing now would shift the indices.
    o.status = "FILLED";
    const Order filled = o;
    // A limit order fills at its own price even when the market is better; the other types fill at
    // the price seen.
    apply_fill(ctx, filled, filled.type == "LIMIT" ? filled.price : price);
    changed = true;
  }
  if (changed) {
    std::erase_if(ctx.state.orders,
                  [](const Order& o) { return o.status != "PENDING" && o.status != "OPEN"; });
  }
  // Looked up only after the fills, which may have moved, replaced or removed the position.
  auto* p = position_of(ctx.state, symbol);
  if (p == nullptr) return changed;
  const bool is_long = p->size > 0;
  if (p->sl && (is_long ? price <= *p->sl : price >= *p->sl)) {
    // The exit is booked at the stop level itself, even if the price has jumped past it.
    close_whole(ctx, symbol, *p->sl, "sl");
    return true;
  }
  // While a ladder exists, `tp` only names one of its legs and must not close the whole position.
  if (!p->tps.empty()) {
    if (ladder_step(ctx, *p, price)) return true;
  } else if (p->tp && (is_long ? price >= *p->tp : price <= *p->tp)) {
    close_whole(ctx, symbol, *p->tp, "tp");
    return true;
  }
  // The automatic stop is called first so that an earlier fill does not short-circuit it.
  return auto_stop_step(*p, price) || changed;
}

Outcome done(json::value reply = nullptr) { return Outcome{true, std::move(reply), {}}; }

// A failed outcome makes PaperAccounts answer 409 and discard its working copy.
Outcome no_price(const std::string& symbol) {
  return Outcome{false, nullptr, "no price yet for " + symbol + " — nothing was closed"};
}

}  // namespace

State fresh_state(double start_balance) {
  State s;
  s.start_balance = start_balance;
  s.balance = start_balance;
  return s;
}

// The keys must match those `read_state` looks up, or a stored account loses those values on
// loading.
json::object to_json(const State& s) {
  json::array positions;
  for (const auto& p : s.positions) {
    positions.push_back(json::object{{"symbol", p.symbol},
                                     {"size", p.size},
                                     {"entry", p.entry},
                                     {"sl", opt(p.sl)},
                                     {"tp", opt(p.tp)},
                                     {"tps", legs_json(p.tps)},
                                     {"openedAt", p.opened_at},
                                     {"auto", auto_json(p.auto_stop)},
                                     {"initialSl", opt(p.initial_sl)}});
  }
  json::array orders;
  for (const auto& o : s.orders) {
    orders.push_back(json::object{{"orderId", o.order_id},
                                  {"symbol", o.symbol},
                                  {"side", o.side},
                                  {"type", o.type},
                                  {"price", o.price},
                                  {"qty", o.qty},
                                  {"sl", opt(o.sl)},
                                  {"tp", opt(o.tp)},
                                  {"tps", legs_json(o.tps)},
                                  {"status", o.status},
                                  {"createdAt", o.created_at},
                                  {"auto", auto_json(o.auto_stop)}});
  }
  json::array closed;
  for (const auto& c : s.closed) {
    closed.push_back(json::object{{"symbol", c.symbol},
                                  {"side", c.side},
                                  {"qty", c.qty},
                                  {"entry", c.entry},
                                  {"exit", c.exit},
                                  {"pnl", c.pnl},
                                  {"reason", c.reason},
                                  {"openedAt", c.opened_at},
                                  {"closedAt", c.closed_at}});
  }
  return json::object{{"startBalance", s.start_balance},
                      {"balance", s.balance},
                      {"positions", std::move(positions)},
                      {"orders", std::move(orders)},
                      {"closed", std::move(closed)}};
}

// Fails only when the root is no object or lacks the positions or orders list; PaperAccounts then
// starts that account afresh. Damaged entries inside the lists are skipped, and missing figures
// take defaults.
std::optional<State> read_state(const json::value& raw) {
  const auto* root = raw.if_object();
  if (root == nullptr) return std::nullopt;
  const auto* positions = root->if_contains("positions");
  const auto* orders = root->if_contains("orders");
  if (!positions || !positions->is_array() || !orders || !orders->is_array()) return std::nullopt;
  State s;
  s.start_balance = number(*root, "startBalance").value_or(kDefaultBalance);
  s.balance = number(*root, "balance").value_or(s.start_balance);
  for (const auto& v : positions->as_array()) {
    const auto* o = v.if_object();
    if (!o || !o->contains("symbol") || !number(*o, "size") || !number(*o, "entry")) continue;
    s.positions.push_back(
        Position{text(*o, "symbol"), *number(*o, "size"), *number(*o, "entry"), positive(*o, "sl"),
                 positive(*o, "tp"), legs_of(o->if_contains("tps")), millis(*o, "openedAt"),
                 auto_of(o->if_contains("auto"), true), positive(*o, "initialSl")});
  }
  for (const auto& v : orders->as_array()) {
    const auto* o = v.if_object();
    if (!o) continue;
    const auto side = text(*o, "side");
    const auto status = text(*o, "status");
    const auto symbol = text(*o, "symbol");
    const auto id = text(*o, "orderId");
    if ((side != "BUY" && side != "SELL") || (status != "PENDING" && status != "OPEN") ||
        symbol.empty() || id.empty()) {
      continue;
    }
    auto type = text(*o, "type");
    // Unknown types become LIMIT, the same rule `place_order` follows.
    if (type != "MARKET" && type != "STOP_MARKET") type = "LIMIT";
    s.orders.push_back(Order{id, symbol, side, type, status, number(*o, "price").value_or(0),
                             number(*o, "qty").value_or(0), positive(*o, "sl"), positive(*o, "tp"),
                             legs_of(o->if_contains("tps")), millis(*o, "createdAt"),
                             auto_of(o->if_contains("auto"), true)});
  }
  if (const auto* closed = root->if_contains("closed"); closed && closed->is_array()) {
    for (const auto& v : closed->as_array()) {
      const auto* o = v.if_object();
      if (!o || !o->contains("symbol")) continue;
      auto reason = text(*o, "reason");
      if (reason != "tp" && reason != "sl") reason = "manual";
      s.closed.push_back(ClosedTrade{text(*o, "symbol"),
                                     text(*o, "side") == "SHORT" ? "SHORT" : "LONG",
                                     number(*o, "qty").value_or(0), number(*o, "entry").value_or(0),
                                     number(*o, "exit").value_or(0), number(*o, "pnl").value_or(0),
                                     reason, millis(*o, "openedAt"), millis(*o, "closedAt")});
      // Trades are stored newest first, so stopping at the cap drops the oldest.
      if (s.closed.size() == kMaxClosed) break;
    }
  }
  return s;
}

// Measured from the initial stop, so trailing or editing the stop does not alter the result.
std::optional<double> r_multiple(const Position& p, double exit) {
  return service::r_multiple(sign(p.size), p.entry, p.initial_sl, exit);
}

// Positions without a known price count as neither gain nor loss. The signed size handles shorts:
// balance 1000 with a short of 2 from 100, now at 90, gives 1020.
double equity(const State& s, const std::map<std::string, double, std::less<>>& last_price) {
  double eq = s.balance;
  for (const auto& p : s.positions) {
    if (const auto it = last_price.find(p.symbol); it != last_price.end()) {
      eq += (it->second - p.entry) * p.size;
    }
  }
  return eq;
}

bool feed(Context& ctx, const std::string& symbol, double price) {
  // Written as a negated comparison so that NaN is refused along with zero and negatives.
  if (!(price > 0) || !std::isfinite(price)) return false;
  ctx.last_price[symbol] = price;
  return fill_on_price(ctx, symbol, price);
}

// Runs one command on `ctx.state`. Closing without a known price is the only failure; cancelling,
// changing or closing something that does not exist succeeds with no effect, as does an unknown
// command.
Outcome apply(Context& ctx, const std::string& cmd, const json::object& args) {
  const auto symbol = text(args, "symbol");
  const auto found = ctx.last_price.find(symbol);
  // The map is not changed by any command, so the pointer holds to the end.
  const double* last = found == ctx.last_price.end() ? nullptr : &found->second;
  auto& s = ctx.state;
  if (cmd == "place_order") {
    auto type = text(args, "orderType");
    if (type != "MARKET" && type != "STOP_MARKET") type = "LIMIT";
    Order o;
    o.order_id = ctx.next_order_id();
    o.symbol = symbol;
    o.side = text(args, "side") == "SELL" ? "SELL" : "BUY";
    o.type = type;
    o.status = "PENDING";
    // The order's own price comes first, then the last known one, then the caller's `markPrice`. A
    // market order left at 0 is what `drop_unaffordable` recognises as placed without a price.
    o.price =
        positive(args, "price").value_or(last ? *last : positive(args, "markPrice").value_or(0));
    o.qty = number(args, "qty").value_or(0);
    o.sl = positive(args, "sl");
    o.tp = positive(args, "tp");
    o.tps = legs_of(args.if_contains("tps"));
    o.created_at = ctx.now();
    o.auto_stop = auto_of(args.if_contains("auto"), false);
    // Copied before the order is moved into the list, because the reply still needs it.
    const auto id = o.order_id;
    s.orders.push_back(std::move(o));
    // With a known price the order may fill within this command; otherwise it rests until the next
    // `feed`.
    if (last) fill_on_price(ctx, symbol, *last);
    return done(json::object{{"orderId", id}, {"slStatus", "ok"}});
  }
  if (cmd == "cancel_order") {
    const auto id = text(args, "orderId");
    std::erase_if(s.orders, [&](const Order& o) { return o.order_id == id; });
    return done();
  }
  if (cmd == "cancel_all") {
    remove_orders_of(s, symbol);
    const auto* protective = args.if_contains("includeProtective");
    if (auto* p = position_of(s, symbol);
        p && protective && protective->is_bool() && protective->as_bool()) {
      p->sl.reset();
      p->tp.reset();
      p->tps.clear();
    }
    return done();
  }
  if (cmd == "flatten") {
    if (position_of(s, symbol) == nullptr) return done();
    // Tested after the position, so flattening a symbol that is already flat succeeds even with no
    // price.
    if (!last) return no_price(symbol);
    close_whole(ctx, symbol, *last, "manual");
    return done();
  }
  if (cmd == "close_partial") {
    auto* p = position_of(s, symbol);
    if (p == nullptr) return done();
    if (!last) return no_price(symbol);
    double f = number(args, "fraction").value_or(0);
    // A missing or zero fraction means half; others are held between 1% and the whole. A position
    // of 4 with no fraction given closes 2.
    if (f == 0) f = 0.5;
    f = std::clamp(f, 0.01, 1.0);
    const double qty = std::abs(p->size) * f;
    realise(ctx, *p, *last, qty, "manual");
    p->size -= sign(p->size) * qty;
    // Unlike `flatten`, this leaves the symbol's resting orders in place even when the whole
    // position closes.
    if (std::abs(p->size) < kDust) remove_position(s, symbol);
    return done();
  }
  if (cmd == "modify_sl") {
    if (auto* p = position_of(s, symbol)) {
      // A missing, null or zero price removes the stop.
      p->sl = positive(args, "newSlPrice");
      if (!p->initial_sl) p->initial_sl = p->sl;
      const auto keep = legs_of(args.if_contains("keepTpLegs"));
      // Given legs replace the ladder; an empty or missing list leaves the targets untouched.
      if (!keep.empty()) {
        p->tps = keep;
        p->tp = nearest(keep, p->entry);
      }
    }
    return done();
  }
  if (cmd == "modify_tp") {
    if (auto* p = position_of(s, symbol)) {
      p->tp = positive(args, "newTpPrice");
      // The ladder must go, since `fill_on_price` ignores the single target while any leg remains.
      p->tps.clear();
    }
    return done();
  }
  // Must agree with `kPaperLeverage`, which PaperAccounts uses for its order limit.
  if (cmd == "get_leverage") return done(10);
  if (cmd == "set_leverage") {
    // The value is only echoed back; nothing in the state changes.
    const double lev = number(args, "leverage").value_or(0);
    return done(lev == 0 ? json::value(10) : json::value(lev));
  }
  if (cmd == "test_api_keys") return done(equity(s, ctx.last_price));
  return done();
}

}  // namespace ht::service::paper
