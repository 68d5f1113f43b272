#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/fwd.hpp>
#include <boost/json/object.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "exchange/venue_credentials.h"
#include "exchange/venue_http.h"

// What every guard of the service does once it closes a position, or finds one closed: the
// position's stop and target orders go, so that a new position on the coin does not inherit them,
// and the service's own close reaches the account's journal.

namespace ht::service {

class GuardActions;
class TradeJournal;

// Where a guard's work is written down.
struct GuardRecords {
  std::shared_ptr<GuardActions> actions;
  std::shared_ptr<TradeJournal> journal;
};

// Once Binance shows the symbol flat, cancels the orders that only served the position: the
// conditional orders that close it (closePosition) or are reduce-only, and reduce-only plain
// orders (a take-profit ladder). An entry order rests on. Each cancel, and each that failed, is
// an action of the log. Nothing is sent while a position is open.
boost::asio::awaitable<void> clear_after_close(VenueHttp http, VenueCredentials credentials,
                                               std::int64_t account, std::string symbol,
                                               GuardRecords records);

// A guard's close at market: a reduce-only MARKET order for each open position row, each of its
// closing fills journaled once, then the position's orders cleared. `why` goes to the log line;
// `reference` is the price the decision was taken at, for the exit slippage of the journal row.
boost::asio::awaitable<void> guard_close(VenueHttp http, VenueCredentials credentials,
                                         std::int64_t account, std::string symbol, std::string why,
                                         double reference, GuardRecords records);

// The journal row of one closing fill as Binance lists it in userTrades (side, price, qty,
// realizedPnl, time): the row the terminal posts for the same close (extId "t-{symbol}-{time}-
// {realized × 100 rounded}"), with the exit slippage against `reference` when there is one and
// `fill_avg`, the closing order's average price. None for a fill that realized nothing.
std::optional<boost::json::object> close_row(const std::string& symbol,
                                             const boost::json::value& fill,
                                             std::optional<double> reference, double fill_avg);

}  // namespace ht::service
