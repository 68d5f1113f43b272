#pragma once

// The Bybit v5 operations of the trading side, on USDT linear perpetuals only (category
// "linear"): orders with their stop-loss and take-profit attached, cancels, the position's
// trading stop, leverage, the position and the USDT wallet balance, open orders, the day's closed
// positions, and the flatten. Each is one or a few signed requests; none keeps state or retries.
// Symbols and order link ids are checked, and prices and sizes must be finite, before anything
// is sent.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "exchange/bybit/rest.h"
#include "exchange/records.h"

namespace ht {

struct BybitOrder {
  std::string symbol;
  std::string side;        // "Buy" or "Sell"
  std::string order_type;  // "Market" or "Limit"
  double qty = 0;          // quantised by the caller
  std::optional<double> price;
  bool reduce_only = false;
  std::optional<double> stop_loss;
  std::optional<double> take_profit;
  std::string order_link_id;
};

// POST /v5/order/create: category, orderLinkId, orderType, price + timeInForce GTC (with a
// price), qty, reduceOnly true (only when set), side, symbol, and tpslMode Full with stopLoss /
// takeProfit and their LastPrice triggers (each only when given). Numbers as JSON strings.
boost::asio::awaitable<Result<boost::json::value>> bybit_create_order(VenueHttp http,
                                                                      VenueCredentials credentials,
                                                                      BybitOrder order);

// POST /v5/order/cancel by orderLinkId.
boost::asio::awaitable<Result<boost::json::value>> bybit_cancel_order(VenueHttp http,
                                                                      VenueCredentials credentials,
                                                                      std::string symbol,
                                                                      std::string order_link_id);

// POST /v5/order/cancel-all for one symbol.
boost::asio::awaitable<Result<boost::json::value>> bybit_cancel_all(VenueHttp http,
                                                                    VenueCredentials credentials,
                                                                    std::string symbol);

// POST /v5/position/trading-stop: the whole position's stop-loss and take-profit (tpslMode Full,
// positionIdx 0), each side only when given.
boost::asio::awaitable<Result<boost::json::value>> bybit_trading_stop(
    VenueHttp http, VenueCredentials credentials, std::string symbol,
    std::optional<double> stop_loss, std::optional<double> take_profit);

// POST /v5/position/set-leverage with the same leverage both ways. Bybit's 110043 ("leverage not
// modified") means it already is that: success.
boost::asio::awaitable<Status> bybit_set_leverage(VenueHttp http, VenueCredentials credentials,
                                                  std::string symbol, std::uint32_t leverage);

// The leverage of the symbol's first position row, rounded half away from zero and saturated to
// 32 bits unsigned.
boost::asio::awaitable<Result<std::uint32_t>> bybit_leverage(VenueHttp http,
                                                             VenueCredentials credentials,
                                                             std::string symbol);

// The signed size of the first position row (negative when its side is "Sell"), 0 without rows.
boost::asio::awaitable<Result<double>> bybit_position(VenueHttp http, VenueCredentials credentials,
                                                      std::string symbol);

// Every position row of the symbol folded into one position (fold_bybit_positions).
boost::asio::awaitable<Result<PositionUpdateFrame>> bybit_position_frame(
    VenueHttp http, VenueCredentials credentials, std::string symbol);

// The unified account's USDT walletBalance.
boost::asio::awaitable<Result<double>> bybit_wallet_balance(VenueHttp http,
                                                            VenueCredentials credentials);

// The symbol's open orders; any failure gives none.
boost::asio::awaitable<std::vector<OpenOrder>> bybit_open_orders(VenueHttp http,
                                                                 VenueCredentials credentials,
                                                                 std::string symbol);

// GET /v5/order/realtime with openOnly=1: one closed (filled or cancelled) order by its link id;
// an order the venue does not list as closed is a failure.
boost::asio::awaitable<Result<OpenOrder>> bybit_closed_order(VenueHttp http,
                                                             VenueCredentials credentials,
                                                             std::string symbol,
                                                             std::string order_link_id);

// The positions of every symbol closed since `start_ms` (at most 100); any failure gives none.
boost::asio::awaitable<std::vector<VenueClosedTrade>> bybit_closed_positions(
    VenueHttp http, VenueCredentials credentials, std::int64_t start_ms);

// Cancels the symbol's orders (a failure is logged as "[bybit] cancel_all during flatten: ..."
// and the close goes ahead), reads the position and closes it with a reduce-only Market order of
// the exact size, id "ht-flat-<ms>". Returns the replies collected.
boost::asio::awaitable<Result<std::vector<boost::json::value>>> bybit_flatten(
    VenueHttp http, VenueCredentials credentials, std::string symbol);

}  // namespace ht
