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

#include "base/result.h"
#include "exchange/binance/rest.h"
#include "exchange/order_params.h"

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

// One take-profit leg as it goes to the venue: a reduce-only quantity, or none for the leg that
// closes whatever remains of the position.
struct SteppedLeg {
  double price = 0;
  std::optional<double> qty;
};

// The legs as they are sent, in list order: every leg but the last with its quantity taken down to
// the step, the last closing the rest. A leg whose quantity steps down to 0 (with what was left
// over from the legs before it) goes into the next leg, so that no leg of quantity 0 is ever sent;
// the part of a quantity below the step is carried to the next leg in the same way.
std::vector<SteppedLeg> binance_stepped_legs(const std::vector<TpLegInput>& legs, double qty_step);

// The legs with their quantities scaled so that together they make `position` (what they were
// sized for is the sum of their quantities), for the targets of a position grown by an add. Legs
// whose last leg has no quantity of its own, or that make nothing, are returned as they are.
std::vector<TpLegInput> binance_legs_for_position(std::vector<TpLegInput> legs, double position);

// One resting conditional order that protects a position: on its closing side, with a client id,
// and not one of the program's own stop entries ("hta-").
struct BinanceProtective {
  std::string id;
  bool stop = false;  // a stop-loss; otherwise a take-profit
  double trigger = 0;
  bool close_position = false;
  double qty = 0;
};

// The position's protective orders among the symbol's open conditional order rows.
std::vector<BinanceProtective> binance_protective_orders(
    const std::vector<boost::json::value>& rows, std::string_view closing_side);

// Whether two prices are the same price (to a relative 1e-9).
bool same_price(double a, double b);

// What became of a stop moved to a new price (binance_move_stop_loss).
struct StopMove {
  Result<boost::json::value> placed;  // the new stop's reply, or the venue's refusal
  std::vector<std::string> gone;      // ids of the old stops that no longer rest
  bool old_resting = false;           // after a refusal: a stop (the old one) still rests
};

// Puts the position's stop at `stop_price`. The new stop is sent beside the old ones (`old`: the
// stops resting now); when the venue holds one closing stop per direction and refuses it (-4130),
// the old ones are cancelled and it is sent again, and should that be refused as well, the old
// ones are placed again at their triggers, so that a refused move leaves the old stop resting.
// The old stops it did not cancel are the caller's to cancel once the new one rests.
boost::asio::awaitable<StopMove> binance_move_stop_loss(VenueHttp http,
                                                        VenueCredentials credentials,
                                                        std::string symbol, std::string entry_side,
                                                        std::vector<BinanceProtective> old,
                                                        double stop_price, double price_tick);

// The legs one after another in list order as binance_stepped_legs sends them. A refused leg does
// not stop the later ones: it writes one "[trade] TP ladder leg" line to standard error and adds
// "TP @ <price>: <error>" to the returned list, which is empty when every leg was accepted.
boost::asio::awaitable<std::vector<std::string>> binance_place_tp_ladder(
    VenueHttp http, VenueCredentials credentials, std::string symbol, std::string entry_side,
    std::vector<TpLegInput> legs, double price_tick, double qty_step, std::uint64_t now_ms);

// The same for legs already stepped, each sent as it is (a leg without a quantity closes the
// position).
boost::asio::awaitable<std::vector<std::string>> binance_place_stepped_legs(
    VenueHttp http, VenueCredentials credentials, std::string symbol, std::string entry_side,
    std::vector<SteppedLeg> legs, double price_tick, double qty_step, std::uint64_t now_ms);

// What arming a filled entry's bracket left resting (binance_arm_bracket).
struct ArmedBracket {
  // The stop: none when the bracket has none; else the new stop's reply, or the venue's refusal.
  std::optional<Result<boost::json::value>> stop;
  // After a refused stop: a closing stop of the position rests all the same (an earlier entry's,
  // left where it was), so the position is not without one.
  bool stop_covered = false;
  std::vector<std::string> tp_refusals;  // as binance_place_tp_ladder returns them
};

// Protects the position an entry of `entry_side` filled into, which may be an add to one already
// protected: the position keeps one stop and one set of targets. The stop goes first, at once; a
// stop already resting at another price is then moved to the new one (at the same price it
// stays), and a refused move leaves it resting. Targets already resting are replaced by the
// bracket's legs sized to the whole position (their quantities scaled from what they were made
// for to the position's size); without legs in the bracket they stay as they are.
boost::asio::awaitable<ArmedBracket> binance_arm_bracket(
    VenueHttp http, VenueCredentials credentials, std::string symbol, std::string entry_side,
    std::optional<double> stop_price, std::optional<std::vector<TpLegInput>> legs,
    double price_tick, double qty_step, std::uint64_t now_ms);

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
