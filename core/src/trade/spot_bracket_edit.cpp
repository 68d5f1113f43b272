/*
 * Replaces the exits of a spot holding by cancelling the resting sells and arming new ones. The
 * order of the calls matters: the session and the open orders are read first, then the sells are
 * cancelled, and only then is the balance read, because the cancel frees the coins that the new
 * exits are sized by. Values the caller leaves out are taken from the orders read before the
 * cancel.
 */
#include "trade/spot_bracket_edit.h"

#include <fmt/format.h>

#include "app/app_handle.h"
#include "exchange/binance_spot/orders.h"
#include "exchange/order_params.h"
#include "exchange/wire_number.h"
#include "net/coroutine_warnings.h"
#include "trade/spot_entry.h"
#include "trade/spot_exits.h"
#include "trade/trade_state.h"
#include "wire/emit.h"

namespace ht {

void announce_unprotected_holding(AppHandle& app, const std::string& symbol,
                                  const std::string& holding, const std::string& why) {
  wire::emit_all(app, "criticalAlert",
                 fmt::format("{}: the exits could not be placed again ({}) \xE2\x80\x94 {} is "
                             "UNPROTECTED, protect or sell it manually",
                             symbol, why, holding));
}

boost::asio::awaitable<Status> spot_modify_bracket(AppHandle& app, TradeState& trade,
                                                   std::string symbol, std::optional<double> stop,
                                                   std::optional<std::vector<TpLegInput>> legs) {
  // Everything that can fail without touching an order comes first: until the cancels the old
  // exits stay as they are.
  auto session = co_await open_spot_session(trade, symbol);
  if (!session) co_return fail(session.error());
  const VenueCredentials& credentials = session->credentials;
  const VenueHttp& http = session->http;
  const InstrumentSpec& spec = session->spec;
  auto resting = co_await spot_open_orders(http, credentials, symbol);
  if (!resting) co_return fail(resting.error());

  // Between the cancels and the new exits the coins rest without a stop: the position poll must
  // not announce them as unprotected meanwhile.
  ArmingMark arming(trade, symbol);
  co_await cancel_spot_bracket(http, credentials, symbol, resting->sell_ids);
  if (!stop) stop = resting->stop;
  std::vector<TpLegInput> exits;
  if (legs) {
    exits = std::move(*legs);
  } else if (resting->take_profit) {
    // Quantity 0 leaves the leg unsized, and arm_spot_bracket then places it together with the
    // stop for the whole free balance.
    exits.push_back({*resting->take_profit, 0});
  }
  const std::string asset = spot_base_asset(symbol);
  auto balance = co_await binance_spot_account(http, credentials, asset);
  if (!balance) {
    // With no resting sell nothing was lifted, so the holding is no worse off than before and only
    // the caller learns of the error.
    if (!resting->sell_ids.empty()) {
      announce_unprotected_holding(app, symbol, "the " + asset + " held", balance.error());
    }
    co_return fail(balance.error());
  }
  // The clock reading keeps this base id apart from that of an edit made at another time;
  // arm_spot_bracket adds a suffix for each sized leg.
  const std::string id = fmt::format("ht-mod-{}", now_ms(*trade.clock));
  auto armed = co_await arm_spot_bracket(http, credentials, spec, symbol, id, stop,
                                         std::move(exits), balance->free);
  if (!armed) {
    announce_unprotected_holding(
        app, symbol, fmt::format("{} {}", wire_number(balance->free), asset), armed.error());
  }
  co_return armed;
}

}  // namespace ht
