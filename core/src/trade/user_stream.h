#pragma once

// The Binance USD-M user-data stream: one task per stored key set that keeps a websocket to the
// account's stream open, hands its frames to the frame handler, keeps the listen key alive and
// re-reads the account every 7 seconds; and the symbols whose positions and conditional orders
// those passes re-read, with the `watch_position` command that adds one.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "exchange/venue_credentials.h"
#include "exchange/venue_http.h"
#include "feed/stop_signal.h"
#include "net/ws_client.h"
#include "trade/trade_state.h"

namespace ht {

class AppHandle;

// Adds a symbol to the process's watched set; nothing ever removes one.
void watch_symbol(const std::string& symbol);

// The watched symbols in ascending byte order.
std::vector<std::string> watched_symbols_snapshot();

// The body of `watch_position`: watches the symbol and, with Binance keys stored, starts its
// positions and conditional-order reconcile as a task of its own. Never fails.
void watch_position(AppHandle& app, const std::string& symbol);

// The body of `start_user_stream`, also run by the key commands once they have stored keys.
// Without stored Binance keys: "API keys are not set", and a running stream stays as it is.
// Otherwise the running stream's stop signal is sent and replaced by a new one, and a new stream
// task for the stored keys and `symbol` starts; nobody waits for it.
Status start_user_stream(AppHandle& app, TradeState& state, const std::string& symbol);

// The stream's websocket address for a listen key: the live origin's "/private/ws" with the key
// and the three account events in its query, or the test network's "/ws/<key>". The key is
// percent-encoded, so whatever the venue answers names one stream.
std::string user_stream_url(const UserStreamOrigins& origins, bool testnet,
                            std::string_view listen_key);

// What one stream task works with, copied when it starts.
struct UserStreamInputs {
  // The registered trade state; without one the frames and the reconciles that need it are
  // skipped. The task keeps it alive while it runs.
  std::shared_ptr<TradeState> trade;
  VenueHttp http;  // its clock times the keep-alive, the reconcile passes and the retry wait
  VenueCredentials credentials;
  std::string symbol;
  UserStreamOrigins origins;
  net::WsClient ws;
  // Held weakly: the task ends once it reads true or finds the sending side released.
  std::weak_ptr<StopSignal> stop;
};

// The stream task: connections one after another, each from a new listen key to its end, with
// the link state recorded and a wait of 3 s after each failed one, until the stop signal ends it.
boost::asio::awaitable<void> user_stream_task(AppHandle& app, UserStreamInputs in);

}  // namespace ht
