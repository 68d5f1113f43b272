/*
 * Sends spot orders to Binance and puts stop and take-profit sells under the coins a BUY brings
 * in. An entry passes its checks, stores its exit plan and is sent; a full fill gets its exits at
 * once, while any other accepted order goes to a detached task that polls until it is final. The
 * stored plan ties these paths together: written before the order leaves, confirmed once the venue
 * is known to have it, released while the outcome is unclear and dropped when settled. The resume
 * claims stored plans and feeds them to the same polling task.
 */
#include "trade/spot_entry.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <mutex>

#include "app/app_handle.h"
#include "exchange/binance/rest.h"
#include "exchange/binance_spot/orders.h"
#include "exchange/json_fields.h"
#include "exchange/wire_number.h"
#include "net/await.h"
#include "net/coroutine_warnings.h"
#include "trade/attempt_clock.h"
#include "trade/spot_exit_plans.h"
#include "trade/spot_exits.h"
#include "trade/trade_state.h"
#include "wire/emit.h"

namespace ht {
namespace {

namespace bj = boost::json;

// A permission answer is reused for ten minutes, so a change made on Binance can take that long to
// be noticed here.
constexpr std::int64_t kPermissionTtlMs = 600'000;
constexpr std::int64_t kFollowUpMs = 604'800'000;  // seven days
constexpr std::chrono::milliseconds kFollowUpPoll{3'000};

constexpr std::string_view kNotAllowed =
    "this Binance API key is not allowed to trade spot \xE2\x80\x94 enable \"Spot & Margin "
    "Trading\" for it on Binance";

// Holds the answer for one API key at a time; a lookup for another key misses and its answer
// replaces this one. The mutex guards all the other fields, and `filled` tells an empty cache from
// a stored refusal.
struct PermissionCache {
  std::mutex mutex;
  std::string api_key;
  bool allowed = false;
  std::int64_t at_ms = 0;
  bool filled = false;
};

// A function-local static is built on first use, and C++ makes that safe when several threads
// arrive together.
PermissionCache& permission_cache() {
  static PermissionCache cache;
  return cache;
}

void diagnostic(const std::string& line) { std::fputs(line.c_str(), stderr); }

// A decimal string as Binance sends it; 0 when it is not a string or does not read.
double decimal_text(const bj::value* v) {
  if (v == nullptr || !v->is_string()) return 0;
  const auto& s = v->get_string();
  double out = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // The whole text has to be a number: "1.5" reads as 1.5, but "1.5x" stops before the end and
  // gives 0.
  return ec == std::errc() && end == s.data() + s.size() ? out : 0;
}

// Ignores case, so "BUY" and "buy" both match. Whatever does not match is handled as a sell by
// place_spot_entry. The casts are needed because std::tolower is undefined for a negative char.
bool is_buy(std::string_view side) {
  return side.size() == 3 && std::tolower(static_cast<unsigned char>(side[0])) == 'b' &&
         std::tolower(static_cast<unsigned char>(side[1])) == 'u' &&
         std::tolower(static_cast<unsigned char>(side[2])) == 'y';
}

// One sell-side bracket of the exits.
boost::asio::awaitable<Status> place_one(const VenueHttp& http, const VenueCredentials& credentials,
                                         const InstrumentSpec& spec, const std::string& symbol,
                                         std::string id, std::optional<double> stop,
                                         std::optional<double> take_profit, double quantity) {
  SpotBracketRequest bracket{credentials, symbol,      std::move(id),  quantity,
                             stop,        take_profit, spec.price_tick};
  auto placed = co_await binance_spot_place_bracket(http, std::move(bracket));
  if (!placed) co_return fail(placed.error());
  co_return ok_status();
}

// What the follow-up task owns: copies of everything, so that it takes no lock but the plan's.
struct FollowUp {
  VenueHttp http;
  VenueCredentials credentials;
  InstrumentSpec spec;
  std::string symbol;
  std::string id;
  std::optional<double> stop;
  std::vector<TpLegInput> legs;
};

// A status not listed here, such as NEW or PARTIALLY_FILLED, means the quantity may still change,
// so the follow-up goes on polling.
bool final_status(std::string_view status) {
  return status == "FILLED" || status == "EXPIRED" || status == "CANCELED" ||
         status == "REJECTED" || status == "EXPIRED_IN_MATCH";
}

// A resting sell under the entry's id: its bracket "{id}", a leg "{id}-{j}" or the rest "{id}-r",
// each alone or as the "-tp"/"-sl" orders of its pair.
bool exits_rest(const SpotExits& exits, const std::string& id) {
  // The dash keeps ids apart when one is the start of another: "a-1" matches "a-1-tp" but not
  // "a-12".
  return std::ranges::any_of(exits.sell_ids, [&](const std::string& sell) {
    return sell == id || sell.starts_with(id + "-");
  });
}

// Whether the order found under an entry's client id is the one the attempt at `attempt_ms` (our
// wall time) sent. Identical orders within one two-second bucket share their id, so the order
// found may be an earlier one: it counts only when live or filled (or ended after buying some,
// which holds coins all the same) and created no earlier than the attempt on the venue's clock.
boost::asio::awaitable<bool> sent_by_attempt(const VenueHttp& http,
                                             const VenueCredentials& credentials,
                                             const bj::value& order, std::uint64_t attempt_ms) {
  // The executed quantity covers an order that was cancelled or expired after a partial fill,
  // whose status alone would rule it out.
  const bool holds = binance_order_live_or_filled(json_text(json_member(order, "status"))) ||
                     decimal_text(json_member(order, "executedQty")) > 0;
  if (!holds) co_return false;
  // The offset moves our send time onto the venue's clock, where the order's creation time was
  // taken: 1'000'000 sent with an offset of -250 is compared as 999'750.
  const std::int64_t offset =
      co_await least_binance_clock_offset(http, credentials.rest_base, "/api/v3/order");
  const std::int64_t created = json_i64(json_member(order, "time"));
  // A creation time that is missing or 0 is passed on as absent, not as a date in 1970 that would
  // look older than the attempt.
  co_return found_order_is_this_attempt(
      true, created > 0 ? std::optional<std::int64_t>(created) : std::nullopt,
      static_cast<std::int64_t>(attempt_ms) + offset);
}

// Follows a BUY whose exits are not placed yet, every 3 s for up to seven days (the first look at
// once when `look_first`), and arms the exits for what filled once the order is final (a cancel
// after a partial fill included) and none rest under its id yet. Its plan goes once settled and
// stays stored when the terminal stops first, for the next start to resume.
boost::asio::awaitable<void> spot_entry_follow_up(AppHandle& app, std::shared_ptr<TradeState> kept,
                                                  FollowUp f, bool look_first) {
  // The coroutine frame owns `kept`, so the trade state outlives the days this task may run,
  // whoever else lets go of it.
  TradeState& trade = *kept;
  // The clock is only watched for its moves here, never changed.
  Clock& clock = const_cast<Clock&>(*f.http.clock);
  // The seven days count from the start of this task, not from the entry, so a resumed plan gets
  // the full span again.
  const std::int64_t deadline = clock.wall_ms() + kFollowUpMs;
  double executed = 0;
  for (bool first = true;; first = false) {
    if (clock.wall_ms() >= deadline) {
      drop_spot_plan(trade, f.id);
      co_return;
    }
    bool slept = true;
    if (!(first && look_first)) slept = co_await net::sleep_for(clock, kFollowUpPoll);
    // Releasing keeps the plan in store for a later resume; dropping it here would lose the exits
    // of an order that may still fill.
    if (!slept) {
      release_spot_plan(trade, f.id);
      co_return;
    }
    auto got = co_await binance_spot_query_order(f.http, f.credentials, f.symbol, f.id);
    // A failed query says nothing about the order, so the plan stays and the next round asks again
    // after the usual wait.
    if (!got) continue;
    if (!*got) {  // the venue does not know the entry: nothing was bought
      drop_spot_plan(trade, f.id);
      co_return;
    }
    if (!final_status(json_text(json_member(**got, "status")))) continue;
    executed = decimal_text(json_member(**got, "executedQty"));
    // Final with nothing executed leaves no coins to protect, so the plan is settled without
    // exits.
    if (!(executed > 0)) {
      drop_spot_plan(trade, f.id);
      co_return;
    }
    // A run that placed the exits may have ended before it could drop the plan.
    auto open = co_await spot_open_orders(f.http, f.credentials, f.symbol);
    // Without this list it is unknown whether the exits rest already, and placing them blindly
    // could double them; the next round starts over from the order query.
    if (!open) continue;
    if (exits_rest(*open, f.id)) {
      drop_spot_plan(trade, f.id);
      co_return;
    }
    break;
  }
  auto balance = co_await binance_spot_account(f.http, f.credentials, spot_base_asset(f.symbol));
  const double free = balance ? balance->free : executed;
  // The executed quantity can be more than what is free, for instance when the fee was taken in
  // the bought coin: with 1 executed and 0.999 free, 0.999 goes into the step rounding. When the
  // balance cannot be read, the executed quantity stands in for it.
  const double q = format_to_step(std::min(executed, free), f.spec.qty_step);
  if (q > 0) {
    auto armed =
        co_await arm_spot_bracket(f.http, f.credentials, f.spec, f.symbol, f.id, f.stop, f.legs, q);
    if (!armed) {
      diagnostic(
          fmt::format("[spot] {}: exits for {} failed: {}\n", f.symbol, f.id, armed.error()));
      wire::emit_all(
          app, "criticalAlert",
          fmt::format("{}: the exits of {} could not be placed ({}) \xE2\x80\x94 {} {} is "
                      "UNPROTECTED, protect or sell it manually",
                      f.symbol, f.id, armed.error(), wire_number(q), spot_base_asset(f.symbol)));
    }
  }
  // Reached after a failed placement as well: the alert has handed the coins to the trader, and a
  // later resume does not try again.
  drop_spot_plan(trade, f.id);
}

// The trade state has to be owned by a shared_ptr already, because shared_from_this throws
// otherwise. The strand keeps the steps of this one task from running at the same time on a pool
// with several threads.
void spawn_follow_up(AppHandle& app, TradeState& trade, const boost::asio::any_io_executor& on,
                     FollowUp f, bool look_first) {
  // Detached on a strand of its own: nobody waits for it or cancels it.
  boost::asio::co_spawn(
      boost::asio::make_strand(on),
      spot_entry_follow_up(app, trade.shared_from_this(), std::move(f), look_first),
      boost::asio::detached);
}

}  // namespace

// Returns a copy of the keys, so that the caller can keep them across awaits. The stored REST base
// only tells testnet from live; the address used for spot comes from the origins.
Result<VenueCredentials> binance_spot_credentials(const TradeState& trade) {
  auto keys = trade.binance_keys.copy();
  if (!keys) return fail("Binance API keys are not set");
  VenueCredentials c;
  c.api_key = keys->api_key;
  c.api_secret = keys->api_secret;
  c.demo = keys->rest_base.find("testnet") != std::string::npos;
  c.rest_base = c.demo ? trade.origins.binance_spot_testnet : trade.origins.binance_spot;
  return c;
}

// Answers from the cache when it holds a fresh entry for this key and asks Binance otherwise.
// Testnet keys count as allowed without a request. A failed request returns its error and leaves
// the cache alone, so the next call asks again instead of remembering a refusal.
boost::asio::awaitable<Result<bool>> spot_trading_allowed_for(VenueHttp http,
                                                              VenueCredentials credentials) {
  auto& cache = permission_cache();
  const std::int64_t now = http.clock->wall_ms();
  {
    // The lock ends with this block, before the request is awaited: a std::mutex held over a
    // suspension could stall other callers or be unlocked on another thread. Two callers that miss
    // together both ask, and the later answer stays.
    std::lock_guard lock(cache.mutex);
    if (cache.filled && cache.api_key == credentials.api_key &&
        now - cache.at_ms < kPermissionTtlMs) {
      co_return cache.allowed;
    }
  }
  bool allowed = true;
  if (credentials.rest_base.find("testnet") == std::string::npos) {
    BinanceParams none;
    auto reply = co_await binance_signed_request(
        http, credentials, "GET", "/sapi/v1/account/apiRestrictions", std::move(none));
    if (!reply) co_return fail(reply.error());
    const auto* flag = json_member(*reply, "enableSpotAndMarginTrading");
    // Only an explicit true allows trading; a missing flag or one of another type counts as a
    // refusal.
    allowed = flag != nullptr && flag->is_bool() && flag->get_bool();
  }
  std::lock_guard lock(cache.mutex);
  cache.api_key = credentials.api_key;
  cache.allowed = allowed;
  cache.at_ms = now;
  cache.filled = true;
  co_return allowed;
}

// Turns a refusal into an error as well, so callers have one failure path for "could not ask" and
// "not allowed" while the text still tells them apart.
boost::asio::awaitable<Status> ensure_spot_trading_allowed(VenueHttp http,
                                                           VenueCredentials credentials) {
  auto allowed = co_await spot_trading_allowed_for(std::move(http), std::move(credentials));
  if (!allowed) co_return fail(allowed.error());
  if (!*allowed) co_return fail(std::string(kNotAllowed));
  co_return ok_status();
}

boost::asio::awaitable<Result<InstrumentSpec>> spot_instrument_spec(VenueHttp http,
                                                                    SpecOrigins origins,
                                                                    VenueCredentials credentials,
                                                                    std::string symbol) {
  co_return co_await fetch_instrument_spec(std::move(http), std::move(origins), "binance-spot",
                                           std::move(symbol), credentials.demo);
}

// Gathers what a spot operation needs and stops at the first failure. Keys and HTTP set-up need no
// await and come first, so missing keys are reported before the permission and instrument lookups
// start.
boost::asio::awaitable<Result<SpotSession>> open_spot_session(TradeState& trade,
                                                              std::string symbol) {
  auto credentials = binance_spot_credentials(trade);
  if (!credentials) co_return fail(credentials.error());
  auto http = trade_venue_http(trade);
  if (!http) co_return fail(http.error());
  auto allowed = co_await ensure_spot_trading_allowed(*http, *credentials);
  if (!allowed) co_return fail(allowed.error());
  auto spec = co_await spot_instrument_spec(*http, trade.origins, *credentials, std::move(symbol));
  if (!spec) co_return fail(spec.error());
  SpotSession session{std::move(*credentials), std::move(*http), std::move(*spec)};
  co_return session;
}

std::string spot_base_asset(std::string_view symbol) {
  // "BTCUSDT" gives "BTC". The length test keeps a bare "USDT" from becoming an empty name, and a
  // symbol with another ending comes back whole.
  if (symbol.size() > 4 && symbol.ends_with("USDT")) {
    return std::string(symbol.substr(0, symbol.size() - 4));
  }
  return std::string(symbol);
}

// Adds up the fills of an order reply. Fills of 1 at 100 and 3 at 104 give 4 coins for 412, an
// average of 103; with a commission of 0.004 in the base coin the net quantity is 3.996. A
// commission in another asset does not reduce the coins held and is left out.
SpotFills spot_fills_summary(const bj::value& reply, std::string_view symbol) {
  const std::string base = spot_base_asset(symbol);
  double filled = 0;
  double cost = 0;
  double commission = 0;
  const auto* fills = json_member(reply, "fills");
  if (fills != nullptr && fills->is_array()) {
    for (const auto& fill : fills->get_array()) {
      const double qty = decimal_text(json_member(fill, "qty"));
      filled += qty;
      cost += decimal_text(json_member(fill, "price")) * qty;
      const auto* asset = json_member(fill, "commissionAsset");
      if (asset != nullptr && asset->is_string() && asset->get_string() == base) {
        commission += decimal_text(json_member(fill, "commission"));
      }
    }
  }
  // A reply without fills gives 0 for both values, and the test on `filled` avoids a division by
  // zero.
  return {std::max(0.0, filled - commission), filled > 0 ? cost / filled : 0};
}

// Places the exits in one of two ways. Legs with a quantity each get a bracket of their own with
// the shared stop, and what they leave over gets a stop alone. When no leg has a quantity, the
// first leg's price and the stop cover everything in one bracket under the plain id. The id forms
// must stay in step with exits_rest, which recognises exits by them.
boost::asio::awaitable<Status> arm_spot_bracket(VenueHttp http, VenueCredentials credentials,
                                                InstrumentSpec spec, std::string symbol,
                                                std::string id, std::optional<double> stop,
                                                std::vector<TpLegInput> legs, double quantity) {
  if (stop) stop = format_to_step(*stop, spec.price_tick);
  std::vector<TpLegInput> sized;
  for (const auto& leg : legs) {
    // Once one leg is sized, legs without a quantity fall away; they matter only when no leg is
    // sized.
    if (leg.qty > 0) sized.push_back(leg);
  }
  if (!sized.empty()) {
    double remaining = quantity;
    for (std::size_t j = 0; j < sized.size(); ++j) {
      // A leg takes no more than is left: with 10 coins and legs of 4 and 8, the second one gets 6
      // before rounding to the step.
      const double part = format_to_step(std::min(sized[j].qty, remaining), spec.qty_step);
      if (!(part > 0)) continue;  // its index stays taken, so later ids keep their position
      const double take_profit = format_to_step(sized[j].price, spec.price_tick);
      auto placed = co_await place_one(http, credentials, spec, symbol, fmt::format("{}-{}", id, j),
                                       stop, take_profit, part);
      if (!placed) co_return placed;
      remaining -= part;
    }
    const double rest = format_to_step(remaining, spec.qty_step);
    // With 10 coins, legs of 2 and 3 and a step of 1, the remaining 5 get a stop-only order.
    // Without a stop there is no price to sell them at, so they stay free.
    if (rest > 0 && stop) {
      co_return co_await place_one(http, credentials, spec, symbol, id + "-r", stop, std::nullopt,
                                   rest);
    }
    co_return ok_status();
  }
  std::optional<double> take_profit;
  if (!legs.empty()) take_profit = format_to_step(legs.front().price, spec.price_tick);
  const double part = format_to_step(quantity, spec.qty_step);
  // An edit that drops the take-profit of a holding without a stop arrives here with neither
  // price: there is nothing to place, and that counts as success.
  if (!(part > 0) || (!stop && !take_profit)) co_return ok_status();
  co_return co_await place_one(http, credentials, spec, symbol, id, stop, take_profit, part);
}

// Sends one entry and sees to its exits. One client id names the order, its stored plan and its
// exits, which lets a retry, the follow-up and the resume find them again. From the write-ahead
// on, each way out of a protected BUY has to release, drop or hand over the plan.
boost::asio::awaitable<Result<PlaceOrderResult>> place_spot_entry(AppHandle& app, TradeState& trade,
                                                                  EntryRequest r,
                                                                  std::vector<TpLegInput> legs) {
  auto credentials = binance_spot_credentials(trade);
  if (!credentials) co_return fail(credentials.error());
  auto http = trade_venue_http(trade);
  if (!http) co_return fail(http.error());
  auto allowed = co_await ensure_spot_trading_allowed(*http, *credentials);
  if (!allowed) co_return fail(allowed.error());
  const bool buy = is_buy(r.side);
  if (!buy && (r.sl || !legs.empty())) {
    co_return fail(
        "spot has no shorts: SL/TP protect a BUY \xE2\x80\x94 a SELL just sells coins you hold");
  }
  auto spec = co_await spot_instrument_spec(*http, trade.origins, *credentials, r.symbol);
  if (!spec) co_return fail(spec.error());
  const double q = format_to_step(r.qty, spec->qty_step);
  // The negated comparison also catches NaN. The text names the larger of minimum and step,
  // because with a minimum of 0 the step is the smallest quantity that can be sent.
  if (!(q > 0) || q < spec->min_qty) {
    co_return fail(fmt::format("quantity is below the minimum lot ({}) on Binance spot",
                               wire_number(std::max(spec->min_qty, spec->qty_step))));
  }
  std::optional<double> price;
  if (r.price) price = format_to_step(*r.price, spec->price_tick);
  // One reading serves the client id, the stored plan and the later test of whether a found order
  // belongs to this attempt, so the three agree.
  const std::uint64_t now = now_ms(*trade.clock);
  // Built from the rounded price and quantity that are really sent, and known before sending, so
  // the order can be looked up even when its reply is lost.
  const std::string id = client_order_id(r.symbol, r.side, r.order_type, price, r.sl, q, now);
  // The exits are stored before the BUY leaves: a crash before they rest leaves the plan for the
  // next start instead of bought coins nobody protects.
  const bool protects = buy && (r.sl || !legs.empty());
  // The same id may already have a plan, from an identical order moments ago. That plan is kept
  // here and given to drop_spot_plan if this attempt turns out not to have reached the venue.
  std::optional<ReplacedSpotPlan> replaced;
  if (protects) replaced = write_ahead_spot_plan(trade, id, {r.symbol, r.sl, legs}, now);
  SpotOrderRequest entry{*credentials, r.symbol, r.side, r.order_type, q, price, id};
  auto sent = co_await binance_spot_new_order(*http, std::move(entry));
  if (!sent) {
    // A time-out, a reset or a 5xx may come after the exchange took the order.
    auto found = co_await binance_spot_query_order(*http, *credentials, r.symbol, id);
    if (!found) {
      // Whether the venue took it is unknown: the next resume looks it up.
      if (protects) release_spot_plan(trade, id);
      co_return fail(sent.error());
    }
    bool ours = false;
    if (*found) ours = co_await sent_by_attempt(*http, *credentials, **found, now);
    // Covers both an id the venue does not know and an earlier order with the same id; in either
    // case this attempt bought nothing and the first error is reported.
    if (!ours) {
      if (protects) drop_spot_plan(trade, id, std::move(replaced));
      co_return fail(sent.error());
    }
    // The order that was found takes the place of the lost reply, and the steps below treat both
    // alike.
    sent = std::move(**found);
  }

  const std::string status = json_text(json_member(*sent, "status"));
  auto fills = spot_fills_summary(*sent, r.symbol);
  PlaceOrderResult result{id, std::string(sl_status::none), fills.avg_price, std::nullopt,
                          std::nullopt};
  if (!protects) co_return result;

  // The order was accepted but is not filled yet. Confirming the plan spares a later resume the
  // test of whose order it is. The follow-up waits one interval before its first look, since the
  // reply has just given the status.
  if (status != "FILLED") {
    confirm_spot_plan(trade, id);
    FollowUp follow{*http, *credentials, *spec, r.symbol, id, r.sl, std::move(legs)};
    spawn_follow_up(app, trade, co_await boost::asio::this_coro::executor, std::move(follow),
                    false);
    result.sl_status = sl_status::pending_fill;
    co_return result;
  }
  // The net quantity already leaves out a fee taken in the bought coin, so the exits do not ask
  // for more than the fills brought in.
  double held = fills.net_qty;
  const auto* fill_list = json_member(*sent, "fills");
  if (fill_list == nullptr || !fill_list->is_array() || fill_list->get_array().empty()) {
    // A FILLED reply that lists no fills: the executed quantity, never more than is free.
    held = decimal_text(json_member(*sent, "executedQty"));
    auto balance = co_await binance_spot_account(*http, *credentials, spot_base_asset(r.symbol));
    if (balance) held = std::min(held, balance->free);
  }
  auto armed =
      co_await arm_spot_bracket(*http, *credentials, *spec, r.symbol, id, r.sl, legs, held);
  // Placed or sold back (or alerted): the plan is settled either way.
  drop_spot_plan(trade, id);
  if (armed) {
    result.sl_status = sl_status::placed;
    co_return result;
  }
  // Without a stop the entry is undone: the bought quantity goes back at market under an id
  // derived from the entry's.
  const double back = format_to_step(held, spec->qty_step);
  SpotOrderRequest undo{*credentials, r.symbol, "SELL", "MARKET", back, std::nullopt, id + "-undo"};
  auto sold = co_await binance_spot_new_order(*http, std::move(undo));
  // Even a successful sell-back returns a failure, because no holding is left that a normal result
  // could describe.
  if (sold) {
    wire::emit_all(
        app, "criticalAlert",
        fmt::format("{}: the stop of {} could not be placed ({}) \xE2\x80\x94 the {} {} "
                    "bought were sold back at market",
                    r.symbol, id, armed.error(), wire_number(back), spot_base_asset(r.symbol)));
    co_return fail(fmt::format(
        "the stop could not be placed ({}) \xE2\x80\x94 the coins were sold back", armed.error()));
  }
  // The alert and the returned error share this text, so the windows and the caller name the same
  // quantity and both causes.
  const std::string unprotected = fmt::format(
      "{}: the stop could not be placed ({}) AND the sell-back failed ({}) \xE2\x80\x94 "
      "{} {} is UNPROTECTED, sell it or protect it manually",
      r.symbol, armed.error(), sold.error(), wire_number(back), spot_base_asset(r.symbol));
  wire::emit_all(app, "criticalAlert", unprotected);
  co_return fail("CRITICAL: " + unprotected);
}

// Takes up the plans an earlier run left behind. Each claimed plan must end up released, dropped
// or handed to a follow-up, and one that fails does not stop the others.
boost::asio::awaitable<void> resume_spot_exit_plans(AppHandle& app, TradeState& trade) {
  const auto kept = trade.shared_from_this();  // a spawned resume outlives its caller
  auto claimed = claim_spot_plans(trade);
  if (claimed.empty()) co_return;
  auto credentials = binance_spot_credentials(trade);
  auto http = trade_venue_http(trade);
  // Without keys or HTTP nothing can be looked up, so all claims are given back and the plans stay
  // for another resume.
  if (!credentials || !http) {
    for (const auto& [id, plan] : claimed) release_spot_plan(trade, id);
    co_return;
  }
  const auto executor = co_await boost::asio::this_coro::executor;
  for (auto& [id, plan] : claimed) {
    // The earlier run ended before it knew whether the venue took the order. The lookup settles
    // that with the stored send time; a failed lookup proves nothing, so the plan is released and
    // not dropped.
    if (plan.unconfirmed) {
      auto found = co_await binance_spot_query_order(*http, *credentials, plan.symbol, id);
      if (!found) {
        release_spot_plan(trade, id);
        continue;
      }
      bool ours = false;
      if (*found) ours = co_await sent_by_attempt(*http, *credentials, **found, plan.sent_ms);
      if (!ours) {
        drop_spot_plan(trade, id);
        continue;
      }
      confirm_spot_plan(trade, id);
    }
    // The plan carries no instrument rules, so tick and step sizes are fetched before the exits
    // can be rounded.
    auto spec = co_await spot_instrument_spec(*http, trade.origins, *credentials, plan.symbol);
    if (!spec) {
      release_spot_plan(trade, id);
      continue;
    }
    FollowUp follow{*http, *credentials,  std::move(*spec),       plan.symbol,
                    id,    plan.sl_price, std::move(plan.tp_legs)};
    // The order may have been final for a long time, so the first look comes without a wait. The
    // follow-up also checks for exits that already rest, which keeps a resumed plan from placing
    // them twice.
    spawn_follow_up(app, trade, executor, std::move(follow), true);
  }
}

}  // namespace ht
