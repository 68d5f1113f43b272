#pragma once

// Moving the exits of a Binance spot holding. Binance cannot amend resting orders, and the coins
// a resting sell reserves cannot be sold twice, so a spot edit lifts every resting sell of the
// symbol and places the exits again for the coins then free. Once the old exits are gone, any
// failure leaves the coins unprotected: the windows receive a `criticalAlert` naming them.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "wire/inputs.h"

namespace ht {

class AppHandle;
struct TradeState;

// The "binance-spot" branch of modify_tp and modify_sl. `stop`: the new stop, else the resting
// one; `legs`: the new take-profit legs, else the resting take-profit as one leg of the whole
// holding (an empty list drops it). The new exits carry the base id "ht-mod-<ms>".
boost::asio::awaitable<Status> spot_modify_bracket(AppHandle& app, TradeState& trade,
                                                   std::string symbol, std::optional<double> stop,
                                                   std::optional<std::vector<TpLegInput>> legs);

// The exits of a spot holding were lifted and could not be placed again: tells every window, as a
// `criticalAlert`, which coins are left without a stop and why.
void announce_unprotected_holding(AppHandle& app, const std::string& symbol,
                                  const std::string& holding, const std::string& why);

}  // namespace ht
