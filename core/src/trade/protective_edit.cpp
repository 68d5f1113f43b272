#include "trade/protective_edit.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/json/value.hpp>
#include <cmath>
#include <cstdio>

#include "app/app_handle.h"
#include "exchange/binance/brackets.h"
#include "exchange/binance/orders.h"
#include "exchange/bitget/endpoints.h"
#include "exchange/bybit/endpoints.h"
#include "exchange/json_fields.h"
#include "exchange/okx/endpoints.h"
#include "exchange/okx/rest.h"
#include "exchange/order_params.h"
#include "exchange/venue_checks.h"
#include "exchange/venue_symbols.h"
#include "exchange/wire_number.h"
#include "net/coroutine_warnings.h"
#include "trade/bare_positions.h"
#include "trade/order_side.h"
#include "trade/spot_bracket_edit.h"
#include "trade/trade_state.h"
#include "trade/venue_choice.h"
#include "trade/venue_keys.h"
#include "wire/emit.h"

namespace ht {
namespace {

namespace bj = boost::json;

using Protective = BinanceProtective;

// The resting close-position order of that kind at that trigger, if one already protects the
// position: it stays instead of being placed again, which would only put a copy next to it.
const Protective* already_resting(const std::vector<Protective>& old, bool stop, double trigger) {
  for (const auto& p : old) {
    if (p.stop == stop && p.close_position && same_price(p.trigger, trigger)) return &p;
  }
  return nullptr;
}

struct BinanceEdit {
  AppHandle& app;
  VenueHttp http;
  VenueCredentials credentials;
  std::string symbol;
  std::string entry_side;
  double price_tick = 0;
  double qty_step = 0;
  std::vector<Protective> old;
  std::vector<std::string> keep;  // ids of old orders that stay
};

// Lists the position's protection. Without the list nothing could be replaced safely, so its
// failure ends the edit before anything is placed.
boost::asio::awaitable<Result<BinanceEdit>> begin_binance_edit(AppHandle& app, TradeState& trade,
                                                               std::string symbol,
                                                               std::string entry_side,
                                                               double price_tick, double qty_step) {
  auto credentials = binance_credentials(trade);
  if (!credentials) co_return fail(credentials.error());
  auto http = trade_venue_http(trade);
  if (!http) co_return fail(http.error());
  auto rows = co_await binance_open_algo_orders(*http, *credentials, symbol);
  if (!rows) co_return fail(rows.error());
  auto old = binance_protective_orders(*rows, closing_side(entry_side));
  BinanceEdit edit{app,
                   *http,
                   *credentials,
                   std::move(symbol),
                   std::move(entry_side),
                   price_tick,
                   qty_step,
                   std::move(old),
                   {}};
  co_return edit;
}

bool had(const BinanceEdit& e, bool stops) {
  for (const auto& p : e.old) {
    if (p.stop == stops) return true;
  }
  return false;
}

void unprotected_alert(const BinanceEdit& e, const std::string& why) {
  wire::emit_all(e.app, "criticalAlert",
                 fmt::format("{}: the position has NO stop-loss \xE2\x80\x94 the new stop was "
                             "refused ({}); protect it manually",
                             e.symbol, why));
}

// Cancels the old orders of one kind that were not kept, which the edit then forgets; answers
// the ones cancelled. A failed cancel leaves an order resting next to its replacement, which is
// written to standard error and not reported.
boost::asio::awaitable<std::vector<Protective>> cancel_replaced(BinanceEdit& e, bool stops) {
  const auto replaced = [&](const Protective& p) {
    return p.stop == stops && std::find(e.keep.begin(), e.keep.end(), p.id) == e.keep.end();
  };
  std::vector<Protective> gone;
  for (const auto& p : e.old) {
    if (!replaced(p)) continue;
    auto canceled = co_await binance_cancel_algo_order(e.http, e.credentials, p.id);
    if (canceled) {
      gone.push_back(p);
    } else {
      const auto line =
          fmt::format("[trade] {}: cancel of the replaced {} {} failed: {}\n", e.symbol,
                      p.stop ? "stop-loss" : "take-profit", p.id, canceled.error());
      std::fputs(line.c_str(), stderr);
    }
  }
  std::erase_if(e.old, replaced);
  co_return gone;
}

// Places cancelled take-profits again as they were, after their replacement was refused.
boost::asio::awaitable<void> restore_targets(BinanceEdit& e, std::vector<Protective> targets) {
  for (const auto& p : targets) {
    std::optional<double> qty;
    if (!p.close_position) qty = p.qty;
    auto placed =
        co_await binance_place_tp_leg(e.http, e.credentials, e.symbol, e.entry_side, p.trigger, qty,
                                      e.price_tick, e.qty_step, now_ms(*e.http.clock));
    if (!placed) {
      const auto line = fmt::format("[trade] {}: the take-profit at {} was not placed again: {}\n",
                                    e.symbol, wire_number(p.trigger), placed.error());
      std::fputs(line.c_str(), stderr);
    }
  }
}

// Places the stop (or keeps an identical one). A refusal leaves the old stop resting (placed
// again if it had to make way); should there be none, the position is unprotected and the
// windows are told.
boost::asio::awaitable<Status> place_stop(BinanceEdit& e, double stop_price) {
  const double trigger = round_to_tick(stop_price, e.price_tick);
  if (const auto* same = already_resting(e.old, true, trigger)) {
    e.keep.push_back(same->id);
    co_return ok_status();
  }
  std::vector<Protective> stops;
  for (const auto& p : e.old) {
    if (p.stop) stops.push_back(p);
  }
  auto move = co_await binance_move_stop_loss(e.http, e.credentials, e.symbol, e.entry_side,
                                              std::move(stops), stop_price, e.price_tick);
  std::erase_if(e.old, [&](const Protective& p) {
    return std::find(move.gone.begin(), move.gone.end(), p.id) != move.gone.end();
  });
  if (move.placed) co_return ok_status();
  if (!move.old_resting) unprotected_alert(e, move.placed.error());
  co_return fail(move.placed.error());
}

// Places one closing take-profit leg at `price`, making way for it when the venue holds an old
// closing one in its place.
boost::asio::awaitable<Status> place_closing_target(BinanceEdit& e, double price) {
  const auto place = [&] {
    return binance_place_tp_leg(e.http, e.credentials, e.symbol, e.entry_side, price, std::nullopt,
                                e.price_tick, e.qty_step, now_ms(*e.http.clock));
  };
  auto placed = co_await place();
  if (!placed && binance_closing_order_rests(placed.error()) && had(e, false)) {
    auto gone = co_await cancel_replaced(e, false);
    placed = co_await place();
    // Refused on its own merits: the targets that made way go back where they were.
    if (!placed) co_await restore_targets(e, std::move(gone));
  }
  if (!placed) co_return fail(placed.error());
  co_return ok_status();
}

boost::asio::awaitable<Status> binance_modify_tp(AppHandle& app, TradeState& trade,
                                                 std::string symbol, std::string entry_side,
                                                 double new_tp_price,
                                                 std::optional<double> keep_sl_price,
                                                 double price_tick, double qty_step) {
  auto edit = co_await begin_binance_edit(app, trade, std::move(symbol), std::move(entry_side),
                                          price_tick, qty_step);
  if (!edit) co_return fail(edit.error());
  BinanceEdit& e = *edit;
  if (keep_sl_price) {
    auto stop = co_await place_stop(e, *keep_sl_price);
    if (!stop) co_return stop;
  }
  const double trigger = round_to_tick(new_tp_price, price_tick);
  Status target = ok_status();
  if (const auto* same = already_resting(e.old, false, trigger)) {
    e.keep.push_back(same->id);
  } else {
    target = co_await place_closing_target(e, new_tp_price);
  }
  // The stop was replaced (or kept); without a stop to keep, the resting one stays.
  if (keep_sl_price) co_await cancel_replaced(e, true);
  if (target) co_await cancel_replaced(e, false);
  co_return target;
}

boost::asio::awaitable<Status> binance_modify_sl(AppHandle& app, TradeState& trade,
                                                 std::string symbol, std::string entry_side,
                                                 double new_sl_price,
                                                 std::optional<std::vector<TpLegInput>> legs,
                                                 double price_tick, double qty_step) {
  auto edit = co_await begin_binance_edit(app, trade, std::move(symbol), std::move(entry_side),
                                          price_tick, qty_step);
  if (!edit) co_return fail(edit.error());
  BinanceEdit& e = *edit;
  auto stop = co_await place_stop(e, new_sl_price);
  if (!stop) co_return stop;
  co_await cancel_replaced(e, true);
  // A leg already resting as it would be sent stays where it is: moving the stop leaves the
  // targets as they were, and only what differs is placed (then the old ones it replaces go).
  std::vector<SteppedLeg> missing;
  if (legs) {
    for (const auto& leg : binance_stepped_legs(*legs, qty_step)) {
      const double trigger = round_to_tick(leg.price, price_tick);
      const auto same = std::find_if(e.old.begin(), e.old.end(), [&](const Protective& p) {
        const bool kept = std::find(e.keep.begin(), e.keep.end(), p.id) != e.keep.end();
        return !p.stop && !kept && same_price(p.trigger, trigger) &&
               (leg.qty ? !p.close_position && same_price(p.qty, *leg.qty) : p.close_position);
      });
      if (same != e.old.end()) {
        e.keep.push_back(same->id);
      } else {
        missing.push_back(leg);
      }
    }
  }
  auto refused =
      co_await binance_place_stepped_legs(e.http, e.credentials, e.symbol, e.entry_side, missing,
                                          price_tick, qty_step, now_ms(*e.http.clock));
  // Only the closing leg (the last) can wait for the old closing one.
  if (!refused.empty() && binance_closing_order_rests(refused.back()) && !missing.back().qty &&
      had(e, false)) {
    const double last = missing.back().price;
    auto again = co_await place_closing_target(e, last);
    refused.pop_back();
    if (!again) refused.push_back(fmt::format("TP @ {}: {}", wire_number(last), again.error()));
  }
  // The old take-profits go only once every new leg rests (or when the closing leg needed their
  // room), so a refused leg never leaves the position with less of a target than it had.
  if (refused.empty()) co_await cancel_replaced(e, false);
  if (auto note = tp_rejection_note(e.symbol, refused)) co_return fail(*note);
  co_return ok_status();
}

template <class T>
Status as_status(const Result<T>& result) {
  if (!result) return fail(result.error());
  return ok_status();
}

// OKX, Bybit and Bitget: one venue operation moves the position's stop and target (each when
// given). OKX replaces its whole protective order, so what the edit does not name is carried over
// from the resting one: moving the target never drops the stop, and moving the stop never drops
// the target.
boost::asio::awaitable<Status> contract_venue_call(TradeState& trade, std::string venue,
                                                   std::string symbol, std::optional<double> stop,
                                                   std::optional<double> take_profit) {
  auto http = trade_venue_http(trade);
  if (!http) co_return fail(http.error());
  if (venue == "okx") {
    auto credentials = okx_credentials(trade);
    if (!credentials) co_return fail(credentials.error());
    if (!stop) {
      auto resting = co_await okx_resting_trigger(*http, *credentials, symbol, "slTriggerPx");
      if (!resting) co_return fail(resting.error());
      stop = *resting;
    }
    if (!take_profit) {
      auto resting = co_await okx_resting_trigger(*http, *credentials, symbol, "tpTriggerPx");
      if (!resting) co_return fail(resting.error());
      take_profit = *resting;
    }
    co_return as_status(
        co_await okx_modify_tpsl(*http, *credentials, std::move(symbol), stop, take_profit));
  }
  if (venue == "bybit") {
    auto credentials = bybit_credentials(trade);
    if (!credentials) co_return fail(credentials.error());
    co_return as_status(
        co_await bybit_trading_stop(*http, *credentials, std::move(symbol), stop, take_profit));
  }
  auto credentials = bitget_credentials(trade);
  if (!credentials) co_return fail(credentials.error());
  co_return as_status(
      co_await bitget_move_stop(*http, *credentials, std::move(symbol), stop, take_profit));
}

// The edit, and when it placed a stop, the poll's note that the position is protected: these
// venues have no account stream to say so, and the stop may be gone before the next poll.
boost::asio::awaitable<Status> contract_venue_edit(TradeState& trade, std::string venue,
                                                   std::string symbol, std::optional<double> stop,
                                                   std::optional<double> take_profit) {
  const bool places_stop = stop.has_value();
  auto done = co_await contract_venue_call(trade, venue, symbol, stop, take_profit);
  if (done && places_stop) note_stop_placed(trade, venue, symbol);
  co_return done;
}

}  // namespace

boost::asio::awaitable<Result<std::optional<double>>> okx_resting_trigger(
    VenueHttp http, VenueCredentials credentials, std::string symbol, std::string field) {
  if (auto s = check_venue_symbol("okx", symbol); !s) co_return fail(s.error());
  auto reply = co_await okx_request(
      std::move(http), std::move(credentials), "GET",
      fmt::format(
          "/api/v5/trade/orders-algo-pending?instType=SWAP&instId={}&ordType=conditional,oco",
          okx_inst_id(symbol)),
      "");
  if (!reply) co_return fail(reply.error());
  const auto* data = json_member(*reply, "data");
  if (data == nullptr || !data->is_array()) co_return std::optional<double>{};
  for (const auto& row : data->get_array()) {
    const auto* trigger = json_member(row, field);
    if (trigger == nullptr || !trigger->is_string()) continue;
    if (auto price = parse_decimal_text(trigger->get_string()); price && *price > 0) {
      co_return price;
    }
  }
  co_return std::optional<double>{};
}

boost::asio::awaitable<Status> modify_tp(AppHandle& app, TradeState& trade, std::string symbol,
                                         std::string entry_side, double new_tp_price,
                                         std::optional<double> keep_sl_price, double price_tick,
                                         double qty_step, std::optional<std::string> venue) {
  auto name = trading_venue(venue);
  if (!name) co_return fail(name.error());
  auto checked_side = order_side(entry_side);
  if (!checked_side) co_return fail(checked_side.error());
  if (*name == "binance") {
    co_return co_await binance_modify_tp(app, trade, std::move(symbol), std::move(*checked_side),
                                         new_tp_price, keep_sl_price, price_tick, qty_step);
  }
  if (*name == "binance-spot") {
    // Named: GCC 12 mishandles a temporary of this kind handed to a coroutine inside co_await.
    std::optional<std::vector<TpLegInput>> legs = std::vector<TpLegInput>{{new_tp_price, 0}};
    auto done = co_await spot_modify_bracket(app, trade, symbol, keep_sl_price, std::move(legs));
    if (done && keep_sl_price) note_stop_placed(trade, "binance-spot", symbol);
    co_return done;
  }
  std::optional<double> take_profit = new_tp_price;
  co_return co_await contract_venue_edit(trade, std::move(*name), std::move(symbol), keep_sl_price,
                                         take_profit);
}

boost::asio::awaitable<Status> modify_sl(AppHandle& app, TradeState& trade, std::string symbol,
                                         std::string entry_side, double new_sl_price,
                                         std::optional<std::vector<TpLegInput>> keep_tp_legs,
                                         double price_tick, double qty_step,
                                         std::optional<std::string> venue) {
  auto name = trading_venue(venue);
  if (!name) co_return fail(name.error());
  auto checked_side = order_side(entry_side);
  if (!checked_side) co_return fail(checked_side.error());
  if (*name == "binance") {
    co_return co_await binance_modify_sl(app, trade, std::move(symbol), std::move(*checked_side),
                                         new_sl_price, std::move(keep_tp_legs), price_tick,
                                         qty_step);
  }
  if (*name == "binance-spot") {
    std::optional<double> stop = new_sl_price;
    auto done = co_await spot_modify_bracket(app, trade, symbol, stop, std::move(keep_tp_legs));
    if (done) note_stop_placed(trade, "binance-spot", symbol);
    co_return done;
  }
  std::optional<double> stop = new_sl_price;
  co_return co_await contract_venue_edit(trade, std::move(*name), std::move(symbol), stop,
                                         std::nullopt);
}

}  // namespace ht
