/*
 * Lists the sell orders resting on Binance spot for one symbol and cancels orders by client id.
 * One listing gives both the ids and the two prices, so a caller can cancel with sell_ids and
 * still hold the prices for placing exits again.
 */
#include "trade/spot_exits.h"

#include <boost/json/value.hpp>
#include <cmath>

#include "exchange/binance/rest.h"
#include "exchange/binance_spot/orders.h"
#include "exchange/json_fields.h"
#include "net/coroutine_warnings.h"

namespace ht {
namespace {

// A price sent as a JSON number counts as absent, while the text of a zero is returned as 0, not
// as absent.
std::optional<double> decimal_member(const boost::json::value& row, std::string_view key) {
  const auto* v = json_member(row, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  const auto& text = v->get_string();
  const auto value = parse_decimal_text(std::string_view(text.data(), text.size()));
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

}  // namespace

boost::asio::awaitable<Result<SpotExits>> spot_open_orders(VenueHttp http,
                                                           VenueCredentials credentials,
                                                           std::string symbol) {
  if (auto s = check_binance_symbol(symbol); !s) co_return fail(s.error());
  BinanceParams params{{"symbol", std::move(symbol)}};
  auto reply = co_await binance_signed_request(std::move(http), std::move(credentials), "GET",
                                               "/api/v3/openOrders", std::move(params));
  if (!reply) co_return fail(reply.error());
  SpotExits exits;
  // A reply that is not a list gives the same empty result as a symbol without sells.
  if (!reply->is_array()) co_return exits;
  bool stop_seen = false;
  bool take_profit_seen = false;
  for (const auto& row : reply->get_array()) {
    if (json_text(json_member(row, "side")) != "SELL") continue;
    exits.sell_ids.push_back(json_text(json_member(row, "clientOrderId")));
    const std::string type = json_text(json_member(row, "type"));
    if (type == "STOP_LOSS" || type == "STOP_LOSS_LIMIT") {
      // The flag, not the value, marks the first stop as seen: stops at "95" and "90" give 95, and
      // if the first is unreadable the stop stays empty instead of becoming 90.
      if (!stop_seen) exits.stop = decimal_member(row, "stopPrice");
      stop_seen = true;
    } else {
      if (!take_profit_seen) exits.take_profit = decimal_member(row, "price");
      take_profit_seen = true;
    }
  }
  co_return exits;
}

boost::asio::awaitable<void> cancel_spot_bracket(VenueHttp http, VenueCredentials credentials,
                                                 std::string symbol, std::vector<std::string> ids) {
  // Binance cancels a whole OCO pair with either leg, so the cancel of the second leg may fail;
  // going on regardless lets the remaining ids be tried.
  for (auto& id : ids) {
    auto ignored = co_await binance_spot_cancel_order(http, credentials, symbol, std::move(id));
    (void)ignored;
  }
}

}  // namespace ht
