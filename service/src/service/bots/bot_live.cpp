/*
 * Trades one symbol on Binance USD-M futures for a bot, one entry or position at a time. Script
 * calls enter through call, which sends trading to the venue and passes the rest to the paper
 * host. prepare must run first, as it sets the tick and step used for rounding. place fills
 * pending_; poll later compares it with the venue's position, moves it to open_ through filled,
 * and books the end through closed. While open_ is set, the last element of trades_ is its record.
 * These methods block on venue coroutines through wait, while live_stop_all is itself a coroutine.
 */
#include "service/bots/bot_live.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/json.hpp>
#include <cmath>
#include <future>
#include <memory>
#include <utility>

#include "exchange/binance/brackets.h"
#include "exchange/binance/orders.h"
#include "exchange/binance/rest.h"
#include "exchange/order_params.h"
#include "exchange/specs.h"
#include "exchange/wire_number.h"
#include "net/coroutine_warnings.h"
#include "service/trading/guard_close.h"

namespace ht::service {
namespace json = boost::json;

namespace {

constexpr std::int64_t kLiveDayMs = 86'400'000;
// How far the venue's clock may run behind ours when its fills are asked for by time.
constexpr std::int64_t kClockSlackMs = 60'000;

// A missing key, a non-string value or a row that is not an object all give an empty string, so
// callers can compare the answer directly without testing the shape first.
std::string text_of(const json::value& row, std::string_view key) {
  const auto* o = row.if_object();
  const auto* v = o ? o->if_contains(key) : nullptr;
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

// The symbol's price tick and lot step from Binance USD-M's exchangeInfo.
boost::asio::awaitable<Result<std::pair<double, double>>> symbol_rules(VenueHttp http,
                                                                       std::string origin,
                                                                       std::string symbol) {
  auto info = co_await fetch_spec_json(std::move(http), origin + "/fapi/v1/exchangeInfo");
  if (!info) co_return fail(info.error());
  const auto* symbols = info->is_object() ? info->as_object().if_contains("symbols") : nullptr;
  if (symbols && symbols->is_array()) {
    for (const auto& s : symbols->as_array()) {
      if (text_of(s, "symbol") != symbol) continue;
      const auto price = binance_symbol_filter(s, "PRICE_FILTER");
      const auto lot = binance_symbol_filter(s, "LOT_SIZE");
      // The key is checked before at(), which throws when it is absent.
      const auto tick = price.is_object() && price.as_object().contains("tickSize")
                            ? spec_number(price.at("tickSize"))
                            : std::nullopt;
      const auto step = lot.is_object() && lot.as_object().contains("stepSize")
                            ? spec_number(lot.at("stepSize"))
                            : std::nullopt;
      // Both must be positive because prices and sizes are later rounded to them. A symbol without
      // usable values falls through to the failure below.
      if (tick && step && *tick > 0 && *step > 0) co_return std::pair{*tick, *step};
    }
  }
  co_return fail(fmt::format("Binance lists no trading rules for {}", symbol));
}

// Arguments are taken by value because an awaitable does not start until it is awaited or spawned;
// the coroutine's frame has to own what it will read by then.
boost::asio::awaitable<Result<json::value>> signed_get(VenueHttp http, VenueCredentials credentials,
                                                       std::string path, BinanceParams params) {
  co_return co_await binance_signed_request(std::move(http), std::move(credentials), "GET",
                                            std::move(path), std::move(params));
}

// Whether the key holds nothing on the symbol: no position, no order, no conditional order.
boost::asio::awaitable<Result<bool>> symbol_clear(VenueHttp http, VenueCredentials credentials,
                                                  std::string symbol) {
  // Positions, plain orders and conditional orders are three separate reads. A failed read is
  // returned as an error, so it is never mistaken for an empty symbol.
  auto position = co_await binance_position(http, credentials, symbol);
  if (!position) co_return fail(position.error());
  // Each await on a line of its own with its arguments made before: GCC 12 miscompiles
  // temporaries inside a co_await expression.
  BinanceParams of_symbol{{"symbol", symbol}};
  auto orders = co_await signed_get(http, credentials, "/fapi/v1/openOrders", std::move(of_symbol));
  if (!orders) co_return fail(orders.error());
  auto algos = co_await binance_open_algo_orders(http, credentials, symbol);
  if (!algos) co_return fail(algos.error());
  // An openOrders answer that is not an array counts as not clear.
  co_return position->size == 0 && orders->is_array() && orders->as_array().empty() &&
      algos->empty();
}

// A closing stop of the whole position, with the run's own id.
boost::asio::awaitable<Result<json::value>> send_stop(VenueHttp http, VenueCredentials credentials,
                                                      std::string symbol, std::string side,
                                                      double trigger, std::string id) {
  // No quantity is sent: closePosition makes the stop cover whatever size the position has when it
  // triggers, which lets it be placed before the entry has filled.
  BinanceParams params{{"algoType", "CONDITIONAL"},    {"symbol", std::move(symbol)},
                       {"side", std::move(side)},      {"type", "STOP_MARKET"},
                       {"closePosition", "true"},      {"triggerPrice", wire_number(trigger)},
                       {"clientAlgoId", std::move(id)}};
  co_return co_await binance_send_protective(std::move(http), std::move(credentials),
                                             "/fapi/v1/algoOrder", std::move(params));
}

// The stop moved, as a result the waiting handler can take.
boost::asio::awaitable<Result<StopMove>> stop_moved(VenueHttp http, VenueCredentials credentials,
                                                    std::string symbol, std::string side,
                                                    BinanceProtective old, double sl, double tick) {
  // Only the run's own stop is handed over as resting, so the move concerns that order alone.
  std::vector<BinanceProtective> resting{std::move(old)};
  auto moved =
      co_await binance_move_stop_loss(std::move(http), std::move(credentials), std::move(symbol),
                                      std::move(side), std::move(resting), sl, tick);
  co_return moved;
}

// The take-profit legs placed; the refusals of single legs, as a result.
boost::asio::awaitable<Result<std::vector<std::string>>> targets_placed(
    VenueHttp http, VenueCredentials credentials, std::string symbol, std::string side,
    std::vector<SteppedLeg> legs, double tick, double step, std::uint64_t now_ms) {
  auto refused = co_await binance_place_stepped_legs(std::move(http), std::move(credentials),
                                                     std::move(symbol), std::move(side),
                                                     std::move(legs), tick, step, now_ms);
  co_return refused;
}

}  // namespace

// The price tick and lot step are not known yet; prepare reads them from the venue.
LiveHost::LiveHost(PaperHost& market, LiveVenue venue, std::string symbol, std::string tag,
                   std::function<RiskLimits()> limits)
    : market_(market),
      venue_(std::move(venue)),
      symbol_(std::move(symbol)),
      tag_(std::move(tag)),
      limits_(std::move(limits)) {}

namespace {

// Hands the coroutine's result to the thread blocked in wait. The promise is shared because that
// thread may wake and leave while set_value is still returning here.
template <class T>
boost::asio::awaitable<void> settle(boost::asio::awaitable<Result<T>> work,
                                    std::shared_ptr<std::promise<Result<T>>> done) {
  done->set_value(co_await std::move(work));
}

}  // namespace

// Runs a venue coroutine on the venue's executor and blocks the calling thread until it answers.
// It must not be called from a thread that executor depends on, or the work could never run and
// the wait would not end.
template <class T>
Result<T> LiveHost::wait(boost::asio::awaitable<Result<T>> work) {
  auto done = std::make_shared<std::promise<Result<T>>>();
  auto answer = done->get_future();
  // An exception thrown by the work skips set_value in settle; this handler then settles the
  // promise, so the waiting thread gets a failure instead of waiting on.
  boost::asio::co_spawn(venue_.io, settle(std::move(work), done), [done](std::exception_ptr e) {
    if (e) done->set_value(fail("the venue call failed"));
  });
  return answer.get();
}

// Has to succeed before an entry is placed: place, move_stop and filled all round with the values
// stored here.
Status LiveHost::prepare() {
  auto rules = wait(symbol_rules(venue_.http, venue_.credentials.rest_base, symbol_));
  if (!rules) return fail(rules.error());
  tick_ = rules->first;
  step_ = rules->second;
  // The run later takes any position on the symbol for its own and, at a close, cancels the
  // symbol's conditional orders, so nothing else may be there at the start.
  auto clear = wait(symbol_clear(venue_.http, venue_.credentials, symbol_));
  if (!clear) return fail("could not read the venue: " + clear.error());
  if (!*clear) {
    return fail(fmt::format(
        "{} already has a position or orders at the venue: a LIVE run starts on a clear symbol",
        symbol_));
  }
  return ok_status();
}

Result<double> LiveHost::balance() {
  return wait(binance_balance(venue_.http, venue_.credentials));
}

// The realised loss of the UTC day at the venue.
Result<double> LiveHost::loss_today(std::int64_t now_ms) {
  // Epoch milliseconds count whole UTC days, so the remainder is the time since midnight:
  // 172,805,000 becomes 172,800,000.
  const auto midnight = now_ms - now_ms % kLiveDayMs;
  auto rows = wait(signed_get(venue_.http, venue_.credentials, "/fapi/v1/income",
                              {{"incomeType", "REALIZED_PNL"},
                               {"startTime", std::to_string(midnight)},
                               {"limit", "1000"}}));
  if (!rows) return fail(rows.error());
  double pnl = 0;
  if (rows->is_array()) {
    for (const auto& row : rows->as_array()) pnl += binance_amount(row, "income").value_or(0);
  }
  // Gains offset losses: +30 and −50 make a loss of 20, and a day in profit counts as a loss of 0.
  return std::max(0.0, -pnl);
}

// The account's limits before an entry: the position it would open against the max position, the
// day's loss against the daily loss limit, and a lock of the risk gate still in force.
Status LiveHost::admit(const ManagedEntry& order) {
  // Asked for at each entry instead of being kept from the start, so the limits in force now
  // apply. The checks that need no request come first; the venue is asked for the day's loss last,
  // and only when a loss limit is set.
  const auto limits = limits_();
  const auto now_ms = market_.now_ms();
  if (limits.locked_until_ms > now_ms) {
    return fail("refused: the account's trading is locked by its risk limits");
  }
  const double notional = order.qty * order.entry;
  // A limit of 0 means none is set. A quantity of 0.5 at 60,000 is a notional of 30,000, and a
  // position exactly at the limit is still admitted.
  if (limits.max_position_usd > 0 && notional > limits.max_position_usd) {
    return fail(
        fmt::format("refused: a position of {:.2f} USD is above the account's max position "
                    "of {:.2f} USD",
                    notional, limits.max_position_usd));
  }
  if (limits.daily_loss_limit_usd > 0) {
    auto venue_loss = loss_today(now_ms);
    // A loss that cannot be read refuses the entry, since the limit could not be checked.
    if (!venue_loss) return fail("could not read today's loss at the venue: " + venue_loss.error());
    const double lost = *venue_loss;
    // Reaching the limit exactly is enough to refuse.
    if (lost >= limits.daily_loss_limit_usd) {
      return fail(
          fmt::format("refused: today's loss of {:.2f} USD reached the account's daily "
                      "loss limit of {:.2f} USD",
                      lost, limits.daily_loss_limit_usd));
    }
  }
  return ok_status();
}

// Refuses what can be judged locally before anything is sent, then places the stop, then the
// entry. pending_ is set only once both are accepted.
Result<Value> LiveHost::place(ManagedEntry order) {
  if (const auto& paused = market_.entries_paused()) {
    return fail("new entries are paused: " + *paused);
  }
  // There is one slot for an entry and one for a position, and poll matches them against the
  // symbol's single position, so a second entry could not be told apart.
  if (pending_ || open_) return fail("a position or an entry is already open");
  if (order.kind == EntryKind::Market && !order.plain) {
    return fail("LIVE refuses market managed entries: use a limit entry");
  }
  // Rounding comes before the checks so that they judge the prices and size that will actually be
  // sent.
  order.entry = round_to_tick(order.entry, tick_);
  order.sl = round_to_tick(order.sl, tick_);
  order.qty = format_to_step(order.qty, step_);
  // A size smaller than the step can round to zero. Written as a negated comparison, the test also
  // catches NaN.
  if (!(order.qty > 0) || !(order.entry > 0)) {
    return fail("an entry needs a price and a size of at least the venue's step");
  }
  // Positive only when the stop loses money: a long at 100 with its stop at 98 risks 2, while a
  // stop at 101 gives −1 and is refused.
  const double risk = order.long_side ? order.entry - order.sl : order.sl - order.entry;
  if (!(risk > 0)) return fail("the stop must be on the losing side of the entry");
  if (auto admitted = admit(order); !admitted) return fail(admitted.error());

  // The number is used up even when the venue refuses the order, so a later entry of this host
  // never repeats a client id.
  order.id = ++orders_;
  const std::string side = order.long_side ? "BUY" : "SELL";
  // Order 3 of a run tagged "x" gets the ids "xe3" for the entry and "xs3" for its stop. The time
  // kept here is where closed starts looking for fills.
  Entry entry{order, fmt::format("{}e{}", tag_, order.id), fmt::format("{}s{}", tag_, order.id),
              market_.now_ms()};
  // The stop first: the position can never exist without it.
  auto stop = wait(send_stop(venue_.http, venue_.credentials, symbol_, closing_side(side), order.sl,
                             entry.stop_id));
  // Nothing has been left at the venue at this point, so there is nothing to undo.
  if (!stop) return fail("the stop was refused, no entry was sent: " + stop.error());
  Result<json::value> sent = fail("");
  // A stop entry is a conditional order with a call of its own, which is why cancel_entry and poll
  // also branch on this kind.
  if (order.kind == EntryKind::Stop) {
    sent = wait(binance_place_stop_entry(venue_.http, venue_.credentials, symbol_, side,
                                         entry.entry_id, order.qty, order.entry));
  } else {
    OrderArgs args;
    args.symbol = symbol_;
    args.side = side;
    // MARKET is reached only by plain orders; managed market entries were turned away above.
    args.type = order.kind == EntryKind::Limit ? "LIMIT" : "MARKET";
    args.client_order_id = entry.entry_id;
    args.quantity = order.qty;
    if (order.kind == EntryKind::Limit) args.price = order.entry;
    sent = wait(binance_new_order(venue_.http, venue_.credentials, args));
  }
  if (!sent) {
    (void)wait(binance_cancel_algo_order(venue_.http, venue_.credentials, entry.stop_id));
    // The stop has been withdrawn by now, and that cancel's own result is ignored: the script is
    // told why the entry failed.
    return fail("the entry was refused: " + sent.error());
  }
  // From here poll watches the entry for a fill.
  pending_ = std::move(entry);
  return Value::of(order.id);
}

// Succeeds when nothing is pending, so scripts may cancel at any time.
Status LiveHost::cancel_entry() {
  if (!pending_) return ok_status();
  auto cancelled =
      pending_->order.kind == EntryKind::Stop
          ? wait(binance_cancel_algo_order(venue_.http, venue_.credentials, pending_->entry_id))
          : wait(
                binance_cancel_order(venue_.http, venue_.credentials, symbol_, pending_->entry_id));
  // pending_ and the stop stay as they are on a failure, so the next poll can still find that the
  // entry was filled.
  if (!cancelled) return fail("the entry could not be cancelled: " + cancelled.error());
  // The entry's stop served only the entry; a fill seen at the next look keeps its own.
  (void)wait(binance_cancel_algo_order(venue_.http, venue_.credentials, pending_->stop_id));
  pending_.reset();
  return ok_status();
}

// Replaces the open position's stop and records the new level only after the venue has accepted
// it.
Status LiveHost::move_stop(double sl, std::int64_t now_ms) {
  if (!open_) return fail("no open position to move the stop of");
  sl = round_to_tick(sl, tick_);
  if (!(sl > 0)) return fail("the stop needs a price");
  auto& trade = trades_.back();
  const std::string side = trade.long_side ? "BUY" : "SELL";
  // The last step of sl_path is the price the stop rests at now, since a step is added only after
  // a successful move.
  const BinanceProtective old{open_->stop_id, true, trade.sl_path.back().price, true, 0};
  auto moved = wait(stop_moved(venue_.http, venue_.credentials, symbol_, side, old, sl, tick_));
  if (!moved) return fail(moved.error());
  // Two results are nested here: the call as a whole, checked above, and the placing of the new
  // stop.
  if (!moved->placed) return fail("the stop was not moved: " + moved->placed.error());
  // If the move did not report the old stop as gone, it is cancelled here so that two stops do not
  // rest side by side.
  if (std::find(moved->gone.begin(), moved->gone.end(), old.id) == moved->gone.end()) {
    (void)wait(binance_cancel_algo_order(venue_.http, venue_.credentials, old.id));
  }
  // The next move and the query in closed go by this id, so it must follow the stop that now
  // rests.
  open_->stop_id = text_of(*moved->placed, "clientAlgoId");
  // Only the path grows; trade.sl keeps the original stop, so results in R stay measured against
  // the risk first taken.
  trade.sl_path.push_back({now_ms, sl});
  return ok_status();
}

// Answers a script's built-in by name. Names that trade or read the account go to the venue; the
// others reach the paper host at the end.
Result<Value> LiveHost::call(std::string_view name, const std::vector<Value>& args,
                             const std::optional<std::string>& text) {
  // Three outcomes: an error, an order to place, or an empty optional meaning the name is not an
  // entry call and the search goes on below.
  auto entry = market_.entry_order(name, args);
  if (!entry) return fail(entry.error());
  if (*entry) return place(**entry);
  if (name == "Account") {
    auto b = balance();
    if (!b) return fail(b.error());
    return Value::record({{"balance", Value::of(*b)}, {"margin_used", Value::of(0)}});
  }
  if (name == "RiskQty") {
    // The size that loses the given percentage of the balance at the stop: 1 percent of 10,000
    // with the stop 50 away gives 100 / 50 = 2. The distance is absolute, so longs and shorts work
    // alike.
    const double distance = std::fabs(args.at(0).number - args.at(1).number);
    if (!(distance > 0)) return fail("RiskQty: the stop is at the entry");
    auto b = balance();
    if (!b) return fail(b.error());
    return Value::of(*b * args.at(2).number / 100.0 / distance);
  }
  if (name == "Position") {
    auto p = wait(binance_position(venue_.http, venue_.credentials, symbol_));
    if (!p) return fail(p.error());
    double pnl_r = 0;
    // Size, side and entry come from the venue, but the result in R needs the run's own record, so
    // it stays 0 until poll has seen the fill.
    if (open_ && p->size != 0) {
      const auto& t = trades_.back();
      const double move = t.long_side ? market_.price() - t.entry : t.entry - market_.price();
      // Only the part still open moves with the price: entry 100, stop 98, price 103 and half left
      // give 0.5 × 3 / 2 = 0.75 R.
      pnl_r = t.pnl_r + t.open_share * move / std::fabs(t.entry - t.sl);
    }
    // The sign of the size carries the side: negative is short.
    return Value::record({{"size", Value::of(p->size)},
                          {"side", Value::constant(p->size > 0   ? "LONG"
                                                   : p->size < 0 ? "SHORT"
                                                                 : "NONE")},
                          {"entry", Value::of(p->entry)},
                          {"pnl_r", Value::of(pnl_r)}});
  }
  if (name == "PendingCount") return Value::of(pending_ ? 1 : 0);
  if (name == "OrderCancel") {
    // An id that is not the pending entry's does nothing and is not an error.
    if (pending_ && pending_->order.id == static_cast<int>(args.at(0).number)) {
      if (auto done = cancel_entry(); !done) return fail(done.error());
    }
    return Value{};
  }
  // Withdraws only a pending entry; the stop and targets of an open position stay in place.
  if (name == "CancelAll") {
    if (auto done = cancel_entry(); !done) return fail(done.error());
    return Value{};
  }
  if (name == "ModifySL") {
    if (auto moved = move_stop(args.at(0).number, market_.now_ms()); !moved) {
      return fail(moved.error());
    }
    return Value{};
  }
  if (name == "ClosePosition") {
    if (!open_) return Value{};
    auto closed = wait(binance_close_position_rows(venue_.http, venue_.credentials, symbol_));
    if (!closed) return fail("the close was refused: " + closed.error());
    // The trade is not booked here. poll does that once the venue shows no position, and this flag
    // tells closed whose doing it was.
    closing_ = true;
    return Value{};
  }
  return market_.call(name, args, text);
}

// Turns the pending entry into the open trade and sends its targets. pending_ must be set; poll is
// the caller and has checked it.
void LiveHost::filled(double size, double entry, std::int64_t now_ms, Seen& seen) {
  auto e = std::move(*pending_);
  pending_.reset();
  PaperTrade trade;
  trade.id = static_cast<int>(trades_.size()) + 1;
  trade.order = e.order.id;
  trade.long_side = e.order.long_side;
  // The venue's average price is preferred; the order's price stands in when the venue gives none.
  trade.entry = entry > 0 ? entry : e.order.entry;
  trade.sl = e.order.sl;
  // The size arrives signed for a short, while the trade keeps its side separately.
  trade.qty = std::fabs(size);
  trade.open_ts = now_ms;
  trade.sl_path.push_back({now_ms, e.order.sl});
  // A plain order keeps its targets exactly, even when it has none; a managed order without
  // targets gets the default ladder.
  const auto legs = e.order.plain || !e.order.targets.empty() ? e.order.targets : managed_ladder();
  double total = 0;
  for (const auto& leg : legs) total += leg.weight;
  const double risk = std::fabs(trade.entry - trade.sl);
  std::vector<SteppedLeg> stepped;
  for (std::size_t i = 0; i < legs.size(); ++i) {
    // Weights are relative: 2, 1 and 1 become shares of 0.5, 0.25 and 0.25.
    const double share = total > 0 ? legs[i].weight / total : 0;
    // Targets are measured from the actual fill, in multiples of its distance to the stop: at
    // entry 100 with a stop at 98, r = 2 is 104; a short at 100 with a stop at 102 has it at 96.
    const double price =
        trade.long_side ? trade.entry + legs[i].r * risk : trade.entry - legs[i].r * risk;
    trade.targets.push_back({price, share, std::nullopt});
    // Every leg but the last gets its share rounded to the step; the last is sent without a size,
    // so what rounding drops from the others needs no accounting here.
    stepped.push_back({round_to_tick(price, tick_),
                       i + 1 < legs.size() ? std::optional(format_to_step(trade.qty * share, step_))
                                           : std::nullopt});
  }
  // Has to come before the next line, which moves the trade away.
  seen.fills.push_back({trade.long_side, trade.entry, trade.qty, true, trade.order});
  trades_.push_back(std::move(trade));
  open_ = std::move(e);
  if (stepped.empty()) return;
  const std::string side = trades_.back().long_side ? "BUY" : "SELL";
  // A failure here is only logged: the position is already open and the trade stays recorded, with
  // the stop placed before the entry.
  const auto refused = wait(targets_placed(venue_.http, venue_.credentials, symbol_, side, stepped,
                                           tick_, step_, static_cast<std::uint64_t>(now_ms)));
  if (!refused) {
    seen.logs.push_back("the targets could not be placed: " + refused.error());
  } else {
    for (const auto& r : *refused) seen.logs.push_back("a target was refused: " + r);
  }
}

// Books the end of the open trade: works out the exit from the venue's fills, settles the result
// and reason, then frees the slot for the next entry.
void LiveHost::closed(std::int64_t now_ms, Seen& seen) {
  auto& t = trades_.back();
  // The closing fills of the position, newest first back to its size, as the venue lists them
  // since the entry went out.
  auto fills = wait(signed_get(
      venue_.http, venue_.credentials, "/fapi/v1/userTrades",
      {{"symbol", symbol_}, {"startTime", std::to_string(open_->sent_ms - kClockSlackMs)}}));
  double qty = 0;
  double value = 0;
  if (fills && fills->is_array()) {
    const auto& rows = fills->as_array();
    // Half a step of tolerance absorbs rounding in the sum: for a size of 0.3 and a step of 0.001
    // the walk stops once 0.2995 is reached.
    for (auto it = rows.rbegin(); it != rows.rend() && qty < t.qty - step_ / 2; ++it) {
      const auto& fill = *it;
      // A long is closed by sells and a short by buys, so fills on the entry's own side are passed
      // over.
      if (text_of(fill, "side") != (t.long_side ? "SELL" : "BUY")) continue;
      // Fills that opened a position realise nothing, so this passes over an opening fill of an
      // earlier trade the other way.
      if (binance_amount(fill, "realizedPnl").value_or(0) == 0) continue;
      const double q = binance_amount(fill, "qty").value_or(0);
      qty += q;
      value += q * binance_amount(fill, "price").value_or(0);
      // Rows are only collected here; the caller of poll receives them in Seen.
      if (auto row = close_row(symbol_, fill, std::nullopt, 0)) {
        (*row)["tags"] = "bot";
        seen.journal.push_back(std::move(*row));
      }
    }
  } else {
    seen.logs.push_back(
        "could not read the closing fills: " +
        (fills ? std::string("unexpected userTrades response shape") : fills.error()));
  }
  // The average weighted by size: 0.6 at 104 and 0.4 at 106 give 104.8. Without any matching fill
  // the current market price is used.
  const double exit = qty > 0 ? value / qty : market_.price();
  const double risk = std::fabs(t.entry - t.sl);
  const double move = t.long_side ? exit - t.entry : t.entry - exit;
  t.exit = exit;
  // With entry 100, stop 98 and exit 104.8 a long made 4.8 / 2 = 2.4 R. A zero risk gives 0
  // instead of a division by zero.
  t.pnl_r = risk > 0 ? move / risk : 0;
  t.close_ts = now_ms;
  // Asks for the stop by its latest id, which move_stop may have changed. A query that fails
  // counts as not stopped.
  auto stop = wait(binance_query_algo_order(venue_.http, venue_.credentials, open_->stop_id));
  const bool stopped =
      stop && *stop &&
      (text_of(**stop, "algoStatus") == "TRIGGERED" || text_of(**stop, "algoStatus") == "FINISHED");
  // The script's own close is tested first, so it keeps its reason even if the stop shows as
  // triggered too.
  t.close_reason = closing_ ? "closed by the script" : stopped ? "stop" : "targets";
  if (!closing_ && !stopped) {
    for (auto& target : t.targets) target.hit_ts = now_ms;
  }
  // Uses the share poll last saw open, so it must run before open_share is cleared: a size of 2
  // with half left is reported as 1.
  seen.fills.push_back({!t.long_side, exit, t.qty * t.open_share, false, t.order});
  t.open_share = 0;
  // Done after the stop query above, which still needed the id held in open_.
  open_.reset();
  // Cleared so that the next trade does not inherit this one's reason.
  closing_ = false;
  // What served only the position goes with it: its targets, and its stop if it still rests.
  (void)wait(binance_cancel_all_algo_orders(venue_.http, venue_.credentials, symbol_));
}

// One look at the venue: moves the entry or trade along and returns the fills, log lines and
// journal rows it produced. With nothing pending or open it sends no request.
LiveHost::Seen LiveHost::poll(std::int64_t now_ms) {
  Seen seen;
  if (!pending_ && !open_) return seen;
  auto position = wait(binance_position(venue_.http, venue_.credentials, symbol_));
  // An unreadable position changes no state; the next look starts from the same point.
  if (!position) {
    seen.logs.push_back("could not read the position: " + position.error());
    return seen;
  }
  if (pending_) {
    if (position->size != 0) {
      filled(position->size, position->entry, now_ms, seen);
    } else {
      // Flat: the entry rests, filled and closed between two looks, or the venue ended it. A stop
      // entry is a conditional order, read by its client algo id.
      const bool conditional = pending_->order.kind == EntryKind::Stop;
      auto order =
          conditional
              ? wait(binance_query_algo_order(venue_.http, venue_.credentials, pending_->entry_id))
              : wait(binance_query_order(venue_.http, venue_.credentials, symbol_,
                                         pending_->entry_id));
      // A failed query or an order not found leaves the status empty, which matches no case below,
      // so the entry stays pending.
      const auto status =
          order && *order ? text_of(**order, conditional ? "algoStatus" : "status") : std::string();
      // The position came and went between two looks. filled opens the trade from the order's own
      // figures, and since the position read above is flat, closed books its end in this same
      // call.
      if (status == "FILLED") {
        const auto qty = binance_amount(**order, "executedQty").value_or(pending_->order.qty);
        const auto avg = binance_amount(**order, "avgPrice").value_or(0);
        filled(qty, avg, now_ms, seen);
      } else if (status == "CANCELED" || status == "EXPIRED" || status == "REJECTED") {
        // Its stop was waiting only for this entry, so it is withdrawn as well.
        seen.logs.push_back("the venue ended the entry: " + status);
        (void)wait(binance_cancel_algo_order(venue_.http, venue_.credentials, pending_->stop_id));
        pending_.reset();
      }
    }
  }
  // Works from the position read at the top, including for a trade that filled has just opened.
  if (open_ && position->size == 0) {
    closed(now_ms, seen);
  } else if (open_) {
    auto& t = trades_.back();
    // As targets fill, the rest shrinks: 0.5 left of 2 is a share of 0.25. Position and closed
    // read this value; the cap keeps it at 1 if the venue holds more than the recorded size.
    t.open_share = std::min(1.0, std::fabs(position->size) / t.qty);
  }
  return seen;
}

// Flattens the symbol without a LiveHost. It awaits its calls instead of blocking in wait, so it
// can run on the venue's own executor.
boost::asio::awaitable<Status> live_stop_all(LiveVenue venue, std::string symbol) {
  auto flat = co_await binance_market_flatten(venue.http, venue.credentials, symbol);
  // The venue read back: what the trader is told is what it holds.
  auto clear = co_await symbol_clear(venue.http, venue.credentials, symbol);
  // A clear symbol is success even when the flatten call reported an error, because the read-back
  // decides.
  if (clear && *clear) co_return ok_status();
  // If something may be left, the flatten's own error is reported ahead of a failed read-back.
  if (!flat) co_return fail("stop-all failed: " + flat.error());
  if (!clear)
    co_return fail("stop-all sent, but the venue could not be read back: " + clear.error());
  co_return fail(
      fmt::format("stop-all sent, but {} still has a position or orders at the venue", symbol));
}

}  // namespace ht::service
