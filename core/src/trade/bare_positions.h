#pragma once

// Open positions that nothing protects: no stop resting at the venue and no bracket or exit plan
// of the terminal waiting to place one. Each is announced once with a `criticalAlert` and
// forgotten once it is protected or closed, so that losing its stop later is announced again.
// Binance USD-M finds them in its account reconcile; the venues without an account stream (OKX,
// Bybit, Bitget and Binance spot) in the position poll of the pages.

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "exchange/records.h"
#include "exchange/venue_http.h"

namespace ht {

class AppHandle;
struct TradeState;

// "Position <symbol> <size> has no stop-loss on the exchange and no bracket waiting for it — it
// is UNPROTECTED, protect or close it manually"; `venue`, when given, follows the size as
// "on <venue>".
std::string bare_position_alert(std::string_view symbol, double size, std::string_view venue = {});

// Whether the position under `key` is announced now: true only the first time it is seen bare.
bool first_seen_bare(TradeState& trade, const std::string& key);

// The position under `key` is protected or closed: a later loss of its stop is announced again.
void forget_bare(TradeState& trade, const std::string& key);

// A stop of `stop_side` ("BUY" or "SELL") now rests for `symbol` on `venue`, as the account stream
// reported it: the position it closes is protected, so a later loss of this stop is announced
// again, however briefly it rested between two reconcile passes.
void note_resting_stop(TradeState& trade, std::string_view venue, std::string_view symbol,
                       std::string_view stop_side);

// The terminal has just placed the stop of `symbol`'s position on `venue`, a venue without an
// account stream: the position is protected, so losing that stop later is announced again, even
// when it is lost before any poll saw it resting.
void note_stop_placed(TradeState& trade, std::string_view venue, std::string_view symbol);

// The position poll's check of `venue` ("okx", "bybit", "bitget" or "binance-spot"): the polled
// `position`, when open and without a resting stop (asked twice, so that a stop being placed right
// now is not taken for a missing one) and, on Binance spot, without an exit plan carrying a stop
// waiting for its symbol, raises one `criticalAlert`. A look-up that fails says nothing: the next
// poll asks again.
boost::asio::awaitable<void> check_polled_position(AppHandle& app, TradeState& trade,
                                                   VenueHttp http, std::string venue,
                                                   PositionUpdateFrame position);

}  // namespace ht
