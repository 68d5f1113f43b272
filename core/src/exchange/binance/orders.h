#pragma once

// The Binance USD-M futures operations of the trading side: plain orders, conditional ("algo")
// orders, position rows and the position they add up to, and the USDT wallet balance. Each is
// one signed request (the open-algo-orders list has one fallback path); none retries. Symbols and
// client ids are checked before anything is sent, and a failure is one English text.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "exchange/binance/rest.h"
#include "exchange/records.h"

namespace ht {

// A plain order. Quantising to the step and the tick is the caller's work; this side formats
// what it is given.
struct OrderArgs {
  std::string symbol;
  std::string side;  // "BUY" or "SELL"
  std::string type;  // "MARKET", "LIMIT" or another type of the exchange
  std::string client_order_id;
  double quantity = 0;
  std::optional<double> price;
  std::optional<double> stop_price;
  bool reduce_only = false;
  bool close_position = false;
};

// symbol, side, type, newClientOrderId; then closePosition=true, or quantity and (when
// reduce-only) reduceOnly=true; price and timeInForce=GTC when a price is given; stopPrice when a
// stop price is given; newOrderRespType=RESULT for a MARKET order, so that its reply already
// carries the fill.
BinanceParams build_order_params(const OrderArgs& order);

// POST /fapi/v1/order.
boost::asio::awaitable<Result<boost::json::value>> binance_new_order(VenueHttp http,
                                                                     VenueCredentials credentials,
                                                                     OrderArgs order);
boost::asio::awaitable<Result<SignedReply>> binance_new_order_timed(VenueHttp http,
                                                                    VenueCredentials credentials,
                                                                    OrderArgs order);

// GET /fapi/v1/order by the client order id it was sent with. An order the exchange does not
// know (code -2013) is no order, not an error: the order path uses this to learn whether an
// entry whose send failed reached the exchange after all.
boost::asio::awaitable<Result<std::optional<boost::json::value>>> binance_query_order(
    VenueHttp http, VenueCredentials credentials, std::string symbol, std::string client_order_id);

// DELETE /fapi/v1/order by the client order id it was sent with (symbol, then
// origClientOrderId). Binance answers -2011 for an order it does not know, which includes one
// that has already filled or ended.
boost::asio::awaitable<Result<boost::json::value>> binance_cancel_order(
    VenueHttp http, VenueCredentials credentials, std::string symbol, std::string client_order_id);

// DELETE /fapi/v1/allOpenOrders.
boost::asio::awaitable<Result<boost::json::value>> binance_cancel_all_orders(
    VenueHttp http, VenueCredentials credentials, std::string symbol);

// POST /fapi/v1/algoOrder: the conditional STOP_MARKET entry of an order, with the "hta-" id the
// caller made.
boost::asio::awaitable<Result<boost::json::value>> binance_place_stop_entry(
    VenueHttp http, VenueCredentials credentials, std::string symbol, std::string side,
    std::string client_algo_id, double quantity, double trigger_price);

// GET /fapi/v1/algoOrder by client algo id alone, with the same rule: an unknown conditional
// order (code -2013) is none. The order path uses it for a stop entry whose send ended unclear.
boost::asio::awaitable<Result<std::optional<boost::json::value>>> binance_query_algo_order(
    VenueHttp http, VenueCredentials credentials, std::string client_algo_id);

// DELETE /fapi/v1/algoOrder by client algo id alone.
boost::asio::awaitable<Result<boost::json::value>> binance_cancel_algo_order(
    VenueHttp http, VenueCredentials credentials, std::string client_algo_id);

// GET /fapi/v1/openAlgoOrders, and on any failure GET /fapi/v1/algoOpenOrders: the rows of a
// JSON array, or of the member "orders" of an object, else none. When both fail:
// "openAlgoOrders: <first>; algoOpenOrders: <second>".
boost::asio::awaitable<Result<std::vector<boost::json::value>>> binance_open_algo_orders(
    VenueHttp http, VenueCredentials credentials, std::string symbol);

// DELETE /fapi/v1/algoOpenOrders: every open conditional order of the symbol.
boost::asio::awaitable<Result<boost::json::value>> binance_cancel_all_algo_orders(
    VenueHttp http, VenueCredentials credentials, std::string symbol);

// GET /fapi/v2/positionRisk: every row of the symbol (one in one-way mode, several in hedge
// mode); "unexpected positionRisk response shape" unless the reply is an array.
boost::asio::awaitable<Result<std::vector<boost::json::value>>> binance_position_risk(
    VenueHttp http, VenueCredentials credentials, std::string symbol);

// The symbol's rows folded into one position (fold_binance_position).
boost::asio::awaitable<Result<PositionUpdateFrame>> binance_position(VenueHttp http,
                                                                     VenueCredentials credentials,
                                                                     std::string symbol);

// The signed sum of "positionAmt" and of "unRealizedProfit"; entry and liquidation price from the
// row of the largest absolute amount, the last of equal ones. A member that is missing, not a
// string or not a finite number counts as 0.
PositionUpdateFrame fold_binance_position(std::span<const boost::json::value> rows,
                                          std::string_view symbol);

// GET /fapi/v2/balance: the wallet balance (not the available balance) of the first USDT row.
boost::asio::awaitable<Result<double>> binance_balance(VenueHttp http,
                                                       VenueCredentials credentials);

// A finite amount from a JSON string member of a Binance row, the way Binance writes numbers.
std::optional<double> binance_amount(const boost::json::value& row, std::string_view key);

}  // namespace ht
