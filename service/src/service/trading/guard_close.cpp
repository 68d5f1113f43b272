/*
 * Closes a position at market, journals what it realized and then cancels the orders that only
 * served it. The close runs first, then the fills of each closing order are read and turned into
 * journal rows, and the leftover orders go last, once the venue shows the symbol flat. Failures of
 * the venue or the journal become "refusal" actions in the log and are not returned, so awaiting
 * these coroutines does not tell a caller whether they succeeded. The small JSON readers turn a
 * missing or unexpected field into an empty or zero value, which the later steps test for.
 */
#include "service/trading/guard_close.h"

#include <boost/json.hpp>
#include <cmath>
#include <utility>

#include "exchange/binance/brackets.h"
#include "exchange/binance/orders.h"
#include "exchange/binance/rest.h"
#include "exchange/wire_number.h"
#include "net/coroutine_warnings.h"
#include "service/trading/guard_actions.h"
#include "service/trading/trade_journal.h"

namespace ht::service {

namespace json = boost::json;

namespace {

// Integers become decimal text, so an id reads the same whether it came as a number or a string.
// Anything else, a floating-point number included, gives an empty string.
std::string field_text(const json::value& row, std::string_view key) {
  const auto* o = row.if_object();
  const auto* v = o ? o->if_contains(key) : nullptr;
  if (v == nullptr) return {};
  if (v->is_string()) return std::string(v->as_string());
  if (v->is_int64()) return std::to_string(v->as_int64());
  if (v->is_uint64()) return std::to_string(v->as_uint64());
  return {};
}

// Accepts both a JSON true and the string "true"; a missing field counts as false.
bool flag_of(const json::value& row, std::string_view key) {
  const auto* o = row.if_object();
  const auto* v = o ? o->if_contains(key) : nullptr;
  return v != nullptr &&
         ((v->is_bool() && v->as_bool()) || (v->is_string() && v->as_string() == "true"));
}

// Only JSON integers are read: a number sent as a string gives 0, which guard_close treats as no
// order id.
std::int64_t integer_of(const json::value& row, std::string_view key) {
  const auto* o = row.if_object();
  const auto* v = o ? o->if_contains(key) : nullptr;
  if (v == nullptr) return 0;
  if (v->is_int64()) return v->as_int64();
  if (v->is_uint64()) return static_cast<std::int64_t>(v->as_uint64());
  return 0;
}

// A resting order of the position: what the log says of it and how it is cancelled.
struct Leftover {
  // Chooses the cancel call: true for an order from the conditional list, false for one from the
  // plain open orders.
  bool conditional = false;
  std::string client_id;
  std::string type;
  double price = 0;
};

std::string described(const Leftover& o) {
  return o.type + (o.price > 0 ? " at " + wire_number(o.price) : std::string());
}

}  // namespace

std::optional<json::object> close_row(const std::string& symbol, const json::value& fill,
                                      std::optional<double> reference, double fill_avg) {
  // A missing realizedPnl is treated like zero, so such a fill gives no row either.
  const auto rp = binance_amount(fill, "realizedPnl").value_or(0);
  if (rp == 0) return std::nullopt;
  const auto qty = binance_amount(fill, "qty").value_or(0);
  const auto exit = binance_amount(fill, "price").value_or(0);
  const auto close_side = field_text(fill, "side");
  const auto time = integer_of(fill, "time");
  // The fill's side is that of the closing order, so a BUY closed a short and anything else is
  // taken as a long.
  const bool short_side = close_side == "BUY";
  // The entry is worked back from the profit per unit. A SELL of 2 at 110 that realized 20 gives
  // 10 per unit, so the long's entry is 100, sizeUsd is 220 and pnlPct is about 9.09, measured on
  // the exit value.
  const double per_unit = qty == 0 ? 0 : rp / qty;
  const double size_usd = qty * exit;
  // The extId must match the one the terminal posts for the same close, so the rounding matters:
  // floor(x + 0.5) sends halves upward. A profit of 0.125 gives 13, but a loss of -0.125 gives
  // -12, where std::round would give -13.
  json::object row{
      {"extId", "t-" + symbol + "-" + std::to_string(time) + "-" +
                    std::to_string(static_cast<std::int64_t>(std::floor(rp * 100 + 0.5)))},
      {"symbol", symbol},
      {"side", short_side ? "SHORT" : "LONG"},
      {"entry", short_side ? exit + per_unit : exit - per_unit},
      {"exit", exit},
      {"sizeUsd", size_usd},
      {"pnlUsd", rp},
      {"pnlPct", size_usd == 0 ? 0.0 : rp / size_usd * 100},
      {"closeTime", time},
      {"exitSlippageUsd", nullptr},
      {"exitSlippageBps", nullptr},
      {"entrySlippageUsd", nullptr},
      {"entrySlippageBps", nullptr},
      {"rMultiple", nullptr},
      {"openTime", nullptr},
      {"holdSec", nullptr},
      {"tags", "terminal"},
      {"notifyTelegram", false}};
  // The order's average is preferred, so every fill of one order gets the same slippage; the
  // fill's own price stands in when no average is known.
  const double at = fill_avg > 0 ? fill_avg : exit;
  if (reference && *reference > 0 && at > 0) {
    // Positive means a worse exit than the reference. A long sold at 99.5 against a reference of
    // 100 gives 0.5, or 50 basis points; a short bought back at 99.5 gives -0.5.
    const double usd = close_side == "BUY" ? at - *reference : *reference - at;
    row["exitSlippageUsd"] = usd;
    row["exitSlippageBps"] = usd / *reference * 10'000;
  }
  return row;
}

boost::asio::awaitable<void> clear_after_close(VenueHttp http, VenueCredentials credentials,
                                               std::int64_t account, std::string symbol,
                                               GuardRecords records) {
  auto& log = *records.actions;
  auto position = co_await binance_position(http, credentials, symbol);
  // Without a position reading it is unknown whether the symbol is flat, so no order is touched: a
  // stop may still be protecting something.
  if (!position) {
    log.record(account, symbol, "refusal",
               "could not read the position to clear its orders: " + position.error(),
               {{"error", position.error()}});
    co_return;
  }
  if (position->size != 0) co_return;
  std::vector<Leftover> leftovers;
  auto algos = co_await binance_open_algo_orders(http, credentials, symbol);
  // A failed listing is logged but does not end the work, so the plain orders below are still
  // looked up and cancelled.
  if (!algos) {
    log.record(account, symbol, "refusal",
               "could not list the stop and target orders: " + algos.error(),
               {{"error", algos.error()}});
  } else {
    for (const auto& row : *algos) {
      // An order with neither flag could open a position, so it is left resting.
      if (!flag_of(row, "closePosition") && !flag_of(row, "reduceOnly")) continue;
      leftovers.push_back({true, field_text(row, "clientAlgoId"), field_text(row, "orderType"),
                           binance_amount(row, "triggerPrice").value_or(0)});
    }
  }
  BinanceParams open_of{{"symbol", symbol}};
  auto plain = co_await binance_signed_request(http, credentials, "GET", "/fapi/v1/openOrders",
                                               std::move(open_of));
  if (!plain || !plain->is_array()) {
    const auto error = plain ? std::string("unexpected openOrders response shape") : plain.error();
    log.record(account, symbol, "refusal", "could not list the open orders: " + error,
               {{"error", error}});
  } else {
    for (const auto& row : plain->as_array()) {
      if (!flag_of(row, "closePosition") && !flag_of(row, "reduceOnly")) continue;
      const auto price = binance_amount(row, "price").value_or(0);
      // An order without a limit price is described by its trigger price instead; the price is
      // used for the log text only.
      leftovers.push_back({false, field_text(row, "clientOrderId"), field_text(row, "type"),
                           price > 0 ? price : binance_amount(row, "stopPrice").value_or(0)});
    }
  }
  for (const auto& o : leftovers) {
    // Each await on a line of its own: GCC 12 miscompiles a co_await inside a condition.
    std::optional<std::string> refused;
    // The two kinds are cancelled through different calls, and a refusal is kept per order so that
    // the remaining ones are still tried.
    if (o.conditional) {
      auto cancelled = co_await binance_cancel_algo_order(http, credentials, o.client_id);
      if (!cancelled) refused = cancelled.error();
    } else {
      auto cancelled = co_await binance_cancel_order(http, credentials, symbol, o.client_id);
      if (!cancelled) refused = cancelled.error();
    }
    if (!refused) {
      log.record(account, symbol, "cancel", "cancelled " + described(o) + ": the position is flat",
                 {{"order", o.client_id}});
    } else {
      log.record(account, symbol, "refusal", "could not cancel " + described(o) + ": " + *refused,
                 {{"order", o.client_id}, {"error", *refused}});
    }
  }
}

boost::asio::awaitable<void> guard_close(VenueHttp http, VenueCredentials credentials,
                                         std::int64_t account, std::string symbol, std::string why,
                                         double reference, GuardRecords records) {
  auto& log = *records.actions;
  auto closed = co_await binance_close_position_rows(http, credentials, symbol);
  // After a refused close the position may still be open, so its stop and target orders are left
  // in place and nothing is journaled.
  if (!closed) {
    log.record(account, symbol, "refusal", "the close was refused: " + closed.error(),
               {{"error", closed.error()}, {"why", why}});
    co_return;
  }
  for (const auto& order : *closed) {
    const auto qty = binance_amount(order, "executedQty").value_or(0);
    const auto avg = binance_amount(order, "avgPrice").value_or(0);
    log.record(account, symbol, "close",
               "closed " + wire_number(qty) + " at market" +
                   (avg > 0 ? " at " + wire_number(avg) : std::string()) + ": " + why,
               {{"qty", qty}, {"price", avg}, {"why", why}});
    const auto order_id = integer_of(order, "orderId");
    // The fills are looked up by order id, so without one the close stays in the action log but
    // gets no journal row.
    if (order_id == 0) continue;
    BinanceParams fills_of{{"symbol", symbol}, {"orderId", std::to_string(order_id)}};
    auto fills = co_await binance_signed_request(http, credentials, "GET", "/fapi/v1/userTrades",
                                                 std::move(fills_of));
    // The position is already closed by now, so unreadable fills cost only this order's journal
    // rows; the other orders and the clearing still follow.
    if (!fills || !fills->is_array()) {
      const auto error =
          fills ? std::string("unexpected userTrades response shape") : fills.error();
      log.record(account, symbol, "refusal",
                 "could not read the close's fills for the journal: " + error, {{"error", error}});
      continue;
    }
    for (const auto& fill : fills->as_array()) {
      // A reference of zero or less means no decision price, and the row then keeps its slippage
      // fields null.
      auto row =
          close_row(symbol, fill, reference > 0 ? std::optional(reference) : std::nullopt, avg);
      if (!row) continue;
      if (auto stored = records.journal->upsert(account, json::serialize(*row)); !stored) {
        log.record(account, symbol, "refusal", "the journal refused the close: " + stored.error(),
                   {{"error", stored.error()}});
      }
    }
  }
  // This also runs when the close returned no orders, so leftovers of an already flat symbol are
  // cleared too. The arguments can be moved because nothing here uses them, or the log reference
  // taken from the records, afterwards.
  co_await clear_after_close(std::move(http), std::move(credentials), account, std::move(symbol),
                             std::move(records));
}

}  // namespace ht::service
