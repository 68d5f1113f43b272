#pragma once

// The follow-ups of the account stream, each a task of its own on the runtime: the protection of
// a freshly filled entry, the losing-streak check after a closing fill and the sweep of exit
// orders a flat symbol left behind; and the handler that turns one stream frame into its events
// and starts them.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "exchange/venue_credentials.h"
#include "exchange/venue_http.h"
#include "trade/pending_brackets.h"

namespace ht {

class AppHandle;
struct TradeState;
class ArmingMark;

// Places the bracket's stop loss and then its take-profit legs. A stop loss that cannot be placed
// closes the position at market and raises one `criticalAlert`; refused legs raise one too.
boost::asio::awaitable<void> place_sl_after_fill(PendingSl bracket, AppHandle& app, VenueHttp http,
                                                 VenueCredentials credentials);

// place_sl_after_fill with the symbol marked as being armed (`mark`) until it is done.
boost::asio::awaitable<void> arm_marked(std::shared_ptr<ArmingMark> mark, PendingSl bracket,
                                        AppHandle& app, VenueHttp http,
                                        VenueCredentials credentials);

// 1.5 s after a fill with realized profit: when the symbol is then flat, the losing-streak rule
// and a save of risk_state.json.
boost::asio::awaitable<void> tilt_check_after_close(TradeState& trade, std::string symbol);

// 1 s after the symbol went flat at `flat_ms` (wall time): when it is still flat in the stream's
// amounts and in the venue's own position, cancels its conditional exits created before
// `flat_ms`, keeping the program's pending stop entries ("hta-…"). A newer order belongs to a
// position opened since, so it is never swept.
boost::asio::awaitable<void> sweep_leftover_exits(TradeState& trade, std::string symbol,
                                                  VenueHttp http, VenueCredentials credentials,
                                                  std::uint64_t flat_ms);

// One text frame of the stream: its line, its events and its follow-ups (account_frames.h),
// the hedge-mode position reconciles awaited one after another.
boost::asio::awaitable<void> user_stream_handle_frame(std::string text, AppHandle& app,
                                                      TradeState& trade, VenueHttp http,
                                                      VenueCredentials credentials);

// Starts a task of the trading side on a strand of its own; nobody waits for it.
void spawn_trade_task(AppHandle& app, boost::asio::awaitable<void> task);

}  // namespace ht
