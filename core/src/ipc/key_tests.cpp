#include "ipc/key_tests.h"

#include <fmt/format.h>

#include <utility>

#include "exchange/binance/orders.h"
#include "exchange/binance_spot/orders.h"
#include "exchange/bitget/endpoints.h"
#include "exchange/bybit/endpoints.h"
#include "exchange/okx/endpoints.h"
#include "feed/text_case.h"
#include "net/coroutine_warnings.h"
#include "trade/spot_entry.h"
#include "trade/trade_state.h"
#include "trade/venue_keys.h"

namespace ht::ipc {

boost::asio::awaitable<Result<double>> test_api_keys(TradeState& trade) {
  auto credentials = binance_credentials(trade);
  if (!credentials) co_return fail(credentials.error());
  auto http = trade_venue_http(trade);
  if (!http) co_return fail(http.error());
  co_return co_await binance_balance(std::move(*http), std::move(*credentials));
}

boost::asio::awaitable<Result<double>> test_venue_api_keys(TradeState& trade, std::string venue) {
  const std::string name = unicode_lower(venue);
  auto http = trade_venue_http(trade);
  if (!http) co_return fail(http.error());
  if (name == "binance-spot") {
    auto credentials = binance_spot_credentials(trade);
    if (!credentials) co_return fail(credentials.error());
    auto usdt = co_await binance_spot_account(std::move(*http), std::move(*credentials), "USDT");
    if (!usdt) co_return fail(usdt.error());
    co_return usdt->free;
  }
  // OKX and Bitget sign with a passphrase: their lookups also refuse a key set stored without one.
  auto credentials = contract_venue_credentials(trade, name);
  if (!credentials) co_return fail(credentials.error());
  if (name == "bybit") co_return co_await bybit_wallet_balance(std::move(*http), *credentials);
  if (name == "okx") co_return co_await okx_usdt_balance(std::move(*http), *credentials);
  if (name == "bitget") co_return co_await bitget_available_balance(std::move(*http), *credentials);
  co_return fail(fmt::format("trading on {} is not supported yet", name));
}

}  // namespace ht::ipc
