/*
 * Builds and sends Binance spot orders, exits, lookups, cancels and one balance read. Each
 * operation checks its input, lays the fields out as an ordered parameter list and hands that to a
 * sender from rest.h, so a refused value ends the call before any request. Plain orders and lone
 * take-profits share one parameter builder, while the two forms with a stop lay out their own.
 * Exits go through the protective sender, everything else through the plain signed one. Two
 * refusals, recognised by their code in the error text, become ordinary results: an unknown order
 * id and a cancel with nothing open.
 */
#include "exchange/binance_spot/orders.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "exchange/json_fields.h"
#include "exchange/order_params.h"
#include "exchange/venue_checks.h"
#include "net/coroutine_warnings.h"

namespace ht {
namespace {

// In a bracket the suffixes "-tp" and "-sl" count too: they take 3 of the 36 characters, so a base
// id may have at most 33.
constexpr std::size_t kMaxSpotClientIdLength = 36;

// Changes only a to z, whatever the locale: "buy" becomes "BUY", and digits or "_" stay as they
// are.
std::string upper_ascii(std::string text) {
  for (auto& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Matches the whole word in any case. The four-iterator std::equal also compares lengths, so
// "Limit" matches while "LIMIT_MAKER" and an empty type do not.
bool is_limit(std::string_view type) {
  constexpr std::string_view kLimit = "limit";
  return std::equal(type.begin(), type.end(), kLimit.begin(), kLimit.end(), [](char a, char b) {
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    return a == b;
  });
}

// Stops at the first id that breaks the rule and returns its error. The views point into the
// caller's strings, so call it before those strings are moved into the parameters.
Status check_ids(std::initializer_list<std::string_view> ids) {
  for (auto id : ids) {
    if (auto s = check_binance_spot_client_id(id); !s) return s;
  }
  return ok_status();
}

// The parameters of POST /api/v3/order, or why the order cannot be sent.
Result<BinanceParams> spot_order_params(SpotOrderRequest& order) {
  // Decided first because order.type is moved out below, and both the price check and the last two
  // parameters depend on it.
  const bool limit = is_limit(order.type);
  if (limit && !order.price) return fail("a LIMIT order needs a price");
  if (auto s = check_binance_symbol(order.symbol); !s) return fail(s.error());
  if (auto s = check_ids({order.client_order_id}); !s) return fail(s.error());
  // A price on another type is passed as absent: it is never sent, so it cannot be the reason for
  // a refusal.
  if (auto s = check_finite(
          "binance", {{"quantity", order.quantity}, {"price", limit ? order.price : std::nullopt}});
      !s) {
    return fail(s.error());
  }
  BinanceParams params;
  // Six parameters go with every type and a LIMIT order adds two, so eight is the longest list.
  params.reserve(8);
  // From here the request's texts are moved out one by one. Only the credentials stay whole for
  // the caller to send with.
  params.emplace_back("symbol", std::move(order.symbol));
  params.emplace_back("side", upper_ascii(std::move(order.side)));
  params.emplace_back("type", upper_ascii(std::move(order.type)));
  params.emplace_back("quantity", format_spot_number(order.quantity));
  params.emplace_back("newClientOrderId", std::move(order.client_order_id));
  params.emplace_back("newOrderRespType", "FULL");
  // Only a LIMIT order rests with a time in force; a price on any other type is not sent.
  if (limit) {
    params.emplace_back("timeInForce", "GTC");
    // The price is present here: a LIMIT order without one was refused at the top.
    params.emplace_back("price", format_spot_number(*order.price));
  }
  return params;
}

}  // namespace

// Fixed notation keeps exponents off the wire. Stripping stops at the point, so 25000 goes from
// "25000.00000000" to "25000." to "25000" and keeps its own zeros. A text without a point is left
// untouched.
std::string format_spot_number(double value) {
  std::string text = fmt::format("{:.8f}", value);
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

// A stop of 200 gives 199 before the step to the tick, which leaves the sell 0.5 % of room below
// its trigger.
double spot_stop_limit_price(double stop, double price_tick) {
  return format_to_step(stop * 0.995, price_tick);
}

boost::asio::awaitable<Result<boost::json::value>> binance_spot_new_order(VenueHttp http,
                                                                          SpotOrderRequest order) {
  auto params = spot_order_params(order);
  if (!params) co_return fail(params.error());
  // Through the plain sender a POST refused for its timestamp comes back as an error and is not
  // sent again, unlike the exits below.
  co_return co_await binance_signed_request(std::move(http), std::move(order.credentials), "POST",
                                            "/api/v3/order", std::move(*params));
}

boost::asio::awaitable<Result<boost::json::value>> binance_spot_place_bracket(
    VenueHttp http, SpotBracketRequest bracket) {
  // Past this line at least one price is set, and the branches below rely on that when they read
  // the other one.
  if (!bracket.stop_loss && !bracket.take_profit) co_return boost::json::value(nullptr);
  // Both leg ids are built while the base id is still whole; the OCO form moves it away at the
  // end.
  const std::string tp_id = bracket.base_client_id + "-tp";
  const std::string sl_id = bracket.base_client_id + "-sl";
  // A lone take-profit is an ordinary LIMIT sell, so the shared builder makes its checks and
  // parameters. Only the sender differs from a new order.
  if (!bracket.stop_loss) {
    SpotOrderRequest order{std::move(bracket.credentials),
                           std::move(bracket.symbol),
                           "SELL",
                           "LIMIT",
                           bracket.quantity,
                           bracket.take_profit,
                           tp_id};
    auto params = spot_order_params(order);
    if (!params) co_return fail(params.error());
    co_return co_await binance_send_protective(std::move(http), std::move(order.credentials),
                                               "/api/v3/order", std::move(*params));
  }
  // The two forms with a stop bypass the shared builder, so its symbol, number and id checks are
  // repeated here.
  if (auto s = check_binance_symbol(bracket.symbol); !s) co_return fail(s.error());
  const double stop = *bracket.stop_loss;
  // Computed before the number check so that the derived price, which is sent too, is checked
  // along with the given ones.
  const double stop_limit = spot_stop_limit_price(stop, bracket.price_tick);
  if (auto s = check_finite("binance", {{"quantity", bracket.quantity},
                                        {"stop-loss price", stop},
                                        {"stop limit price", stop_limit},
                                        {"take-profit price", bracket.take_profit}});
      !s) {
    co_return fail(s.error());
  }
  if (!bracket.take_profit) {
    // Only the id that is sent is checked: the base id does not travel by itself in this form.
    if (auto s = check_ids({sl_id}); !s) co_return fail(s.error());
    // The order triggers at stopPrice and then sells at price or better: a stop of 200 on a tick
    // of 1 sends "200" and "199".
    BinanceParams params{{"symbol", std::move(bracket.symbol)},
                         {"side", "SELL"},
                         {"type", "STOP_LOSS_LIMIT"},
                         {"quantity", format_spot_number(bracket.quantity)},
                         {"stopPrice", format_spot_number(stop)},
                         {"price", format_spot_number(stop_limit)},
                         {"timeInForce", "GTC"},
                         {"newClientOrderId", sl_id}};
    co_return co_await binance_send_protective(std::move(http), std::move(bracket.credentials),
                                               "/api/v3/order", std::move(params));
  }
  // All three ids are sent here, the base id naming the list and the other two its legs.
  if (auto s = check_ids({tp_id, sl_id, bracket.base_client_id}); !s) co_return fail(s.error());
  // One list: when either leg fills, Binance cancels the other.
  BinanceParams params{{"symbol", std::move(bracket.symbol)},
                       {"side", "SELL"},
                       {"quantity", format_spot_number(bracket.quantity)},
                       {"aboveType", "LIMIT_MAKER"},
                       {"abovePrice", format_spot_number(*bracket.take_profit)},
                       {"aboveClientOrderId", tp_id},
                       {"belowType", "STOP_LOSS_LIMIT"},
                       {"belowStopPrice", format_spot_number(stop)},
                       {"belowPrice", format_spot_number(stop_limit)},
                       {"belowTimeInForce", "GTC"},
                       {"belowClientOrderId", sl_id},
                       {"listClientOrderId", std::move(bracket.base_client_id)}};
  co_return co_await binance_send_protective(std::move(http), std::move(bracket.credentials),
                                             "/api/v3/orderList/oco", std::move(params));
}

// Has three outcomes: the order, a success holding nothing for an unknown id, and an error. A
// caller must test the result first and the optional inside it second.
boost::asio::awaitable<Result<std::optional<boost::json::value>>> binance_spot_query_order(
    VenueHttp http, VenueCredentials credentials, std::string symbol, std::string client_order_id) {
  if (auto s = check_binance_symbol(symbol); !s) co_return fail(s.error());
  if (auto s = check_ids({client_order_id}); !s) co_return fail(s.error());
  BinanceParams params{{"symbol", std::move(symbol)},
                       {"origClientOrderId", std::move(client_order_id)}};
  auto reply = co_await binance_signed_request(std::move(http), std::move(credentials), "GET",
                                               "/api/v3/order", std::move(params));
  if (reply) co_return std::optional<boost::json::value>(std::move(*reply));
  // The sender returns failures as text, so the code is matched in its full "code=Some(<n>)" form;
  // the bare digits elsewhere in the message do not count.
  if (reply.error().find("code=Some(-2013)") != std::string::npos) {
    co_return std::optional<boost::json::value>();
  }
  co_return fail(reply.error());
}

// Turns no refusal into success, unlike the cancel of all orders: each error text reaches the
// caller.
boost::asio::awaitable<Result<boost::json::value>> binance_spot_cancel_order(
    VenueHttp http, VenueCredentials credentials, std::string symbol, std::string client_order_id) {
  if (auto s = check_binance_symbol(symbol); !s) co_return fail(s.error());
  if (auto s = check_ids({client_order_id}); !s) co_return fail(s.error());
  BinanceParams params{{"symbol", std::move(symbol)},
                       {"origClientOrderId", std::move(client_order_id)}};
  co_return co_await binance_signed_request(std::move(http), std::move(credentials), "DELETE",
                                            "/api/v3/order", std::move(params));
}

boost::asio::awaitable<Result<boost::json::value>> binance_spot_cancel_all(
    VenueHttp http, VenueCredentials credentials, std::string symbol) {
  if (auto s = check_binance_symbol(symbol); !s) co_return fail(s.error());
  BinanceParams params{{"symbol", std::move(symbol)}};
  auto reply = co_await binance_signed_request(std::move(http), std::move(credentials), "DELETE",
                                               "/api/v3/openOrders", std::move(params));
  // With this a caller can clear a symbol without asking first whether anything rests on it. Other
  // failures are returned unchanged.
  if (!reply && reply.error().find("-2011") != std::string::npos) {
    co_return boost::json::value(nullptr);
  }
  co_return reply;
}

boost::asio::awaitable<Result<SpotBalance>> binance_spot_account(VenueHttp http,
                                                                 VenueCredentials credentials,
                                                                 std::string asset) {
  BinanceParams params;
  // Zero balances are left out of the reply, which is why an asset missing from the list is
  // reported as 0 and not as an error.
  params.emplace_back("omitZeroBalances", "true");
  auto reply = co_await binance_signed_request(std::move(http), std::move(credentials), "GET",
                                               "/api/v3/account", std::move(params));
  if (!reply) co_return fail(reply.error());
  const auto* balances = json_member(*reply, "balances");
  // A reply without a balances array gives the same zeros as an unlisted asset; only a failed
  // request is an error.
  if (balances == nullptr || !balances->is_array()) co_return SpotBalance{};
  for (const auto& row : balances->get_array()) {
    const auto* name = json_member(row, "asset");
    if (name == nullptr || !name->is_string() || name->get_string() != asset) continue;
    co_return SpotBalance{json_f64(json_member(row, "free")), json_f64(json_member(row, "locked"))};
  }
  co_return SpotBalance{};
}

// Narrower than check_binance_client_id, which also accepts ".", ":" and "/": "a:b" passes there
// and is refused here.
Status check_binance_spot_client_id(std::string_view id) {
  if (!id_in_charset(id, kMaxSpotClientIdLength, "_-")) {
    return fail(
        "binance: a spot client order id is 1 to 36 characters of letters, digits, _ and -");
  }
  return ok_status();
}

}  // namespace ht
