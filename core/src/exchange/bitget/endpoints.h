#pragma once

// The Bitget v2 operations of the trading side, on USDT-margined futures in crossed margin:
// orders with preset stop-loss and take-profit, cancels, the position's stop-loss and
// take-profit plans, leverage, the position, open orders, the available balance, the day's
// closed positions and the close of a position. Sizes are base units. Symbols and client ids are
// checked, and numbers must be finite, before anything is sent.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "exchange/bitget/position_mode.h"
#include "exchange/bitget/rest.h"
#include "exchange/records.h"

namespace ht {

struct BitgetOrder {
  std::string symbol;      // exchange-neutral; sent as bitget_symbol
  std::string side;        // "buy" or "sell": the way the order trades (closing a long sells)
  std::string order_type;  // "market" or "limit"
  double size = 0;         // base units, quantised by the caller
  std::string client_oid;
  std::optional<double> price;
  bool reduce_only = false;  // the order closes (part of) the position
  std::optional<double> stop_loss;
  std::optional<double> take_profit;
  // The account's mode as a reply read for this order named it (a position reply showing the
  // position the order closes); absent: the mode is found as bitget_place_order says.
  std::optional<BitgetPositionMode> position_mode;
};

// POST /api/v2/mix/order/place-order: clientOid, marginCoin, marginMode crossed, orderType,
// presetStopLossPrice and presetStopSurplusPrice (each when given), price (with a price),
// productType, size, symbol, and the side in the account's position mode: one-way, `side` with
// reduceOnly "YES" for a close; hedge, tradeSide "open" or "close" with the side of the position
// opened or closed ("buy" closes a long) and no reduceOnly, which Bitget reads in one-way mode
// only. The mode is the order's own, else the one cached for the credentials, else one-way; a
// close in hedge form first reads it from the account. A refusal 40774 (the order does not fit
// the account's mode) reads the mode from the account and, when it differs, sends once more.
boost::asio::awaitable<Result<boost::json::value>> bitget_place_order(VenueHttp http,
                                                                      VenueCredentials credentials,
                                                                      BitgetOrder order);

// POST /api/v2/mix/order/cancel-order by client order id.
boost::asio::awaitable<Result<boost::json::value>> bitget_cancel_order(VenueHttp http,
                                                                       VenueCredentials credentials,
                                                                       std::string symbol,
                                                                       std::string client_oid);

// POST /api/v2/mix/order/cancel-all-orders for one symbol.
boost::asio::awaitable<Result<boost::json::value>> bitget_cancel_all(VenueHttp http,
                                                                     VenueCredentials credentials,
                                                                     std::string symbol);

// Places the position's stop-loss plan, then its take-profit plan (each when given), naming the
// position as the account's position mode wants it (read from the position reply); the first
// refusal ends it. The position's plans of a kind are listed first and cancelled only once the
// new plan of that kind is accepted, so the position never carries two stops; when they cannot
// be listed nothing is placed. The reply of the last plan placed, or an empty object.
boost::asio::awaitable<Result<boost::json::value>> bitget_move_stop(
    VenueHttp http, VenueCredentials credentials, std::string symbol,
    std::optional<double> stop_loss, std::optional<double> take_profit);

// After an entry that carried a preset stop or target: the position keeps one pos_loss and one
// pos_profit plan. Each filled entry's preset becomes a plan of the position's, so an add can
// leave two of a kind; of each kind on the entry's side (`long_side`) the newest at the entry's
// price stays (else the newest), and the rest are cancelled. Nothing is placed, so the position is
// never left without the stop it had. One plan of a kind or none: nothing is sent.
boost::asio::awaitable<Status> bitget_keep_one_protection(VenueHttp http,
                                                          VenueCredentials credentials,
                                                          std::string symbol, bool long_side,
                                                          std::optional<double> stop_loss,
                                                          std::optional<double> take_profit);

// The crossed leverage, rounded half away from zero; the position mode in the reply is noted.
boost::asio::awaitable<Result<std::uint32_t>> bitget_get_leverage(VenueHttp http,
                                                                  VenueCredentials credentials,
                                                                  std::string symbol);
boost::asio::awaitable<Result<boost::json::value>> bitget_set_leverage(VenueHttp http,
                                                                       VenueCredentials credentials,
                                                                       std::string symbol,
                                                                       std::uint32_t leverage);

// The symbol's position rows folded into one position, with the account's position mode when a
// row names it (it is noted for the credentials).
struct BitgetPosition {
  PositionUpdateFrame frame;
  std::optional<BitgetPositionMode> mode;
};
boost::asio::awaitable<Result<BitgetPosition>> bitget_single_position(VenueHttp http,
                                                                      VenueCredentials credentials,
                                                                      std::string symbol);

// The symbol's pending orders; a failure passes on.
boost::asio::awaitable<Result<std::vector<OpenOrder>>> bitget_open_orders(
    VenueHttp http, VenueCredentials credentials, std::string symbol);

// GET /api/v2/mix/order/detail: one order by client id, pending or done; an order the venue does
// not know is a failure.
boost::asio::awaitable<Result<OpenOrder>> bitget_order(VenueHttp http, VenueCredentials credentials,
                                                       std::string symbol, std::string client_oid);

// "available" of the account (read with the fixed symbol BTCUSDT in its venue form); the
// account's position mode in the reply is noted for the credentials.
boost::asio::awaitable<Result<double>> bitget_available_balance(VenueHttp http,
                                                                VenueCredentials credentials);

// The positions closed since `start_ms` (one page of 100).
boost::asio::awaitable<Result<std::vector<VenueClosedTrade>>> bitget_closed_positions(
    VenueHttp http, VenueCredentials credentials, std::int64_t start_ms);

// Cancels the symbol's orders (a failure is logged as "[bitget] cancel_all during flatten: ..."
// and passed over), then closes the position; "no position" (any case) means there was none:
// success. Returns the replies collected.
boost::asio::awaitable<Result<std::vector<boost::json::value>>> bitget_flatten(
    VenueHttp http, VenueCredentials credentials, std::string symbol);

// 1 to 64 letters, digits, "_" and "-".
Status check_bitget_client_oid(std::string_view id);

}  // namespace ht
