#pragma once

// The resting exits of a Binance spot holding: the sell orders that protect the coins (a stop-loss
// leg and a take-profit leg, alone or as one OCO pair), read so that they can be lifted while the
// holding changes and placed again for what is left.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "exchange/venue_credentials.h"
#include "exchange/venue_http.h"

namespace ht {

struct SpotExits {
  std::vector<std::string> sell_ids;  // client ids of every resting SELL, in listing order
  std::optional<double> stop;         // stopPrice of the first STOP_LOSS or STOP_LOSS_LIMIT sell
  std::optional<double> take_profit;  // price of the first sell of any other type
};

// Signed GET /api/v3/openOrders for the symbol. A price that is not a readable decimal string
// counts as absent; a SELL without a client id is listed with an empty one.
boost::asio::awaitable<Result<SpotExits>> spot_open_orders(VenueHttp http,
                                                           VenueCredentials credentials,
                                                           std::string symbol);

// Cancels each id in order; a failed cancel is passed over.
boost::asio::awaitable<void> cancel_spot_bracket(VenueHttp http, VenueCredentials credentials,
                                                 std::string symbol, std::vector<std::string> ids);

}  // namespace ht
