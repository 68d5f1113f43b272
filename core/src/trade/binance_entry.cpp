#include "trade/binance_entry.h"

#include <fmt/format.h>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <cstdio>

#include "app/app_handle.h"
#include "exchange/binance/brackets.h"
#include "exchange/binance/orders.h"
#include "exchange/binance/rest.h"
#include "exchange/json_fields.h"
#include "net/coroutine_warnings.h"
#include "trade/account_reconcile.h"
#include "trade/attempt_clock.h"
#include "trade/fill_handoff.h"
#include "trade/risk_gate.h"
#include "trade/trade_state.h"
#include "wire/emit.h"

namespace ht {
namespace {

namespace bj = boost::json;

void diagnostic(const std::string& line) { std::fputs(line.c_str(), stderr); }

// A member of the reply as the diagnostic line shows it: None, or Some(<its JSON>).
std::string raw_member(const bj::value& reply, std::string_view key) {
  const bj::value* v = json_member(reply, key);
  return v ? "Some(" + bj::serialize(*v) + ")" : "None";
}

// The fill's average price: avgPrice when above 0, else cumQuote / executedQty when some
// quantity was executed, else 0. Members that are not strings count as absent.
double average_price(const bj::value& reply) {
  const double avg = json_text_f64(json_member(reply, "avgPrice"));
  if (avg > 0) return avg;
  const double executed = json_text_f64(json_member(reply, "executedQty"));
  if (executed > 0) return json_text_f64(json_member(reply, "cumQuote")) / executed;
  return 0;
}

// The earliest the venue's clock can have read when an attempt started (attempt_clock.h).
boost::asio::awaitable<std::int64_t> attempt_on_venue_clock(const VenueHttp& http,
                                                            const VenueCredentials& credentials,
                                                            std::uint64_t attempt_ms) {
  co_return static_cast<std::int64_t>(attempt_ms) +
      co_await least_binance_clock_offset(http, credentials.rest_base, "/fapi/v1/order");
}

// A JSON integer time of an order, none when absent or 0.
std::optional<std::int64_t> order_time(const bj::value& order, std::string_view key) {
  const std::int64_t at = json_i64(json_member(order, key));
  return at > 0 ? std::optional<std::int64_t>(at) : std::nullopt;
}

// The venue's id of an order (its integer `key` member); 0, which agrees with any, when the reply
// named none.
std::uint64_t venue_order_id(const bj::value& order, std::string_view key) {
  const std::int64_t id = json_i64(json_member(order, key));
  return id > 0 ? static_cast<std::uint64_t>(id) : 0;
}

// Where a look-up's order tells whether it holds (its status member and the statuses that count)
// and when it was created: a plain order and a conditional one name them differently.
// Still open: the venue refuses another order of its client id.
bool plain_order_open(std::string_view status) {
  return status == "NEW" || status == "PARTIALLY_FILLED";
}
bool algo_order_open(std::string_view status) { return status == "NEW"; }

struct OrderShape {
  std::string_view status;
  bool (*live_or_filled)(std::string_view);
  bool (*open)(std::string_view);
  std::string_view created;
};
constexpr OrderShape kPlainOrder{"status", binance_order_live_or_filled, plain_order_open, "time"};
constexpr OrderShape kAlgoOrder{"algoStatus", binance_algo_live_or_filled, algo_order_open,
                                "createTime"};

// After a failed send: a time-out, a reset or a 5xx may come after the exchange took the order, so
// the look-up by client id decides. The order when it is this attempt's (its written-ahead bracket
// stays for the caller to confirm); none otherwise. A look-up that fails leaves the bracket
// unresolved for the account stream's next look-up; an order that is missing, ended or older than
// this attempt drops it (putting back the one it replaced).
boost::asio::awaitable<std::optional<bj::value>> settle_failed_send(
    TradeState& trade, const VenueHttp& http, const VenueCredentials& credentials,
    boost::asio::awaitable<Result<std::optional<bj::value>>> look_up, OrderShape shape,
    const std::string& id, bool protects, std::optional<PendingSl> replaced,
    std::uint64_t attempt_ms) {
  auto found = co_await std::move(look_up);
  if (!found) {
    diagnostic(
        fmt::format("[trade] entry {} unresolved after a failed send: {}\n", id, found.error()));
    if (protects) leave_unresolved(trade, id);
    co_return std::nullopt;
  }
  if (*found) {
    const std::int64_t attempt = co_await attempt_on_venue_clock(http, credentials, attempt_ms);
    const std::string status = json_text(json_member(**found, shape.status));
    const auto created = order_time(**found, shape.created);
    diagnostic(
        fmt::format("[trade] entry {} found after a failed send: {} created {}, attempt {}\n", id,
                    status, created.value_or(0), attempt));
    if (found_order_is_this_attempt(shape.live_or_filled(status), created, attempt)) {
      co_return std::move(**found);
    }
  }
  if (protects) drop_written_ahead(trade, id, std::move(replaced));
  co_return std::nullopt;
}

// Before the write-ahead: an earlier entry of this id bucket still waits with its bracket. While
// its order is open the venue refuses this send as a duplicate and the bracket stays. Once the
// order filled or ended, the venue takes the id again, and the earlier bracket's wait is over: it
// is armed as a missed fill (a stop unless one rests or the position is flat) before this
// attempt's bracket is written ahead in its place, so that a crash before the reply finds this
// attempt's bracket on disk. A look-up that fails leaves it to the write-ahead and the reply.
boost::asio::awaitable<void> settle_earlier_entry(
    AppHandle& app, TradeState& trade, const VenueHttp& http, const VenueCredentials& credentials,
    const std::string& id, boost::asio::awaitable<Result<std::optional<bj::value>>> look_up,
    OrderShape shape) {
  const auto waiting = trade.pending.with([&](const PendingMap& pending) {
    auto it = pending.find(id);
    return it == pending.end() || it->second.in_flight ? std::optional<PendingSl>()
                                                       : std::optional<PendingSl>(it->second);
  });
  if (!waiting) co_return;
  auto found = co_await std::move(look_up);
  if (!found) co_return;
  if (*found && shape.open(json_text(json_member(**found, shape.status)))) co_return;
  ArmingMark arming(trade, waiting->symbol);
  auto earlier = trade.pending.with([&](PendingMap& pending) -> std::optional<PendingSl> {
    auto it = pending.find(id);
    if (it == pending.end() || it->second.in_flight || it->second.revision != waiting->revision) {
      return std::nullopt;  // settled or replaced meanwhile
    }
    PendingSl bracket = std::move(it->second);
    pending.erase(it);
    return bracket;
  });
  if (!earlier) co_return;
  diagnostic(
      fmt::format("[trade] entry {} sent again: the earlier entry's bracket is armed\n", id));
  co_await arm_missed_fill(std::move(*earlier), app, http, credentials);
  save_pending_brackets(trade);
}

// The venue holds this attempt's order. When an earlier entry's bracket kept the id at the
// write-ahead (its order filled or ended only after settle_earlier_entry looked), that entry is
// no longer open (the venue takes an id again only then): this
// attempt's bracket takes the id over, and the earlier one is armed as a missed fill, so that
// neither entry is left without its protection.
boost::asio::awaitable<void> hold_the_id(AppHandle& app, TradeState& trade, const VenueHttp& http,
                                         const VenueCredentials& credentials, const std::string& id,
                                         std::optional<PendingSl> held_back) {
  if (!held_back) co_return;
  auto earlier = take_over_id(trade, id, std::move(*held_back));
  if (!earlier) co_return;
  diagnostic(
      fmt::format("[trade] entry {} taken again: the earlier entry's bracket is armed\n", id));
  ArmingMark arming(trade, earlier->symbol);
  co_await arm_missed_fill(std::move(*earlier), app, http, credentials);
  save_pending_brackets(trade);
}

}  // namespace

boost::asio::awaitable<Result<std::string>> protect_entry(AppHandle& app, TradeState& trade,
                                                          VenueHttp http,
                                                          VenueCredentials credentials,
                                                          EntryProtection entry) {
  if (!entry.stop && !entry.legs) co_return std::string(sl_status::none);
  ArmingMark arming(trade, entry.symbol);
  if (entry.status != "FILLED") {
    if (!confirm_resting_entry(trade, entry.order_id, entry.venue_order_id)) {
      co_return std::string(entry.stop ? sl_status::pending_fill : sl_status::none);
    }
    entry.status = "FILLED";  // the account stream saw the fill while the entry was in flight
  }
  // The file lists the bracket until its orders are out: a crash before then arms it at the next
  // start, which first looks for a stop already resting.
  struct SaveWhenDone {
    TradeState& trade;
    ~SaveWhenDone() { save_pending_brackets(trade); }
  } save_when_done{trade};
  auto armed =
      co_await binance_arm_bracket(http, credentials, entry.symbol, entry.entry_side, entry.stop,
                                   entry.legs, entry.price_tick, entry.qty_step, entry.now_ms);
  if (auto note = tp_rejection_note(entry.symbol, armed.tp_refusals)) {
    wire::emit_all(app, "criticalAlert", *note);
  }
  if (!armed.stop) co_return std::string(sl_status::none);
  if (!*armed.stop) {
    const std::string refused = armed.stop->error();
    // A stop refused while another close-position stop of its side rests (an earlier entry's)
    // leaves the position covered by that one: closing it would be wrong.
    if (!armed.stop_covered) {
      diagnostic(fmt::format("[trade] SL placement failed after fill, flattening: {}\n", refused));
      auto flattened = co_await binance_market_flatten(http, credentials, entry.symbol);
      if (flattened) co_return std::string(sl_status::failed_position_flattened);
      wire::emit_all(
          app, "criticalAlert",
          fmt::format("SL was not placed ({}) AND flatten failed ({}) \u2014 position {} "
                      "is UNPROTECTED, close it manually",
                      refused, flattened.error(), entry.symbol));
      co_return fail(
          fmt::format("CRITICAL: SL not placed, auto-close failed: {}", flattened.error()));
    }
    diagnostic(fmt::format(
        "[trade] SL placement refused ({}), but a close-position stop already rests on {}\n",
        refused, entry.symbol));
  }
  co_return std::string(sl_status::placed);
}

boost::asio::awaitable<Result<PlaceOrderResult>> place_binance_entry(AppHandle& app,
                                                                     TradeState& trade,
                                                                     EntryRequest r) {
  auto credentials = binance_credentials(trade);
  if (!credentials) co_return fail(credentials.error());
  const auto now = static_cast<std::uint64_t>(trade.clock->wall_ms());

  const auto notional_price = r.price ? r.price : r.mark_price;
  if (!notional_price) {
    co_return fail(
        "cannot estimate the order notional without a price (mark_price not passed for "
        "MARKET/STOP_MARKET)");
  }
  const double notional = r.qty * *notional_price;
  const auto refusal = trade.risk.with([&](RiskState& risk) {
    return risk_gate_check(risk, r.sl.has_value(), notional, r.current_position_usd, now);
  });
  if (refusal) co_return fail(risk_rejection_text(*refusal));

  std::optional<std::vector<TpLegInput>> legs;
  if (r.tps && !r.tps->empty()) {
    legs = r.tps;
  } else if (r.tp) {
    legs = std::vector<TpLegInput>{{*r.tp, 0}};
  }
  auto http = trade_venue_http(trade);
  if (!http) co_return fail(http.error());
  const double q = format_to_step(r.qty, r.qty_step);

  if (r.order_type == "STOP_MARKET") {
    if (!r.price) co_return fail("a stop entry needs its trigger price");
    const double trigger = round_to_tick(*r.price, r.price_tick);
    const std::string id =
        algo_client_id(client_order_id(r.symbol, r.side, "SE", std::nullopt, trigger, q, now));
    const bool protects = r.sl || legs;
    WrittenAhead ahead;
    if (protects) {
      co_await settle_earlier_entry(app, trade, *http, *credentials, id,
                                    binance_query_algo_order(*http, *credentials, id), kAlgoOrder);
      ahead = write_ahead_bracket(trade, id,
                                  {r.symbol, r.side, r.sl, legs, r.price_tick, r.qty_step}, now);
    }
    auto sent =
        co_await binance_place_stop_entry(*http, *credentials, r.symbol, r.side, id, q, trigger);
    std::uint64_t algo_id = 0;
    if (sent) {
      algo_id = venue_order_id(*sent, "algoId");
    } else {
      auto found = co_await settle_failed_send(
          trade, *http, *credentials, binance_query_algo_order(*http, *credentials, id), kAlgoOrder,
          id, protects, std::move(ahead.replaced), now);
      if (!found) co_return fail(sent.error());
      algo_id = venue_order_id(*found, "algoId");
    }
    co_await hold_the_id(app, trade, *http, *credentials, id, std::move(ahead.held_back));
    if (protects) (void)confirm_resting_entry(trade, id, algo_id);
    co_return PlaceOrderResult{id, std::string(r.sl ? sl_status::pending_fill : sl_status::none), 0,
                               std::nullopt, std::nullopt};
  }

  OrderArgs order;
  order.symbol = r.symbol;
  order.side = r.side;
  order.type = r.order_type;
  order.quantity = q;
  if (r.price) order.price = round_to_tick(*r.price, r.price_tick);
  order.client_order_id =
      client_order_id(r.symbol, r.side, r.order_type, order.price, std::nullopt, q, now);
  const std::string& id = order.client_order_id;
  const bool protects = r.sl || legs;
  WrittenAhead ahead;
  if (protects) {
    co_await settle_earlier_entry(app, trade, *http, *credentials, id,
                                  binance_query_order(*http, *credentials, r.symbol, id),
                                  kPlainOrder);
    ahead = write_ahead_bracket(trade, id, {r.symbol, r.side, r.sl, legs, r.price_tick, r.qty_step},
                                now);
  }
  bj::value reply;
  std::optional<double> sign_ms;
  std::optional<double> rest_ms;
  auto sent = co_await binance_new_order_timed(*http, *credentials, order);
  if (sent) {
    reply = std::move(sent->value);
    sign_ms = sent->sign_ms;
    rest_ms = sent->rest_ms;
  } else {
    auto found = co_await settle_failed_send(
        trade, *http, *credentials, binance_query_order(*http, *credentials, r.symbol, id),
        kPlainOrder, id, protects, std::move(ahead.replaced), now);
    if (!found) co_return fail(sent.error());
    reply = std::move(*found);
  }
  co_await hold_the_id(app, trade, *http, *credentials, id, std::move(ahead.held_back));

  const std::string order_id = json_text(json_member(reply, "clientOrderId"));
  const std::string status = json_text(json_member(reply, "status"));
  const std::uint64_t venue_id = venue_order_id(reply, "orderId");
  const bool early = take_early_fill(trade, id, venue_id);
  const std::string effective = early ? "FILLED" : status;
  // A filled entry's bracket is the order path's to arm from here on (a cancel-all may have
  // removed it meanwhile; the filled position is protected all the same).
  std::optional<ArmingMark> arming;
  if (protects && effective == "FILLED") {
    arming.emplace(trade, r.symbol);
    (void)take_filled_entry(trade, id);
  }
  double avg = average_price(reply);
  const bool market_fill = r.order_type == "MARKET" && effective == "FILLED";
  if (avg <= 0 && market_fill && r.ref_price) {
    auto looked_up = co_await binance_query_order(*http, *credentials, r.symbol, order_id);
    if (looked_up && *looked_up) avg = json_text_f64(json_member(**looked_up, "avgPrice"));
  }
  diagnostic(
      fmt::format("[trade] place_order {} {} reply: status={} early={} avgPrice={} executedQty={} "
                  "cumQuote={} -> avg={} ref={}\n",
                  r.order_type, id, status, early, raw_member(reply, "avgPrice"),
                  raw_member(reply, "executedQty"), raw_member(reply, "cumQuote"), avg,
                  r.ref_price ? fmt::format("Some({})", *r.ref_price) : "None"));

  const double shift =
      market_fill && r.ref_price && *r.ref_price > 0 && avg > 0 ? avg - *r.ref_price : 0;
  EntryProtection entry{r.symbol,   r.side, std::nullopt, std::nullopt, r.price_tick,
                        r.qty_step, now,    effective,    id,           venue_id};
  if (r.sl) entry.stop = *r.sl + shift;
  if (legs) {
    entry.legs = *legs;
    for (auto& leg : *entry.legs) leg.price += shift;
  }
  auto protection = co_await protect_entry(app, trade, *http, *credentials, std::move(entry));
  if (!protection) co_return fail(protection.error());
  co_return PlaceOrderResult{order_id, std::move(*protection), avg, sign_ms, rest_ms};
}

}  // namespace ht
