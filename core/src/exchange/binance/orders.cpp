/*
 * Turns trading operations into signed Binance futures requests, and the replies into JSON rows,
 * one folded position or a balance. An operation checks the symbol, ids and numbers it takes
 * before it builds a parameter list, so a refused input costs no network traffic. The list then
 * goes to the signed sender of rest.h, whose failures come back as text in a Result. Sends with
 * POST go out once, while reads and cancels may be repeated there after a timestamp refusal.
 * Nothing is kept between calls, and the coroutines take their arguments by value so that these
 * outlive each suspension.
 */
#include "exchange/binance/orders.h"

#include <fmt/format.h>

#include <cmath>
#include <utility>

#include "exchange/json_fields.h"
#include "exchange/venue_checks.h"
#include "exchange/wire_number.h"
#include "net/coroutine_warnings.h"

namespace ht {
namespace {

// Shared by both forms of a new order, so that they refuse the same inputs. The first check that
// fails gives the error text; side and type are passed on to the exchange as they are.
Status check_order(const OrderArgs& order) {
  if (auto s = check_binance_symbol(order.symbol); !s) return s;
  if (auto s = check_binance_client_id(order.client_order_id); !s) return s;
  // The quantity is checked even when close_position will leave it out of the request.
  return check_finite(
      "binance",
      {{"quantity", order.quantity}, {"price", order.price}, {"stop price", order.stop_price}});
}

// Copies the rows, because the reply that owns the array is local to the calling coroutine and
// ends with it.
std::vector<boost::json::value> elements(const boost::json::array& array) {
  return {array.begin(), array.end()};
}

// The rows of an open-algo-orders reply: an array, or an object's "orders" array; else none.
std::vector<boost::json::value> algo_rows(const boost::json::value& reply) {
  if (const auto* array = reply.if_array()) return elements(*array);
  if (const auto* orders = json_member(reply, "orders"); orders != nullptr && orders->is_array()) {
    return elements(orders->get_array());
  }
  return {};
}

// Takes the whole Result so that a failed request passes through with its own text. Unlike
// algo_rows, a reply of another shape is an error here: an empty list would read as having no
// position.
Result<std::vector<boost::json::value>> position_rows(Result<boost::json::value> reply) {
  if (!reply) return fail(reply.error());
  if (!reply->is_array()) return fail("unexpected positionRisk response shape");
  return elements(reply->get_array());
}

}  // namespace

// The order of the entries is the order on the wire: the query is signed and sent exactly as this
// list runs.
BinanceParams build_order_params(const OrderArgs& order) {
  BinanceParams params;
  // Nine covers a limit order with everything set: four fixed entries, quantity and reduceOnly,
  // price and timeInForce, stopPrice.
  params.reserve(9);
  params.emplace_back("symbol", order.symbol);
  params.emplace_back("side", order.side);
  params.emplace_back("type", order.type);
  params.emplace_back("newClientOrderId", order.client_order_id);
  // close_position wins over the other two fields: with it set, neither quantity nor reduceOnly is
  // sent, whatever the order holds.
  if (order.close_position) {
    params.emplace_back("closePosition", "true");
  } else {
    params.emplace_back("quantity", wire_number(order.quantity));
    if (order.reduce_only) params.emplace_back("reduceOnly", "true");
  }
  // The presence of a price decides this, not the order type, so a caller that wants a MARKET
  // order has to leave the price empty or timeInForce goes out with it.
  if (order.price) {
    params.emplace_back("price", wire_number(*order.price));
    params.emplace_back("timeInForce", "GTC");
  }
  if (order.stop_price) params.emplace_back("stopPrice", wire_number(*order.stop_price));
  if (order.type == "MARKET") params.emplace_back("newOrderRespType", "RESULT");
  return params;
}

// The order is posted once. After a failure that leaves its fate unclear, such as a lost reply,
// binance_query_order with the same client order id tells whether it arrived.
boost::asio::awaitable<Result<boost::json::value>> binance_new_order(VenueHttp http,
                                                                     VenueCredentials credentials,
                                                                     OrderArgs order) {
  if (auto checked = check_order(order); !checked) co_return fail(checked.error());
  co_return co_await binance_signed_request(std::move(http), std::move(credentials), "POST",
                                            "/fapi/v1/order", build_order_params(order));
}

// Same checks and parameters as binance_new_order, but the reply also carries the milliseconds
// spent on signing and on the round trip.
boost::asio::awaitable<Result<SignedReply>> binance_new_order_timed(VenueHttp http,
                                                                    VenueCredentials credentials,
                                                                    OrderArgs order) {
  if (auto checked = check_order(order); !checked) co_return fail(checked.error());
  co_return co_await binance_signed_request_timed(std::move(http), std::move(credentials), "POST",
                                                  "/fapi/v1/order", build_order_params(order));
}

boost::asio::awaitable<Result<std::optional<boost::json::value>>> binance_query_order(
    VenueHttp http, VenueCredentials credentials, std::string symbol, std::string client_order_id) {
  if (auto s = check_binance_symbol(symbol); !s) co_return fail(s.error());
  if (auto s = check_binance_client_id(client_order_id); !s) co_return fail(s.error());
  BinanceParams params{{"symbol", std::move(symbol)},
                       {"origClientOrderId", std::move(client_order_id)}};
  auto reply = co_await binance_signed_request(std::move(http), std::move(credentials), "GET",
                                               "/fapi/v1/order", std::move(params));
  if (reply) co_return std::optional<boost::json::value>(std::move(*reply));
  // The code is looked for in the text that rest.cpp builds for a refusal, such as "binance
  // <status>: <msg> (code=Some(-2013))", so the two formats must change together. The closing
  // bracket keeps a longer code such as -20131 from matching. A network failure does not match and
  // stays an error, so a caller never takes an unanswered question for a missing order.
  if (reply.error().find("code=Some(-2013)") != std::string::npos) {
    co_return std::optional<boost::json::value>();
  }
  co_return fail(reply.error());
}

boost::asio::awaitable<Result<std::optional<boost::json::value>>> binance_query_algo_order(
    VenueHttp http, VenueCredentials credentials, std::string client_algo_id) {
  if (auto s = check_binance_client_id(client_algo_id); !s) co_return fail(s.error());
  BinanceParams params{{"clientAlgoId", std::move(client_algo_id)}};
  auto reply = co_await binance_signed_request(std::move(http), std::move(credentials), "GET",
                                               "/fapi/v1/algoOrder", std::move(params));
  if (reply) co_return std::optional<boost::json::value>(std::move(*reply));
  // The same match on the refusal text as in binance_query_order: success with an empty optional
  // means the exchange answered that it has no such order.
  if (reply.error().find("code=Some(-2013)") != std::string::npos) {
    co_return std::optional<boost::json::value>();
  }
  co_return fail(reply.error());
}

// No refusal code is turned into success here, unlike in the queries: cancelling an order that has
// already filled comes back as a failure, which the caller has to tell apart by its code.
boost::asio::awaitable<Result<boost::json::value>> binance_cancel_order(
    VenueHttp http, VenueCredentials credentials, std::string symbol, std::string client_order_id) {
  if (auto s = check_binance_symbol(symbol); !s) co_return fail(s.error());
  if (auto s = check_binance_client_id(client_order_id); !s) co_return fail(s.error());
  BinanceParams params{{"symbol", std::move(symbol)},
                       {"origClientOrderId", std::move(client_order_id)}};
  co_return co_await binance_signed_request(std::move(http), std::move(credentials), "DELETE",
                                            "/fapi/v1/order", std::move(params));
}

// Reaches the plain orders; conditional ones rest under other paths and need
// binance_cancel_all_algo_orders as well.
boost::asio::awaitable<Result<boost::json::value>> binance_cancel_all_orders(
    VenueHttp http, VenueCredentials credentials, std::string symbol) {
  if (auto s = check_binance_symbol(symbol); !s) co_return fail(s.error());
  BinanceParams params{{"symbol", std::move(symbol)}};
  co_return co_await binance_signed_request(std::move(http), std::move(credentials), "DELETE",
                                            "/fapi/v1/allOpenOrders", std::move(params));
}

// The request carries neither closePosition nor reduceOnly, so the triggered order can open or
// enlarge a position. Quantity and trigger are formatted as given, so the caller rounds them to
// the step and the tick beforehand.
boost::asio::awaitable<Result<boost::json::value>> binance_place_stop_entry(
    VenueHttp http, VenueCredentials credentials, std::string symbol, std::string side,
    std::string client_algo_id, double quantity, double trigger_price) {
  if (auto s = check_binance_symbol(symbol); !s) co_return fail(s.error());
  if (auto s = check_binance_client_id(client_algo_id); !s) co_return fail(s.error());
  if (auto s = check_finite("binance", {{"quantity", quantity}, {"trigger price", trigger_price}});
      !s) {
    co_return fail(s.error());
  }
  // A conditional order names its fields differently from a plain one: triggerPrice instead of
  // stopPrice, and clientAlgoId instead of newClientOrderId.
  BinanceParams params{{"algoType", "CONDITIONAL"},
                       {"symbol", std::move(symbol)},
                       {"side", std::move(side)},
                       {"type", "STOP_MARKET"},
                       {"quantity", wire_number(quantity)},
                       {"triggerPrice", wire_number(trigger_price)},
                       {"clientAlgoId", std::move(client_algo_id)}};
  co_return co_await binance_signed_request(std::move(http), std::move(credentials), "POST",
                                            "/fapi/v1/algoOrder", std::move(params));
}

boost::asio::awaitable<Result<boost::json::value>> binance_cancel_algo_order(
    VenueHttp http, VenueCredentials credentials, std::string client_algo_id) {
  if (auto s = check_binance_client_id(client_algo_id); !s) co_return fail(s.error());
  BinanceParams params{{"clientAlgoId", std::move(client_algo_id)}};
  co_return co_await binance_signed_request(std::move(http), std::move(credentials), "DELETE",
                                            "/fapi/v1/algoOrder", std::move(params));
}

boost::asio::awaitable<Result<std::vector<boost::json::value>>> binance_open_algo_orders(
    VenueHttp http, VenueCredentials credentials, std::string symbol) {
  if (auto s = check_binance_symbol(symbol); !s) co_return fail(s.error());
  // Binance has listed open conditional orders under both paths; the second is asked only when
  // the first fails, whatever the reason.
  BinanceParams params{{"symbol", std::move(symbol)}};
  // Passed as copies, not moved, since the second request may still need all three.
  auto first =
      co_await binance_signed_request(http, credentials, "GET", "/fapi/v1/openAlgoOrders", params);
  // An empty list is an answer too, and ends the search without asking the second path.
  if (first) co_return algo_rows(*first);
  auto second = co_await binance_signed_request(std::move(http), std::move(credentials), "GET",
                                                "/fapi/v1/algoOpenOrders", std::move(params));
  if (!second) {
    co_return fail(
        fmt::format("openAlgoOrders: {}; algoOpenOrders: {}", first.error(), second.error()));
  }
  co_return algo_rows(*second);
}

boost::asio::awaitable<Result<boost::json::value>> binance_cancel_all_algo_orders(
    VenueHttp http, VenueCredentials credentials, std::string symbol) {
  if (auto s = check_binance_symbol(symbol); !s) co_return fail(s.error());
  BinanceParams params{{"symbol", std::move(symbol)}};
  co_return co_await binance_signed_request(std::move(http), std::move(credentials), "DELETE",
                                            "/fapi/v1/algoOpenOrders", std::move(params));
}

boost::asio::awaitable<Result<std::vector<boost::json::value>>> binance_position_risk(
    VenueHttp http, VenueCredentials credentials, std::string symbol) {
  if (auto s = check_binance_symbol(symbol); !s) co_return fail(s.error());
  BinanceParams params{{"symbol", std::move(symbol)}};
  auto reply = co_await binance_signed_request(std::move(http), std::move(credentials), "GET",
                                               "/fapi/v2/positionRisk", std::move(params));
  co_return position_rows(std::move(reply));
}

boost::asio::awaitable<Result<PositionUpdateFrame>> binance_position(VenueHttp http,
                                                                     VenueCredentials credentials,
                                                                     std::string symbol) {
  // The symbol is checked inside this call. It is copied rather than moved because the fold below
  // still needs it.
  auto rows = co_await binance_position_risk(std::move(http), std::move(credentials), symbol);
  if (!rows) co_return fail(rows.error());
  co_return fold_binance_position(*rows, symbol);
}

// For example, rows of 0.5 and -0.2 give a size of 0.3, with the entry and liquidation price of
// the 0.5 row. Rows of 0.3 and -0.3 give size 0 but still carry the prices of the second, so a
// zero size does not imply a zero entry.
PositionUpdateFrame fold_binance_position(std::span<const boost::json::value> rows,
                                          std::string_view symbol) {
  PositionUpdateFrame out;
  out.symbol = std::string(symbol);
  const boost::json::value* main = nullptr;
  double largest = 0;
  for (const auto& row : rows) {
    const double amount = binance_amount(row, "positionAmt").value_or(0);
    out.size += amount;
    out.unrealized_pnl += binance_amount(row, "unRealizedProfit").value_or(0);
    // At least as large: the last of equal rows is the main row.
    if (main == nullptr || std::abs(amount) >= largest) {
      main = &row;
      largest = std::abs(amount);
    }
  }
  // Without rows there is no main row, and both prices keep the defaults of the frame.
  if (main != nullptr) {
    out.entry = binance_amount(*main, "entryPrice").value_or(0);
    out.liq_price = binance_amount(*main, "liquidationPrice").value_or(0);
  }
  return out;
}

boost::asio::awaitable<Result<double>> binance_balance(VenueHttp http,
                                                       VenueCredentials credentials) {
  auto reply = co_await binance_signed_request(std::move(http), std::move(credentials), "GET",
                                               "/fapi/v2/balance", BinanceParams{});
  if (!reply) co_return fail(reply.error());
  if (!reply->is_array()) co_return fail("unexpected balance response shape");
  for (const auto& row : reply->get_array()) {
    const auto* asset = json_member(row, "asset");
    if (asset == nullptr || !asset->is_string() || asset->get_string() != "USDT") continue;
    const auto balance = binance_amount(row, "balance");
    // An unreadable balance ends the call as a failure, where the position fold counts such a
    // field as 0: a made-up zero would look like an empty wallet.
    if (!balance) co_return fail("bad balance field");
    co_return *balance;
  }
  co_return fail("no USDT balance entry");
}

// A JSON number is refused like a missing member; the amount has to be text, as in "0.5".
std::optional<double> binance_amount(const boost::json::value& row, std::string_view key) {
  const auto* member = json_member(row, key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  const auto value = parse_decimal_text(member->get_string());
  // Keeps infinities and NaN out, since one such row would spoil the sums and the comparison of
  // sizes in fold_binance_position.
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

}  // namespace ht
