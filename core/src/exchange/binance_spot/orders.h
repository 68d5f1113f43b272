#pragma once

// The Binance spot operations of the trading side ("binance-spot", long only): an order, the
// protective exit of a holding (an OCO pair, a lone stop-loss or a lone take-profit), cancels, and
// the balance of one asset. Each is one signed request of the shared Binance sender and keeps no
// state; only the exits, through the protective sender, are sent once more after a timestamp
// refusal. Symbols and client ids are checked before anything is sent.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "exchange/binance/rest.h"

namespace ht {

struct SpotOrderRequest {
  VenueCredentials credentials;
  std::string symbol;
  std::string side;  // upper-cased on the wire
  std::string type;  // upper-cased on the wire; LIMIT in any case needs a price
  double quantity = 0;
  std::optional<double> price;  // sent only with a LIMIT order
  std::string client_order_id;
};

// The exit of a holding: always a sell of the whole quantity. The callers pass the quantity on
// the lot step and the prices on the tick.
struct SpotBracketRequest {
  VenueCredentials credentials;
  std::string symbol;
  std::string base_client_id;  // the legs carry it followed by "-tp" and "-sl"
  double quantity = 0;
  std::optional<double> stop_loss;
  std::optional<double> take_profit;
  double price_tick = 0;
};

struct SpotBalance {
  double free = 0;
  double locked = 0;
};

// Exactly eight decimals (the nearest such decimal), then trailing zeros and a trailing point
// dropped: 0.1 → "0.1", 25000 → "25000", 0.000000001 → "0". Every number sent to spot.
std::string format_spot_number(double value);

// The limit price of a stop-loss leg: the stop × 0.995 floored to the tick, so that the sell
// still fills when the price falls through the stop.
double spot_stop_limit_price(double stop, double price_tick);

// POST /api/v3/order: symbol, side, type, quantity, newClientOrderId, newOrderRespType=FULL (the
// reply lists its fills), then timeInForce=GTC and the price for a LIMIT order only. A LIMIT order
// without a price fails with "a LIMIT order needs a price" and nothing is sent.
boost::asio::awaitable<Result<boost::json::value>> binance_spot_new_order(VenueHttp http,
                                                                          SpotOrderRequest order);

// Nothing to place (JSON null) without either price; a take-profit alone is a LIMIT sell
// "<base>-tp"; a stop alone a STOP_LOSS_LIMIT sell "<base>-sl"; both one OCO list under the base
// id with a LIMIT_MAKER leg above and the stop-limit leg below.
boost::asio::awaitable<Result<boost::json::value>> binance_spot_place_bracket(
    VenueHttp http, SpotBracketRequest bracket);

// GET /api/v3/order by client order id: the order, or none when Binance does not know the id
// (-2013); any other failure is its text.
boost::asio::awaitable<Result<std::optional<boost::json::value>>> binance_spot_query_order(
    VenueHttp http, VenueCredentials credentials, std::string symbol, std::string client_order_id);

// DELETE /api/v3/order by client order id.
boost::asio::awaitable<Result<boost::json::value>> binance_spot_cancel_order(
    VenueHttp http, VenueCredentials credentials, std::string symbol, std::string client_order_id);

// DELETE /api/v3/openOrders. Binance answers -2011 when nothing was open: that is success, as
// JSON null.
boost::asio::awaitable<Result<boost::json::value>> binance_spot_cancel_all(
    VenueHttp http, VenueCredentials credentials, std::string symbol);

// GET /api/v3/account with omitZeroBalances=true: the free and locked amount of `asset` (exact
// name), both 0 when the account does not list it.
boost::asio::awaitable<Result<SpotBalance>> binance_spot_account(VenueHttp http,
                                                                 VenueCredentials credentials,
                                                                 std::string asset);

// Binance spot's client id rule: ^[a-zA-Z0-9-_]{1,36}$.
Status check_binance_spot_client_id(std::string_view id);

}  // namespace ht
