#pragma once

// The account re-read over signed REST, so that the windows stay right when stream frames are
// missed: balance, positions (which also arm triggered stop entries), conditional orders, every
// open order, today's realized loss, and the brackets of plain entries that filled or ended while
// nobody was watching. None of them fails towards its caller: failures end in a line on the
// standard error stream or in silence.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/venue_credentials.h"
#include "exchange/venue_http.h"
#include "trade/account_records.h"
#include "trade/pending_brackets.h"

namespace ht {

class AppHandle;
struct TradeState;

// The number rule: a JSON number, or a string that reads as one.
std::optional<double> number_rule(const boost::json::value* member);

// The rows of `algoOrdersUpdate`, a conditional order without a required member left out.
std::vector<AlgoOrderRow> algo_orders_payload(std::span<const boost::json::value> orders);

// The rows of `openOrdersSnapshot`: the plain open orders, then the conditional ones.
std::vector<SnapshotRow> open_orders_rows(const boost::json::value& orders,
                                          const boost::json::value& algo_orders);

boost::asio::awaitable<void> reconcile_balance(AppHandle& app, VenueHttp http,
                                               VenueCredentials credentials);

// `positionUpdate` for the symbol. With a position open, a pending stop entry of its side is
// armed first, but only one the venue reported triggered or one no longer among the symbol's
// open conditional orders: a resting stop entry is never armed by some other position. The
// answer is shown only while no later ask for the symbol's position has gone out.
boost::asio::awaitable<void> reconcile_positions(AppHandle& app, TradeState& trade, VenueHttp http,
                                                 VenueCredentials credentials, std::string symbol);

// `algoOrdersUpdate` for the symbol: its open conditional orders as the venue answers them. Like
// the position's, the answer is shown only while no later ask for it has gone out: several tasks
// ask at once, and an older picture must never replace a newer one.
boost::asio::awaitable<void> reconcile_algo_orders(AppHandle& app, TradeState& trade,
                                                   VenueHttp http, VenueCredentials credentials,
                                                   std::string symbol);

boost::asio::awaitable<void> reconcile_open_orders(AppHandle& app, VenueHttp http,
                                                   VenueCredentials credentials);

// Today's realized loss from the income history into the risk record (never on the test
// network).
boost::asio::awaitable<void> reconcile_realized_loss(TradeState& trade, VenueHttp http,
                                                     VenueCredentials credentials);

// Each waiting bracket looked up by its entry's client id, run at every connect (so also at every
// start) and every pass. A bracket written ahead of its entry by a run that ended before the
// venue answered is resolved here: its entry counts only when the venue created it no earlier
// than the attempt (an earlier order of the same id bucket does not), and then it is treated as
// any other. A plain entry with an executed quantity arms its bracket (unless its stop already
// rests or the position is flat again), one that ended unfilled or that the venue does not know
// drops it, a live one keeps it. An unconfirmed stop entry that is live or went off keeps its
// bracket for the position reconcile; otherwise it goes. Brackets whose entry is being sent
// right now are left to their order path.
boost::asio::awaitable<void> reconcile_plain_brackets(AppHandle& app, TradeState& trade,
                                                      VenueHttp http, VenueCredentials credentials);

// A bracket whose entry filled while nobody watched is armed as a fill's, unless its protection
// already rests (a crash came after the order path had placed it) or the position is flat.
boost::asio::awaitable<void> arm_missed_fill(PendingSl bracket, AppHandle& app, VenueHttp http,
                                             VenueCredentials credentials);

// Every open position of the account that has no stop on its closing side resting, no bracket of
// its symbol and side waiting and no protection being placed raises one `criticalAlert`, once
// per position until it is protected or closed.
boost::asio::awaitable<void> reconcile_bare_positions(AppHandle& app, TradeState& trade,
                                                      VenueHttp http, VenueCredentials credentials);

// Whether a conditional stop (STOP_MARKET or STOP) on `closing_side` that closes the position or
// only reduces it is among the rows of the open conditional orders.
bool protective_stop_rests(std::span<const boost::json::value> rows, std::string_view closing_side);

// `reconcile_positions`, then `reconcile_algo_orders`, for one symbol.
boost::asio::awaitable<void> reconcile_task(AppHandle& app, TradeState& trade, VenueHttp http,
                                            VenueCredentials credentials, std::string symbol);

}  // namespace ht
