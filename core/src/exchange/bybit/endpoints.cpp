/*
 * Turns trading operations into signed Bybit calls and reads values back out of the replies. An
 * operation checks the text and numbers it was given, builds a query or a JSON body, and hands it
 * to bybit_get or bybit_post, which sign, send and check the reply. Reads then walk to the list
 * inside the result; the three position reads share position_rows for that. Most failures travel
 * back as error text, but the two reads that return a plain vector turn them into an empty one.
 * bybit_flatten is built from the other operations: cancel all, read the position, send the
 * opposite order.
 */
#include "exchange/bybit/endpoints.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <span>

#include "exchange/json_fields.h"
#include "exchange/order_params.h"
#include "exchange/venue_checks.h"
#include "exchange/venue_rows.h"
#include "exchange/wire_number.h"
#include "net/coroutine_warnings.h"

namespace ht {
namespace {

namespace bj = boost::json;

// The symbol goes in unescaped, so callers run check_bybit_symbol first. BTCUSDT gives
// category=linear&symbol=BTCUSDT, to which further parameters can be appended with an ampersand.
std::string symbol_query(std::string_view symbol) {
  return fmt::format("category=linear&symbol={}", symbol);
}

// `list` inside `result`, or nothing when either is missing or `list` is not an array.
const bj::array* result_list(const bj::value& reply) {
  // The pointer returned leads into the caller's reply and owns nothing, so the reply must stay
  // alive and unchanged for as long as the list is read.
  const auto* result = json_member(reply, "result");
  const auto* list = result == nullptr ? nullptr : json_member(*result, "list");
  return list != nullptr && list->is_array() ? &list->get_array() : nullptr;
}

// A view without a copy: the array has to outlive the span.
std::span<const bj::value> rows_of(const bj::array& list) { return {list.data(), list.size()}; }

// A stop-loss and a take-profit for the whole position, as orders and the trading stop carry
// them.
void add_protection(bj::object& body, std::optional<double> stop_loss,
                    std::optional<double> take_profit) {
  // Each side is written only when given; an absent one leaves its fields out of the body instead
  // of sending a zero or null. tpslMode is left to the callers, since an order needs it only with
  // a stop while the trading stop sends it regardless.
  if (stop_loss) {
    body["stopLoss"] = wire_number(*stop_loss);
    body["slTriggerBy"] = "LastPrice";
  }
  if (take_profit) {
    body["takeProfit"] = wire_number(*take_profit);
    body["tpTriggerBy"] = "LastPrice";
  }
}

// Shared by the leverage, size and frame reads. The rows are returned as a copy because the list
// points into the reply, which dies with this coroutine. An empty array is a success here, and
// each caller decides what it means: bybit_leverage fails, bybit_position gives 0, and
// bybit_position_frame passes it on to the fold.
boost::asio::awaitable<Result<bj::array>> position_rows(VenueHttp http,
                                                        VenueCredentials credentials,
                                                        std::string symbol) {
  if (auto s = check_bybit_symbol(symbol); !s) co_return fail(s.error());
  auto reply = co_await bybit_get(std::move(http), std::move(credentials), "/v5/position/list",
                                  symbol_query(symbol));
  if (!reply) co_return fail(reply.error());
  const auto* list = result_list(*reply);
  if (list == nullptr) co_return fail("unexpected position response shape");
  co_return *list;
}

}  // namespace

boost::asio::awaitable<Result<bj::value>> bybit_create_order(VenueHttp http,
                                                             VenueCredentials credentials,
                                                             BybitOrder order) {
  if (auto s = check_bybit_symbol(order.symbol); !s) co_return fail(s.error());
  if (auto s = check_bybit_link_id(order.order_link_id); !s) co_return fail(s.error());
  // Checked before the body is built, so a NaN or infinite number never becomes order text.
  // Rounding to the venue's steps is not done here.
  if (auto s = check_finite("bybit", {{"quantity", order.qty},
                                      {"price", order.price},
                                      {"stop-loss price", order.stop_loss},
                                      {"take-profit price", order.take_profit}});
      !s) {
    co_return fail(s.error());
  }
  bj::object body{{"category", "linear"},
                  {"symbol", order.symbol},
                  {"side", order.side},
                  {"orderType", order.order_type},
                  {"qty", wire_number(order.qty)},
                  {"orderLinkId", order.order_link_id}};
  // The presence of a price decides this, not order_type: a Limit order without one would go out
  // with no price, and a Market order with one would carry both fields.
  if (order.price) {
    body["price"] = wire_number(*order.price);
    body["timeInForce"] = "GTC";
  }
  if (order.reduce_only) body["reduceOnly"] = true;
  // One stop is enough to need the mode, and an order with neither carries no protection fields at
  // all.
  if (order.stop_loss || order.take_profit) body["tpslMode"] = "Full";
  add_protection(body, order.stop_loss, order.take_profit);
  co_return co_await bybit_post(std::move(http), std::move(credentials), "/v5/order/create",
                                std::move(body));
}

boost::asio::awaitable<Result<bj::value>> bybit_cancel_order(VenueHttp http,
                                                             VenueCredentials credentials,
                                                             std::string symbol,
                                                             std::string order_link_id) {
  if (auto s = check_bybit_symbol(symbol); !s) co_return fail(s.error());
  if (auto s = check_bybit_link_id(order_link_id); !s) co_return fail(s.error());
  bj::object body{{"category", "linear"}, {"symbol", symbol}, {"orderLinkId", order_link_id}};
  co_return co_await bybit_post(std::move(http), std::move(credentials), "/v5/order/cancel",
                                std::move(body));
}

boost::asio::awaitable<Result<bj::value>> bybit_cancel_all(VenueHttp http,
                                                           VenueCredentials credentials,
                                                           std::string symbol) {
  if (auto s = check_bybit_symbol(symbol); !s) co_return fail(s.error());
  // No link id is named, so the cancel covers the symbol's orders whoever placed them, not just
  // those of this program.
  bj::object body{{"category", "linear"}, {"symbol", symbol}};
  co_return co_await bybit_post(std::move(http), std::move(credentials), "/v5/order/cancel-all",
                                std::move(body));
}

boost::asio::awaitable<Result<bj::value>> bybit_trading_stop(VenueHttp http,
                                                             VenueCredentials credentials,
                                                             std::string symbol,
                                                             std::optional<double> stop_loss,
                                                             std::optional<double> take_profit) {
  if (auto s = check_bybit_symbol(symbol); !s) co_return fail(s.error());
  if (auto s = check_finite("bybit",
                            {{"stop-loss price", stop_loss}, {"take-profit price", take_profit}});
      !s) {
    co_return fail(s.error());
  }
  // positionIdx 0 names the single position of one-way mode. With neither price given the request
  // is still sent, holding just these four fields.
  bj::object body{
      {"category", "linear"}, {"symbol", symbol}, {"tpslMode", "Full"}, {"positionIdx", 0}};
  add_protection(body, stop_loss, take_profit);
  co_return co_await bybit_post(std::move(http), std::move(credentials),
                                "/v5/position/trading-stop", std::move(body));
}

boost::asio::awaitable<Status> bybit_set_leverage(VenueHttp http, VenueCredentials credentials,
                                                  std::string symbol, std::uint32_t leverage) {
  if (auto s = check_bybit_symbol(symbol); !s) co_return fail(s.error());
  const std::string text = std::to_string(leverage);
  bj::object body{
      {"category", "linear"}, {"symbol", symbol}, {"buyLeverage", text}, {"sellLeverage", text}};
  auto reply = co_await bybit_post(std::move(http), std::move(credentials),
                                   "/v5/position/set-leverage", std::move(body));
  // The code is looked for in the error text, where bybit_check_response puts it as "bybit 110043:
  // ...". Changing that format so that the number is lost would turn setting an unchanged leverage
  // into a failure.
  if (!reply && reply.error().find("110043") == std::string::npos) co_return fail(reply.error());
  co_return ok_status();
}

boost::asio::awaitable<Result<std::uint32_t>> bybit_leverage(VenueHttp http,
                                                             VenueCredentials credentials,
                                                             std::string symbol) {
  auto rows = co_await position_rows(std::move(http), std::move(credentials), std::move(symbol));
  if (!rows) co_return fail(rows.error());
  // Without a row there is no leverage to report, so this is an error and not a 0 that a caller
  // could take for a real value.
  if (rows->empty()) co_return fail("no position row for symbol");
  const auto* field = json_member(rows->front(), "leverage");
  const auto value = field != nullptr && field->is_string()
                         ? parse_decimal_text(field->get_string())
                         : std::nullopt;
  // NaN has to stop here: it would fail both range comparisons below and reach the integer cast,
  // whose result is undefined for it.
  if (!value || std::isnan(*value)) co_return fail("bad leverage field");
  // Halves away from zero, then saturated: -3 gives 0.
  const double whole = std::round(*value);
  if (whole <= 0) co_return std::uint32_t{0};
  // Casting a double beyond the target's range is undefined, so the limits are applied while the
  // value is still a double. 12.5 becomes 13, 0.4 becomes 0, and 5000000000 becomes 4294967295.
  if (whole >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    co_return std::numeric_limits<std::uint32_t>::max();
  }
  co_return static_cast<std::uint32_t>(whole);
}

boost::asio::awaitable<Result<double>> bybit_position(VenueHttp http, VenueCredentials credentials,
                                                      std::string symbol) {
  auto rows = co_await position_rows(std::move(http), std::move(credentials), std::move(symbol));
  if (!rows) co_return fail(rows.error());
  // No row means no position, which is a valid answer here, unlike in bybit_leverage.
  if (rows->empty()) co_return 0.0;
  // One-way mode has one row per symbol: only the first is read.
  const auto& row = rows->front();
  const double size = json_text_f64(json_member(row, "size"));
  const auto* side = json_member(row, "side");
  // Bybit reports the size unsigned and the direction apart. Size 0.5 with side Sell gives -0.5;
  // any other side, or a missing one, leaves the size as it is. bybit_flatten relies on this sign
  // to choose its closing side.
  const bool sell = side != nullptr && side->is_string() && side->get_string() == "Sell";
  co_return sell ? -size : size;
}

boost::asio::awaitable<Result<PositionUpdateFrame>> bybit_position_frame(
    VenueHttp http, VenueCredentials credentials, std::string symbol) {
  // The symbol is copied, not moved, because the fold below still needs it after the wait.
  auto rows = co_await position_rows(std::move(http), std::move(credentials), symbol);
  if (!rows) co_return fail(rows.error());
  co_return fold_bybit_positions(rows_of(*rows), symbol);
}

boost::asio::awaitable<Result<double>> bybit_wallet_balance(VenueHttp http,
                                                            VenueCredentials credentials) {
  auto reply = co_await bybit_get(std::move(http), std::move(credentials),
                                  "/v5/account/wallet-balance", "accountType=UNIFIED");
  if (!reply) co_return fail(reply.error());
  const auto* list = result_list(*reply);
  if (list == nullptr) co_return fail("unexpected balance response shape");
  // Only the first account row is read, as the request names a single account type.
  if (list->empty()) co_return fail("no account row");
  const auto* coins = json_member(list->front(), "coin");
  if (coins == nullptr || !coins->is_array()) co_return fail("no coin list");
  // Entries without a readable name are skipped. The first USDT entry settles the result: if its
  // balance cannot be parsed the call fails at once and does not look for another.
  for (const auto& coin : coins->get_array()) {
    const auto* name = json_member(coin, "coin");
    if (name == nullptr || !name->is_string() || name->get_string() != "USDT") continue;
    const auto* balance = json_member(coin, "walletBalance");
    const auto value = balance != nullptr && balance->is_string()
                           ? parse_decimal_text(balance->get_string())
                           : std::nullopt;
    if (!value) co_return fail("bad walletBalance field");
    co_return *value;
  }
  co_return fail("no USDT balance entry");
}

boost::asio::awaitable<std::vector<OpenOrder>> bybit_open_orders(VenueHttp http,
                                                                 VenueCredentials credentials,
                                                                 std::string symbol) {
  if (!check_bybit_symbol(symbol)) co_return std::vector<OpenOrder>{};
  auto reply = co_await bybit_get(std::move(http), std::move(credentials), "/v5/order/realtime",
                                  symbol_query(symbol));
  // A refused symbol, a failed request and a reply of the wrong shape all end as an empty vector,
  // so an empty result does not prove that the symbol has no open orders.
  const auto* list = reply ? result_list(*reply) : nullptr;
  if (list == nullptr) co_return std::vector<OpenOrder>{};
  co_return map_rows(rows_of(*list),
                     [&symbol](const bj::value& row) { return bybit_order_row(row, symbol); });
}

boost::asio::awaitable<Result<OpenOrder>> bybit_closed_order(VenueHttp http,
                                                             VenueCredentials credentials,
                                                             std::string symbol,
                                                             std::string order_link_id) {
  if (auto s = check_bybit_symbol(symbol); !s) co_return fail(s.error());
  if (auto s = check_bybit_link_id(order_link_id); !s) co_return fail(s.error());
  // Both values passed their checks above, so they can stand in the query without escaping, and
  // neither can bring in an ampersand that would start another parameter.
  auto reply = co_await bybit_get(
      std::move(http), std::move(credentials), "/v5/order/realtime",
      fmt::format("{}&orderLinkId={}&openOnly=1", symbol_query(symbol), order_link_id));
  if (!reply) co_return fail(reply.error());
  const auto* list = result_list(*reply);
  // A missing list and an empty one give the same "not found" text; otherwise the first row is
  // taken as the order.
  if (list == nullptr || list->empty()) {
    co_return fail(fmt::format("order {} not found", order_link_id));
  }
  co_return bybit_order_row(list->front(), symbol);
}

boost::asio::awaitable<std::vector<VenueClosedTrade>> bybit_closed_positions(
    VenueHttp http, VenueCredentials credentials, std::int64_t start_ms) {
  // The start time is an integer and needs no check. One page is requested and no cursor is
  // followed, so the limit of 100 is also the limit of the result.
  auto reply =
      co_await bybit_get(std::move(http), std::move(credentials), "/v5/position/closed-pnl",
                         fmt::format("category=linear&startTime={}&limit=100", start_ms));
  const auto* list = reply ? result_list(*reply) : nullptr;
  if (list == nullptr) co_return std::vector<VenueClosedTrade>{};
  co_return map_rows(rows_of(*list), [](const bj::value& row) { return bybit_closed_row(row); });
}

boost::asio::awaitable<Result<std::vector<bj::value>>> bybit_flatten(VenueHttp http,
                                                                     VenueCredentials credentials,
                                                                     std::string symbol) {
  std::vector<bj::value> replies;
  // Cancelling comes before the size is read, so that a resting order is less likely to fill in
  // between and change the size to close. The handles are passed as copies here and in the next
  // call because the last request still needs them.
  auto canceled = co_await bybit_cancel_all(http, credentials, symbol);
  if (canceled) {
    replies.push_back(std::move(*canceled));
  } else {
    // Resting orders left behind must not keep the position open: the close goes ahead.
    const auto line = fmt::format("[bybit] cancel_all during flatten: {}\n", canceled.error());
    std::fputs(line.c_str(), stderr);
  }
  // Without a known size there is nothing to close by, so a failed read ends the flatten, and the
  // cancel reply already collected is not returned.
  auto size = co_await bybit_position(http, credentials, symbol);
  if (!size) co_return fail(size.error());
  // Anything this small counts as flat: no order is sent, and the result holds the cancel reply,
  // or nothing if the cancel failed.
  if (std::abs(*size) < 1e-12) co_return replies;
  BybitOrder close;
  close.symbol = symbol;
  // The close takes the opposite side: a size of -0.5 is a short, closed by buying 0.5.
  close.side = *size > 0 ? "Sell" : "Buy";
  close.order_type = "Market";
  // The size exactly as Bybit reported it: already a whole number of its steps.
  close.qty = std::abs(*size);
  // If the position shrank since it was read, reduce-only keeps the order from opening one the
  // other way.
  close.reduce_only = true;
  // The prefix takes 8 characters and a present-day millisecond time 13, so the id has 21 of the
  // 36 allowed. It is built before http is moved into the call below, since it reads the clock
  // through it.
  close.order_link_id = fmt::format("ht-flat-{}", now_ms(*http.clock));
  auto sent =
      co_await bybit_create_order(std::move(http), std::move(credentials), std::move(close));
  if (!sent) co_return fail(sent.error());
  replies.push_back(std::move(*sent));
  co_return replies;
}

}  // namespace ht
