/*
 * An amend runs in a fixed order: the input is checked and rounded locally, the risk gate is asked
 * if the quantity grows, the exchange is sent the change, and only then is the waiting bracket
 * moved and saved. The same rounded price serves the cap check, the request and the bracket's
 * shift, so all three agree. The order's client id is also the key of its bracket in the pending
 * map.
 */
#include "trade/modify_limit.h"

#include <boost/json/value.hpp>

#include "exchange/binance/orders.h"
#include "exchange/binance/rest.h"
#include "exchange/json_fields.h"
#include "exchange/order_params.h"
#include "exchange/wire_number.h"
#include "net/coroutine_warnings.h"
#include "trade/order_side.h"
#include "trade/pending_brackets.h"
#include "trade/risk_gate.h"
#include "trade/trade_state.h"

namespace ht {
namespace {

// The position cap for an amend that raises the order's quantity; success when it does not.
boost::asio::awaitable<Status> check_quantity_raise(TradeState& trade, VenueHttp http,
                                                    VenueCredentials credentials,
                                                    std::string symbol, std::string order_id,
                                                    double quantity, double price) {
  // `http`, `credentials` and `symbol` are not moved here because the position request below needs
  // them again.
  auto current = co_await binance_query_order(http, credentials, symbol, std::move(order_id));
  if (!current) co_return fail(current.error());
  // An order the exchange does not know is refused by the amend itself, in the exchange's words.
  if (!*current) co_return ok_status();
  const double original = json_text_f64(json_member(**current, "origQty"));
  // An amend that keeps or lowers the quantity ends here, without a position request.
  if (!(quantity > original)) co_return ok_status();
  const double executed = json_text_f64(json_member(**current, "executedQty"));
  auto position =
      co_await binance_position(std::move(http), std::move(credentials), std::move(symbol));
  if (!position) co_return fail(position.error());
  // Only the unfilled part counts as new exposure, since what has filled is already in the
  // position. With quantity 5, executed 2 and price 100 the order adds 300, and a position of size
  // 1 counts as 100 beside it.
  const double notional = (quantity - executed) * price;
  const double position_usd = position->size * price;
  const auto refusal = trade.risk.with(
      [&](const RiskState& risk) { return risk_position_cap_check(risk, notional, position_usd); });
  if (refusal) co_return fail(risk_rejection_text(*refusal));
  co_return ok_status();
}

// Moves the bracket waiting for `order_id` by `delta`: its stop and every take-profit price.
void shift_bracket(TradeState& trade, const std::string& order_id, double delta) {
  trade.pending.with([&](PendingMap& pending) {
    auto it = pending.find(order_id);
    // Nothing to move when the entry has no bracket or a fill has already taken it out.
    if (it == pending.end()) return;
    PendingSl& bracket = it->second;
    if (bracket.sl_price) *bracket.sl_price += delta;
    if (bracket.tp_legs) {
      for (auto& leg : *bracket.tp_legs) leg.price += delta;
    }
  });
}

}  // namespace

boost::asio::awaitable<Status> modify_limit(TradeState& trade, std::string symbol,
                                            std::string order_id, std::string side, double qty,
                                            double new_price, std::optional<double> old_price,
                                            double price_tick, double qty_step) {
  auto checked_side = order_side(side);
  if (!checked_side) co_return fail(checked_side.error());
  auto credentials = binance_credentials(trade);
  if (!credentials) co_return fail(credentials.error());
  // With a tick of 0.1, 100.26 becomes 100.3; with a step of 0.01, a quantity of 1.239 becomes
  // 1.23.
  const double price = round_to_tick(new_price, price_tick);
  const double quantity = format_to_step(qty, qty_step);
  if (auto s = check_binance_symbol(symbol); !s) co_return fail(s.error());
  if (auto s = check_binance_client_id(order_id); !s) co_return fail(s.error());
  auto http = trade_venue_http(trade);
  if (!http) co_return fail(http.error());

  // A refusal or a failed look-up returns before the amend is sent, leaving order and bracket as
  // they were.
  auto allowed =
      co_await check_quantity_raise(trade, *http, *credentials, symbol, order_id, quantity, price);
  if (!allowed) co_return fail(allowed.error());

  BinanceParams params{{"symbol", symbol},
                       {"origClientOrderId", order_id},
                       {"side", std::move(*checked_side)},
                       {"quantity", wire_number(quantity)},
                       {"price", wire_number(price)}};
  auto amended = co_await binance_signed_request(std::move(*http), std::move(*credentials), "PUT",
                                                 "/fapi/v1/order", std::move(params));
  if (!amended) co_return fail(amended.error());

  // Without the old price the distance is unknown and the bracket stays put. Moving from 100 to
  // 101.5 shifts by 1.5: a stop at 95 goes to 96.5 and a target at 110 to 111.5.
  if (old_price && *old_price > 0) {
    shift_bracket(trade, order_id, price - *old_price);
    // Runs after the shift has left the pending map, because the save takes its own copy of that
    // map.
    save_pending_brackets(trade);
  }
  co_return ok_status();
}

}  // namespace ht
