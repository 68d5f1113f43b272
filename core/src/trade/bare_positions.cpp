/*
 * Decides whether a polled position lacks a stop and raises one alert for it. A check first clears
 * the alert memory of a flat or flipped position, then looks for protection being placed, then
 * asks the venue, and alerts only when two looks find nothing. The memory is the set
 * `bare_alerted` in the trade state, keyed "venue:symbol:side"; the functions that note a stop
 * erase the same keys, so a position that loses its stop later can alert again.
 */
#include "trade/bare_positions.h"

#include <fmt/format.h>

#include <boost/json/value.hpp>
#include <cmath>
#include <cstdio>
#include <set>

#include "exchange/bitget/rest.h"
#include "exchange/bybit/rest.h"
#include "exchange/json_fields.h"
#include "exchange/venue_symbols.h"
#include "exchange/wire_number.h"
#include "net/coroutine_warnings.h"
#include "trade/protective_edit.h"
#include "trade/spot_entry.h"
#include "trade/spot_exits.h"
#include "trade/trade_state.h"
#include "trade/venue_keys.h"
#include "wire/emit.h"

namespace ht {
namespace {

namespace bj = boost::json;

// A decimal text member above zero.
bool positive_text(const bj::value& row, std::string_view key) {
  // A member sent as a JSON number is refused like a missing one; only text that parses above zero
  // counts.
  const auto* v = json_member(row, key);
  if (v == nullptr || !v->is_string()) return false;
  const auto price = parse_decimal_text(v->get_string());
  return price && *price > 0;
}

// The array `key` of the object `parent` inside the reply, or none.
const bj::array* rows_of(const bj::value& reply, std::string_view parent, std::string_view key) {
  // The pointer leads into `reply`, so it holds only as long as the caller keeps the reply alive.
  const auto* outer = json_member(reply, parent);
  const auto* list = outer != nullptr ? json_member(*outer, key) : nullptr;
  return list != nullptr && list->is_array() ? &list->get_array() : nullptr;
}

// Bybit keeps a position's whole stop on the position itself ("stopLoss" above 0).
boost::asio::awaitable<Result<bool>> bybit_stop_rests(TradeState& trade, VenueHttp http,
                                                      std::string symbol) {
  auto credentials = bybit_credentials(trade);
  if (!credentials) co_return fail(credentials.error());
  auto reply = co_await bybit_get(std::move(http), std::move(*credentials), "/v5/position/list",
                                  fmt::format("category=linear&symbol={}", symbol));
  if (!reply) co_return fail(reply.error());
  const auto* rows = rows_of(*reply, "result", "list");
  // A reply without the list is an error and not "no stop", so an odd answer can't raise a false
  // alert.
  if (rows == nullptr) co_return fail("unexpected position response shape");
  for (const auto& row : *rows) {
    // Both must hold in the same row: a row with no size doesn't count, whatever stop it shows.
    if (positive_text(row, "size") && positive_text(row, "stopLoss")) co_return true;
  }
  co_return false;
}

// Bitget lists a position's stops among its take-profit and stop-loss plans: the whole
// position's ("pos_loss"), a partial one ("loss_plan") or a trailing one ("moving_plan").
boost::asio::awaitable<Result<bool>> bitget_stop_rests(TradeState& trade, VenueHttp http,
                                                       std::string symbol) {
  auto credentials = bitget_credentials(trade);
  if (!credentials) co_return fail(credentials.error());
  // Read before the credentials are moved into the request, as both the symbol and the product
  // type depend on it.
  const bool demo = credentials->demo;
  auto reply = co_await bitget_request(
      std::move(http), std::move(*credentials), "GET", "/api/v2/mix/order/orders-plan-pending",
      fmt::format("symbol={}&productType={}&planType=profit_loss", bitget_symbol(symbol, demo),
                  bitget_product_type(demo)),
      "");
  if (!reply) co_return fail(reply.error());
  const auto* rows = rows_of(*reply, "data", "entrustedList");
  if (rows == nullptr) co_return false;  // Bitget answers null when no plan rests
  for (const auto& row : *rows) {
    const std::string plan = json_text(json_member(row, "planType"));
    if (plan == "pos_loss" || plan == "loss_plan" || plan == "moving_plan") co_return true;
  }
  co_return false;
}

// Answers whether a stop rests at the venue, or an error when that can't be told. Each name other
// than the three tested here is handled as Binance spot.
boost::asio::awaitable<Result<bool>> stop_rests(TradeState& trade, VenueHttp http,
                                                std::string venue, std::string symbol) {
  if (venue == "bybit") co_return co_await bybit_stop_rests(trade, std::move(http), symbol);
  if (venue == "bitget") co_return co_await bitget_stop_rests(trade, std::move(http), symbol);
  if (venue == "okx") {
    auto credentials = okx_credentials(trade);
    if (!credentials) co_return fail(credentials.error());
    auto trigger = co_await okx_resting_trigger(std::move(http), std::move(*credentials),
                                                std::move(symbol), "slTriggerPx");
    if (!trigger) co_return fail(trigger.error());
    co_return trigger->has_value();
  }
  auto credentials = binance_spot_credentials(trade);
  if (!credentials) co_return fail(credentials.error());
  auto exits = co_await spot_open_orders(std::move(http), std::move(*credentials), symbol);
  if (!exits) co_return fail(exits.error());
  co_return exits->stop.has_value();
}

// Its protection is being placed or moved right now, or (Binance spot) an exit plan with a stop
// waits for the coins of the symbol.
bool covered_by_pending_protection(TradeState& trade, const std::string& venue,
                                   const std::string& symbol) {
  // The mark counts by its presence; the number stored under the symbol isn't read.
  const bool arming = trade.arming.with(
      [&](const std::map<std::string, int>& marks) { return marks.contains(symbol); });
  if (arming || venue != "binance-spot") return arming;
  return trade.spot_plans.with([&](const SpotPlanMap& plans) {
    for (const auto& [id, plan] : plans) {
      // A plan without `sl_price` doesn't cover the coins.
      if (plan.symbol == symbol && plan.sl_price) return true;
    }
    return false;
  });
}

const char* venue_label(std::string_view venue) {
  if (venue == "okx") return "OKX";
  if (venue == "bybit") return "Bybit";
  if (venue == "bitget") return "Bitget";
  return "Binance spot";
}

}  // namespace

std::string bare_position_alert(std::string_view symbol, double size, std::string_view venue) {
  return fmt::format(
      "Position {} {}{}{} has no stop-loss on the exchange and no bracket waiting for it "
      "\u2014 it is UNPROTECTED, protect or close it manually",
      symbol, wire_number(size), venue.empty() ? "" : " on ", venue);
}

// Test and insert are one step inside `with`, so of two checks of the same key only one gets true.
bool first_seen_bare(TradeState& trade, const std::string& key) {
  return trade.bare_alerted.with(
      [&](std::set<std::string>& alerted) { return alerted.insert(key).second; });
}

void forget_bare(TradeState& trade, const std::string& key) {
  trade.bare_alerted.with([&](std::set<std::string>& alerted) { alerted.erase(key); });
}

void note_resting_stop(TradeState& trade, std::string_view venue, std::string_view symbol,
                       std::string_view stop_side) {
  // A stop sits on the closing side: a SELL stop protects a BUY position, so the BUY key is
  // forgotten.
  const std::string_view position_side = stop_side == "SELL" ? "BUY" : "SELL";
  forget_bare(trade, fmt::format("{}:{}:{}", venue, symbol, position_side));
}

void note_stop_placed(TradeState& trade, std::string_view venue, std::string_view symbol) {
  // The poll's keys: one per venue, symbol and side, either side being protected by the stop.
  forget_bare(trade, fmt::format("{}:{}:BUY", venue, symbol));
  forget_bare(trade, fmt::format("{}:{}:SELL", venue, symbol));
}

// `position` is taken by value so that the coroutine owns it and the `symbol` reference stays good
// across each `co_await`.
boost::asio::awaitable<void> check_polled_position(AppHandle& app, TradeState& trade,
                                                   VenueHttp http, std::string venue,
                                                   PositionUpdateFrame position) {
  const std::string& symbol = position.symbol;
  // One key per venue and symbol: a flat poll or a flip to the other side starts afresh.
  const std::string key = fmt::format("{}:{}", venue, symbol);
  // The sign of the size gives the side: -0.5 BTCUSDT on bybit makes "bybit:BTCUSDT:SELL". A zero
  // size would also read as SELL, but the flat branch below returns before this key is used.
  const std::string side_key = key + (position.size > 0 ? ":BUY" : ":SELL");
  if (std::abs(position.size) <= 1e-12) {
    forget_bare(trade, key + ":BUY");
    forget_bare(trade, key + ":SELL");
    co_return;
  }
  forget_bare(trade, key + (position.size > 0 ? ":SELL" : ":BUY"));
  bool bare = true;
  // The second look runs only when the first found nothing. Protection that began and finished
  // while the first request was out may be missing from its answer and have no mark left; asking
  // again finds it.
  for (int look = 0; look < 2 && bare; ++look) {
    if (covered_by_pending_protection(trade, venue, symbol)) {
      bare = false;
      break;
    }
    // `http` is copied and not moved, since the second look needs it too.
    auto rests = co_await stop_rests(trade, http, venue, symbol);
    if (!rests) co_return;  // cannot tell now: the next poll asks again
    // Asked again after the wait, because other tasks may have started placing protection
    // meanwhile.
    bare = !*rests && !covered_by_pending_protection(trade, venue, symbol);
  }
  if (!bare) {
    // Protected now, so losing the stop later counts as new and alerts again.
    forget_bare(trade, side_key);
    co_return;
  }
  // The key is stored before the alert goes out, and later polls of the same bare position end
  // here.
  if (!first_seen_bare(trade, side_key)) co_return;
  std::fprintf(stderr, "[%s] %s position %s has no stop-loss and no waiting exits\n", venue.c_str(),
               symbol.c_str(), wire_number(position.size).c_str());
  wire::emit_all(app, "criticalAlert",
                 bare_position_alert(symbol, position.size, venue_label(venue)));
}

}  // namespace ht
