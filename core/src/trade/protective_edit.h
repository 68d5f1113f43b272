#pragma once

// Moving the take-profit or the stop-loss of an open position on the venue it trades on. An edit
// never leaves the position without its stop: on Binance USD-M futures the position's protective
// orders are listed first, the new stop (and the new take-profit) are placed next to them, and
// the old ones are cancelled by id only once their replacements are accepted; the program's own
// resting stop entries ("hta-") are never touched. Should a position nevertheless end an edit
// without a stop, a `criticalAlert` says so.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "exchange/venue_credentials.h"
#include "exchange/venue_http.h"
#include "wire/inputs.h"

namespace ht {

class AppHandle;
struct TradeState;

// The command `modify_tp`: one take-profit at `new_tp_price` for the whole position, and the stop
// at `keep_sl_price`. Without a stop to keep, a stop already resting is left where it is.
boost::asio::awaitable<Status> modify_tp(AppHandle& app, TradeState& trade, std::string symbol,
                                         std::string entry_side, double new_tp_price,
                                         std::optional<double> keep_sl_price, double price_tick,
                                         double qty_step, std::optional<std::string> venue);

// The command `modify_sl`: the stop at `new_sl_price`, and on Binance the take-profit legs to keep
// (none: the position keeps no take-profit).
boost::asio::awaitable<Status> modify_sl(AppHandle& app, TradeState& trade, std::string symbol,
                                         std::string entry_side, double new_sl_price,
                                         std::optional<std::vector<TpLegInput>> keep_tp_legs,
                                         double price_tick, double qty_step,
                                         std::optional<std::string> venue);

// A trigger ("slTriggerPx" or "tpTriggerPx") of the position's resting protective algo order on
// OKX, if it has one.
boost::asio::awaitable<Result<std::optional<double>>> okx_resting_trigger(
    VenueHttp http, VenueCredentials credentials, std::string symbol, std::string field);

}  // namespace ht
