#pragma once

// The protection of a Binance USD-M position, held by the exchange as conditional orders: one
// stop-loss leg that closes the whole position, one or more take-profit legs, and, when
// protection cannot be placed, the close of the position at market. The legs go out through the
// protective sender (binance_send_protective), which sends once more after a timestamp refusal.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.h"
#include "exchange/binance/rest.h"
#include "trade/order_params.h"

namespace ht {

// The side that closes a position opened with `entry_side`: "SELL" for exactly "BUY", else "BUY".
std::string closing_side(std::string_view entry_side);

// Whether Binance refused a closing (closePosition) order because one of its kind already rests
// in that direction (-4130): the venue holds one closing stop and one closing take-profit per
// direction, so a replacement has to wait for the old one to go.
bool binance_closing_order_rests(const std::string& error);

// A STOP_MARKET conditional order with closePosition=true at the stop price brought to the
// nearest tick: it closes whatever position exists when it triggers. Its clientAlgoId is the
// "SL" client order id of `now_ms`.
boost::asio::awaitable<Result<boost::json::value>> binance_place_stop_loss(
    VenueHttp http, VenueCredentials credentials, std::string symbol, std::string entry_side,
    double stop_price, double price_tick, std::uint64_t now_ms);

// A TAKE_PROFIT_MARKET conditional order at the price brought to the nearest tick: with a
// quantity (floored to the step) reduce-only, without one closePosition=true.
boost::asio::awaitable<Result<boost::json::value>> binance_place_tp_leg(
    VenueHttp http, VenueCredentials credentials, std::string symbol, std::string entry_side,
    double price, std::optional<double> quantity, double price_tick, double qty_step,
    std::uint64_t now_ms);

// The legs one after another in list order, each with its own quantity except the last, which
// closes whatever remains. A refused leg does not stop the later ones: it writes one "[trade] TP
// ladder leg" line to standard error and adds "TP @ <price>: <error>" to the returned list, which
// is empty when every leg was accepted.
boost::asio::awaitable<std::vector<std::string>> binance_place_tp_ladder(
    VenueHttp http, VenueCredentials credentials, std::string symbol, std::string entry_side,
    std::vector<TpLegInput> legs, double price_tick, double qty_step, std::uint64_t now_ms);

// Cancels the symbol's open orders (a failure ends it), then its conditional orders (a failure is
// ignored), then closes its position rows (binance_close_position_rows).
boost::asio::awaitable<Result<std::vector<boost::json::value>>> binance_market_flatten(
    VenueHttp http, VenueCredentials credentials, std::string symbol);

// Reads the symbol's position rows (a failure ends it) and sends a reduce-only MARKET order for
// the exact amount of every open row on its closing side, id tag "FLAT". The first refused order
// ends it with its text; orders already sent stay sent. Returns the replies of the orders sent.
boost::asio::awaitable<Result<std::vector<boost::json::value>>> binance_close_position_rows(
    VenueHttp http, VenueCredentials credentials, std::string symbol);

// A float as a diagnostic line shows a quantity: always with digits after the point ("1.0"), in
// exponent form below 1e-4 and from 1e16 on ("1e-5", "1.5e16").
std::string debug_number(double value);

}  // namespace ht
