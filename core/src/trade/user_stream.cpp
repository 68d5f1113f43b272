#include "trade/user_stream.h"

#include <mutex>
#include <set>

#include "app/app_handle.h"
#include "trade/account_followups.h"
#include "trade/account_reconcile.h"
#include "trade/trade_state.h"

// GCC 12 inlines the coroutine frames' own operator delete next to Asio's aligned allocation
// and then warns that the two do not match, though Asio pairs them itself.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace ht {
namespace {

struct Watched {
  std::mutex mutex;
  std::set<std::string> symbols;
};

Watched& watched() {
  static Watched w;
  return w;
}

}  // namespace

void watch_symbol(const std::string& symbol) {
  std::lock_guard lock(watched().mutex);
  watched().symbols.insert(symbol);
}

std::vector<std::string> watched_symbols_snapshot() {
  std::lock_guard lock(watched().mutex);
  return {watched().symbols.begin(), watched().symbols.end()};
}

void watch_position(AppHandle& app, const std::string& symbol) {
  watch_symbol(symbol);
  auto trade = app.states().find<TradeState>();
  if (!trade) return;
  auto credentials = binance_credentials(*trade);
  auto http = trade_venue_http(*trade);
  if (!credentials || !http) return;
  // The task keeps the trade state alive for as long as it runs.
  spawn_trade_task(
      app,
      [](AppHandle& app, std::shared_ptr<TradeState> trade, VenueHttp http,
         VenueCredentials credentials, std::string symbol) -> boost::asio::awaitable<void> {
        co_await reconcile_task(app, *trade, std::move(http), std::move(credentials),
                                std::move(symbol));
      }(app, trade, *http, *credentials, symbol));
}

}  // namespace ht
