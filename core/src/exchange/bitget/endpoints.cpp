#include "exchange/bitget/endpoints.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <cmath>
#include <cstdio>
#include <limits>
#include <span>
#include <vector>

#include "exchange/json_fields.h"
#include "exchange/venue_checks.h"
#include "exchange/venue_reply.h"
#include "exchange/venue_rows.h"
#include "exchange/venue_symbols.h"
#include "exchange/wire_number.h"
#include "net/coroutine_warnings.h"

namespace ht {
namespace {

namespace bj = boost::json;

constexpr std::size_t kMaxClientOidLength = 64;

boost::asio::awaitable<Result<bj::value>> get(VenueHttp http, VenueCredentials credentials,
                                              std::string path, std::string query) {
  co_return co_await bitget_request(std::move(http), std::move(credentials), "GET", std::move(path),
                                    std::move(query), "");
}

boost::asio::awaitable<Result<bj::value>> post(VenueHttp http, VenueCredentials credentials,
                                               std::string path, bj::object body) {
  co_return co_await bitget_request(std::move(http), std::move(credentials), "POST",
                                    std::move(path), "", sorted_json_text(body));
}

// The symbol, product type and margin coin every request names, in the credentials' mode.
struct Names {
  std::string symbol;
  std::string product;
  std::string coin;
};
Names names(std::string_view symbol, bool demo) {
  return {bitget_symbol(symbol, demo), std::string(bitget_product_type(demo)),
          std::string(bitget_margin_coin(demo))};
}

std::span<const bj::value> array_rows(const bj::value* list) {
  if (list == nullptr || !list->is_array()) return {};
  return {list->get_array().data(), list->get_array().size()};
}

// The rows of the array `key` inside the reply's "data" object.
std::span<const bj::value> data_list(const bj::value& reply, std::string_view key) {
  const auto* data = json_member(reply, "data");
  return array_rows(data == nullptr ? nullptr : json_member(*data, key));
}

void log_line(const std::string& line) { std::fputs(line.c_str(), stderr); }

// The symbol's position reply as the venue sent it.
boost::asio::awaitable<Result<bj::value>> position_reply(VenueHttp http,
                                                         VenueCredentials credentials,
                                                         std::string symbol) {
  if (auto s = check_venue_symbol("bitget", symbol); !s) co_return fail(s.error());
  const auto n = names(symbol, credentials.demo);
  co_return co_await get(
      std::move(http), std::move(credentials), "/api/v2/mix/position/single-position",
      fmt::format("symbol={}&productType={}&marginCoin={}", n.symbol, n.product, n.coin));
}

// The mode a reply names, noted for the credentials; the mode or nothing.
std::optional<BitgetPositionMode> note_mode(const VenueCredentials& credentials,
                                            const bj::value& reply) {
  const auto mode = bitget_reply_position_mode(reply);
  if (mode) bitget_note_position_mode(credentials, *mode);
  return mode;
}

// The account reply of the symbol's product type, its position mode noted.
boost::asio::awaitable<Result<bj::value>> account_reply(VenueHttp http,
                                                        VenueCredentials credentials,
                                                        std::string symbol) {
  if (auto s = check_venue_symbol("bitget", symbol); !s) co_return fail(s.error());
  const auto n = names(symbol, credentials.demo);
  auto reply = co_await get(
      std::move(http), credentials, "/api/v2/mix/account/account",
      fmt::format("symbol={}&productType={}&marginCoin={}", n.symbol, n.product, n.coin));
  if (reply) note_mode(credentials, *reply);
  co_return reply;
}

// The account's position mode as the account reply names it now. A reply naming none is taken as
// one-way, the mode a new account starts in.
boost::asio::awaitable<Result<BitgetPositionMode>> read_position_mode(VenueHttp http,
                                                                      VenueCredentials credentials,
                                                                      std::string symbol) {
  auto reply = co_await account_reply(std::move(http), std::move(credentials), std::move(symbol));
  if (!reply) co_return fail(reply.error());
  co_return bitget_reply_position_mode(*reply).value_or(BitgetPositionMode::one_way);
}

// The position's side as a plan names it: "buy"/"sell" in one-way mode, "long"/"short" in hedge
// mode.
const char* plan_hold_side(BitgetPositionMode mode, bool long_side) {
  if (mode == BitgetPositionMode::hedge) return long_side ? "long" : "short";
  return long_side ? "buy" : "sell";
}

// POST /api/v2/mix/order/cancel-plan-order for the position plans `ids` ({"orderId": ..} rows).
boost::asio::awaitable<Result<bj::value>> cancel_plans(VenueHttp http, VenueCredentials credentials,
                                                       Names n, bj::array ids) {
  bj::object body{{"marginCoin", n.coin},
                  {"orderIdList", std::move(ids)},
                  {"planType", "profit_loss"},
                  {"productType", n.product},
                  {"symbol", n.symbol}};
  co_return co_await post(std::move(http), std::move(credentials),
                          "/api/v2/mix/order/cancel-plan-order", std::move(body));
}

// A string member of a plan row read as a number.
std::optional<double> row_number(const bj::value& row, std::string_view field) {
  const auto* value = json_member(row, field);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return parse_decimal_text(value->get_string());
}

// The place-order body in the account's position mode. One-way: the side the order trades, and
// reduceOnly for a close. Hedge: tradeSide, and the side of the position the order opens or
// closes, so a close of a long is "buy"; Bitget reads reduceOnly in one-way mode only.
bj::object order_body(const BitgetOrder& order, const Names& n, BitgetPositionMode mode) {
  std::string side = order.side;
  const bool hedge = mode == BitgetPositionMode::hedge;
  if (hedge && order.reduce_only) {
    if (side == "buy") {
      side = "sell";
    } else if (side == "sell") {
      side = "buy";
    }
  }
  bj::object body{{"symbol", n.symbol},
                  {"productType", n.product},
                  {"marginMode", "crossed"},
                  {"marginCoin", n.coin},
                  {"side", side},
                  {"orderType", order.order_type},
                  {"size", wire_number(order.size)},
                  {"clientOid", order.client_oid}};
  if (order.price) body["price"] = wire_number(*order.price);
  if (hedge) {
    body["tradeSide"] = order.reduce_only ? "close" : "open";
  } else if (order.reduce_only) {
    body["reduceOnly"] = "YES";
  }
  if (order.stop_loss) body["presetStopLossPrice"] = wire_number(*order.stop_loss);
  if (order.take_profit) body["presetStopSurplusPrice"] = wire_number(*order.take_profit);
  return body;
}

// Bitget's answer to an order whose form is not the account's position mode.
bool mode_refusal(std::string_view error) { return error.starts_with("bitget 40774:"); }

}  // namespace

boost::asio::awaitable<Result<bj::value>> bitget_place_order(VenueHttp http,
                                                             VenueCredentials credentials,
                                                             BitgetOrder order) {
  if (auto s = check_venue_symbol("bitget", order.symbol); !s) co_return fail(s.error());
  if (auto s = check_bitget_client_oid(order.client_oid); !s) co_return fail(s.error());
  if (auto s = check_finite("bitget", {{"size", order.size},
                                       {"price", order.price},
                                       {"stop-loss price", order.stop_loss},
                                       {"take-profit price", order.take_profit}});
      !s) {
    co_return fail(s.error());
  }
  const auto n = names(order.symbol, credentials.demo);
  // The mode is learnt without a request of its own where that is safe. An order in one-way form
  // sent to a hedge account is refused (40774), so an opening order, and a close in one-way form,
  // go with the cached mode, or one-way (a new account's) when none is known yet; the refusal
  // brings the fresh mode and one more try. A close in hedge form names the position's side
  // ("buy" closes a long), so a one-way account would take it as an order that adds to the
  // position. Bitget lets the mode change whenever the product holds no position or order, and
  // the cache cannot know of that: such a close goes only with a mode read for it, the caller's
  // or the account reply's read here.
  auto mode = order.position_mode.value_or(
      bitget_cached_position_mode(credentials).value_or(BitgetPositionMode::one_way));
  if (!order.position_mode && order.reduce_only && mode == BitgetPositionMode::hedge) {
    auto read = co_await read_position_mode(http, credentials, order.symbol);
    if (!read) co_return fail(read.error());
    mode = *read;
  }
  auto sent =
      co_await post(http, credentials, "/api/v2/mix/order/place-order", order_body(order, n, mode));
  if (sent || !mode_refusal(sent.error())) co_return sent;
  // A refused order leaves nothing behind, so sending it again in the account's mode is safe.
  auto read = co_await read_position_mode(http, credentials, order.symbol);
  if (!read || *read == mode) co_return sent;
  co_return co_await post(std::move(http), std::move(credentials), "/api/v2/mix/order/place-order",
                          order_body(order, n, *read));
}

boost::asio::awaitable<Result<bj::value>> bitget_cancel_order(VenueHttp http,
                                                              VenueCredentials credentials,
                                                              std::string symbol,
                                                              std::string client_oid) {
  if (auto s = check_venue_symbol("bitget", symbol); !s) co_return fail(s.error());
  if (auto s = check_bitget_client_oid(client_oid); !s) co_return fail(s.error());
  const auto n = names(symbol, credentials.demo);
  bj::object body{{"clientOid", client_oid}, {"productType", n.product}, {"symbol", n.symbol}};
  co_return co_await post(std::move(http), std::move(credentials), "/api/v2/mix/order/cancel-order",
                          std::move(body));
}

boost::asio::awaitable<Result<bj::value>> bitget_cancel_all(VenueHttp http,
                                                            VenueCredentials credentials,
                                                            std::string symbol) {
  if (auto s = check_venue_symbol("bitget", symbol); !s) co_return fail(s.error());
  const auto n = names(symbol, credentials.demo);
  bj::object body{{"marginCoin", n.coin}, {"productType", n.product}, {"symbol", n.symbol}};
  co_return co_await post(std::move(http), std::move(credentials),
                          "/api/v2/mix/order/cancel-all-orders", std::move(body));
}

boost::asio::awaitable<Result<bj::value>> bitget_move_stop(VenueHttp http,
                                                           VenueCredentials credentials,
                                                           std::string symbol,
                                                           std::optional<double> stop_loss,
                                                           std::optional<double> take_profit) {
  if (auto s = check_finite("bitget",
                            {{"stop-loss price", stop_loss}, {"take-profit price", take_profit}});
      !s) {
    co_return fail(s.error());
  }
  auto position_read = co_await bitget_single_position(http, credentials, symbol);
  if (!position_read) co_return fail(position_read.error());
  const auto& position = position_read->frame;
  if (std::abs(position.size) < 1e-12) {
    co_return fail("bitget: no open position to move the stop on");
  }
  if (!stop_loss && !take_profit) co_return bj::value(bj::object{});
  const auto n = names(symbol, credentials.demo);
  // The plans already protecting the position: without this list the old stop could not be
  // cancelled, so nothing new is placed.
  auto old = co_await get(
      http, credentials, "/api/v2/mix/order/orders-plan-pending",
      fmt::format("symbol={}&productType={}&planType=profit_loss", n.symbol, n.product));
  if (!old) co_return fail(old.error());
  // Rows naming no mode: a one-way account, the mode a new account starts in.
  const char* hold_side =
      plan_hold_side(position_read->mode.value_or(BitgetPositionMode::one_way), position.size > 0);
  bj::value last = bj::object{};
  for (const auto& [plan, price] :
       {std::pair{"pos_loss", stop_loss}, std::pair{"pos_profit", take_profit}}) {
    if (!price) continue;
    bj::object body{{"holdSide", hold_side},      {"marginCoin", n.coin},
                    {"planType", plan},           {"productType", n.product},
                    {"symbol", n.symbol},         {"triggerPrice", wire_number(*price)},
                    {"triggerType", "mark_price"}};
    auto placed =
        co_await post(http, credentials, "/api/v2/mix/order/place-tpsl-order", std::move(body));
    if (!placed) co_return fail(placed.error());
    // The new plan stands: the plans of its kind placed before go.
    bj::array replaced;
    for (const auto& row : data_list(*old, "entrustedList")) {
      const auto* kind = json_member(row, "planType");
      const auto* id = json_member(row, "orderId");
      if (kind == nullptr || !kind->is_string() || kind->get_string() != plan) continue;
      if (id == nullptr || !id->is_string()) continue;
      replaced.push_back(bj::object{{"orderId", id->get_string()}});
    }
    if (!replaced.empty()) {
      auto canceled = co_await cancel_plans(http, credentials, n, std::move(replaced));
      if (!canceled) {
        log_line(fmt::format("[bitget] cancel of the replaced {} plan failed: {}\n", plan,
                             canceled.error()));
      }
    }
    last = std::move(*placed);
  }
  co_return last;
}

boost::asio::awaitable<Status> bitget_keep_one_protection(VenueHttp http,
                                                          VenueCredentials credentials,
                                                          std::string symbol, bool long_side,
                                                          std::optional<double> stop_loss,
                                                          std::optional<double> take_profit) {
  if (auto s = check_venue_symbol("bitget", symbol); !s) co_return fail(s.error());
  const auto n = names(symbol, credentials.demo);
  auto pending = co_await get(
      http, credentials, "/api/v2/mix/order/orders-plan-pending",
      fmt::format("symbol={}&productType={}&planType=profit_loss", n.symbol, n.product));
  if (!pending) co_return fail(pending.error());
  // The position's side as a plan names it, in either position mode.
  const auto on_side = [&](const bj::value& row) {
    const auto* hold = json_member(row, "holdSide");
    if (hold == nullptr || !hold->is_string()) return false;
    const std::string_view side = hold->get_string();
    return long_side ? side == "buy" || side == "long" : side == "sell" || side == "short";
  };
  bj::array extra;
  for (const auto& [plan, price] :
       {std::pair{"pos_loss", stop_loss}, std::pair{"pos_profit", take_profit}}) {
    std::vector<const bj::value*> rows;
    for (const auto& row : data_list(*pending, "entrustedList")) {
      const auto* kind = json_member(row, "planType");
      const auto* id = json_member(row, "orderId");
      if (kind == nullptr || !kind->is_string() || kind->get_string() != plan) continue;
      if (id == nullptr || !id->is_string() || !on_side(row)) continue;
      rows.push_back(&row);
    }
    if (rows.size() <= 1) continue;
    // The entry's own plan is the newest at its price; an entry without a price of this kind
    // keeps the newest, the one the trader set last.
    const std::optional<double> wanted = price;
    const auto at_price = [wanted](const bj::value& row) {
      const auto trigger = row_number(row, "triggerPrice");
      return wanted && trigger && std::abs(*trigger - *wanted) <= 1e-9 * std::max(1.0, *wanted);
    };
    // `b` is kept over `a`: at the entry's price over not, then the later placed.
    const auto keeps_over = [&](const bj::value* a, const bj::value* b) {
      if (at_price(*a) != at_price(*b)) return at_price(*b);
      return row_number(*a, "cTime").value_or(0) <= row_number(*b, "cTime").value_or(0);
    };
    const bj::value* kept = rows.front();
    for (const auto* row : rows) {
      if (keeps_over(kept, row)) kept = row;
    }
    for (const auto* row : rows) {
      if (row != kept)
        extra.push_back(bj::object{{"orderId", json_member(*row, "orderId")->get_string()}});
    }
  }
  if (extra.empty()) co_return ok_status();
  auto canceled =
      co_await cancel_plans(std::move(http), std::move(credentials), n, std::move(extra));
  if (!canceled) co_return fail(canceled.error());
  co_return ok_status();
}

boost::asio::awaitable<Result<std::uint32_t>> bitget_get_leverage(VenueHttp http,
                                                                  VenueCredentials credentials,
                                                                  std::string symbol) {
  auto reply = co_await account_reply(std::move(http), std::move(credentials), std::move(symbol));
  if (!reply) co_return fail(reply.error());
  const auto* data = json_member(*reply, "data");
  const auto* field = data == nullptr ? nullptr : json_member(*data, "crossedMarginLeverage");
  const auto value = field != nullptr && field->is_string()
                         ? parse_decimal_text(field->get_string())
                         : std::nullopt;
  if (!value || !(*value > 0)) co_return fail("bitget: no leverage data");
  const double whole = std::round(*value);
  if (whole >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    co_return std::numeric_limits<std::uint32_t>::max();
  }
  co_return static_cast<std::uint32_t>(whole);
}

boost::asio::awaitable<Result<bj::value>> bitget_set_leverage(VenueHttp http,
                                                              VenueCredentials credentials,
                                                              std::string symbol,
                                                              std::uint32_t leverage) {
  if (auto s = check_venue_symbol("bitget", symbol); !s) co_return fail(s.error());
  const auto n = names(symbol, credentials.demo);
  bj::object body{{"leverage", std::to_string(leverage)},
                  {"marginCoin", n.coin},
                  {"productType", n.product},
                  {"symbol", n.symbol}};
  co_return co_await post(std::move(http), std::move(credentials),
                          "/api/v2/mix/account/set-leverage", std::move(body));
}

boost::asio::awaitable<Result<BitgetPosition>> bitget_single_position(VenueHttp http,
                                                                      VenueCredentials credentials,
                                                                      std::string symbol) {
  auto reply = co_await position_reply(std::move(http), credentials, symbol);
  if (!reply) co_return fail(reply.error());
  co_return BitgetPosition{fold_bitget_positions(array_rows(json_member(*reply, "data")), symbol),
                           note_mode(credentials, *reply)};
}

boost::asio::awaitable<Result<std::vector<OpenOrder>>> bitget_open_orders(
    VenueHttp http, VenueCredentials credentials, std::string symbol) {
  if (auto s = check_venue_symbol("bitget", symbol); !s) co_return fail(s.error());
  const auto n = names(symbol, credentials.demo);
  auto reply =
      co_await get(std::move(http), std::move(credentials), "/api/v2/mix/order/orders-pending",
                   fmt::format("symbol={}&productType={}", n.symbol, n.product));
  if (!reply) co_return fail(reply.error());
  co_return map_rows(data_list(*reply, "entrustedList"),
                     [&](const bj::value& row) { return bitget_order_row(row, symbol); });
}

boost::asio::awaitable<Result<OpenOrder>> bitget_order(VenueHttp http, VenueCredentials credentials,
                                                       std::string symbol, std::string client_oid) {
  if (auto s = check_venue_symbol("bitget", symbol); !s) co_return fail(s.error());
  if (auto s = check_bitget_client_oid(client_oid); !s) co_return fail(s.error());
  const auto n = names(symbol, credentials.demo);
  auto reply = co_await get(
      std::move(http), std::move(credentials), "/api/v2/mix/order/detail",
      fmt::format("symbol={}&productType={}&clientOid={}", n.symbol, n.product, client_oid));
  if (!reply) co_return fail(reply.error());
  const auto* data = json_member(*reply, "data");
  if (data == nullptr || !data->is_object()) {
    co_return fail(fmt::format("order {} not found", client_oid));
  }
  auto row = bitget_order_row(*data, symbol);
  // The detail names its status "state", where the pending list says "status".
  if (const auto* state = json_member(*data, "state"); state != nullptr && state->is_string()) {
    row.status = std::string(state->get_string());
  }
  co_return row;
}

boost::asio::awaitable<Result<double>> bitget_available_balance(VenueHttp http,
                                                                VenueCredentials credentials) {
  // The account of the margin coin is the same for every symbol: BTCUSDT names it.
  auto reply = co_await account_reply(std::move(http), std::move(credentials), "BTCUSDT");
  if (!reply) co_return fail(reply.error());
  const auto* data = json_member(*reply, "data");
  const auto* available = data == nullptr ? nullptr : json_member(*data, "available");
  const auto value = available != nullptr && available->is_string()
                         ? parse_decimal_text(available->get_string())
                         : std::nullopt;
  if (!value) co_return fail("bad available field");
  co_return *value;
}

boost::asio::awaitable<Result<std::vector<VenueClosedTrade>>> bitget_closed_positions(
    VenueHttp http, VenueCredentials credentials, std::int64_t start_ms) {
  const bool demo = credentials.demo;
  auto reply = co_await get(
      std::move(http), std::move(credentials), "/api/v2/mix/position/history-position",
      fmt::format("productType={}&startTime={}&limit=100", bitget_product_type(demo), start_ms));
  if (!reply) co_return fail(reply.error());
  co_return map_rows(data_list(*reply, "list"),
                     [demo](const bj::value& row) { return bitget_closed_row(row, demo); });
}

boost::asio::awaitable<Result<std::vector<bj::value>>> bitget_flatten(VenueHttp http,
                                                                      VenueCredentials credentials,
                                                                      std::string symbol) {
  if (auto s = check_venue_symbol("bitget", symbol); !s) co_return fail(s.error());
  std::vector<bj::value> replies;
  auto canceled = co_await bitget_cancel_all(http, credentials, symbol);
  if (canceled) {
    replies.push_back(std::move(*canceled));
  } else {
    // Resting orders left behind must not keep the position open: the close goes ahead.
    log_line(fmt::format("[bitget] cancel_all during flatten: {}\n", canceled.error()));
  }
  const auto n = names(symbol, credentials.demo);
  bj::object body{{"productType", n.product}, {"symbol", n.symbol}};
  auto closed = co_await post(std::move(http), std::move(credentials),
                              "/api/v2/mix/order/close-positions", std::move(body));
  if (closed) {
    replies.push_back(std::move(*closed));
    co_return replies;
  }
  // No position to close is what a flatten wants.
  if (contains_word(closed.error(), "no position")) co_return replies;
  co_return fail(closed.error());
}

Status check_bitget_client_oid(std::string_view id) {
  if (!id_in_charset(id, kMaxClientOidLength, "_-")) {
    return fail("bitget: a client order id is 1 to 64 letters, digits, _ and -");
  }
  return ok_status();
}

}  // namespace ht
