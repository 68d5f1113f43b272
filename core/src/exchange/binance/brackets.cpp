#include "exchange/binance/brackets.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdio>

#include "exchange/binance/orders.h"
#include "exchange/wire_number.h"
#include "net/coroutine_warnings.h"

namespace ht {

std::string closing_side(std::string_view entry_side) {
  return entry_side == "BUY" ? "SELL" : "BUY";
}

bool binance_closing_order_rests(const std::string& error) {
  return error.find("(code=Some(-4130))") != std::string::npos;
}

boost::asio::awaitable<Result<boost::json::value>> binance_place_stop_loss(
    VenueHttp http, VenueCredentials credentials, std::string symbol, std::string entry_side,
    double stop_price, double price_tick, std::uint64_t now_ms) {
  if (auto s = check_binance_symbol(symbol); !s) co_return fail(s.error());
  const double stop = round_to_tick(stop_price, price_tick);
  if (!std::isfinite(stop)) co_return fail("binance: stop price is not a finite number");
  const std::string side = closing_side(entry_side);
  std::string id = protective_order_id(symbol, side, "SL", stop, 0, now_ms);
  BinanceParams params{{"algoType", "CONDITIONAL"},
                       {"symbol", std::move(symbol)},
                       {"side", side},
                       {"type", "STOP_MARKET"},
                       {"closePosition", "true"},
                       {"triggerPrice", wire_number(stop)},
                       {"clientAlgoId", std::move(id)}};
  co_return co_await binance_send_protective(std::move(http), std::move(credentials),
                                             "/fapi/v1/algoOrder", std::move(params));
}

boost::asio::awaitable<Result<boost::json::value>> binance_place_tp_leg(
    VenueHttp http, VenueCredentials credentials, std::string symbol, std::string entry_side,
    double price, std::optional<double> quantity, double price_tick, double qty_step,
    std::uint64_t now_ms) {
  if (auto s = check_binance_symbol(symbol); !s) co_return fail(s.error());
  const double trigger = round_to_tick(price, price_tick);
  if (quantity) quantity = format_to_step(*quantity, qty_step);
  if (!std::isfinite(trigger)) co_return fail("binance: take-profit price is not a finite number");
  if (quantity && !std::isfinite(*quantity)) {
    co_return fail("binance: take-profit quantity is not a finite number");
  }
  const std::string side = closing_side(entry_side);
  std::string id = protective_order_id(symbol, side, "TP", trigger, quantity.value_or(0), now_ms);
  BinanceParams params{{"algoType", "CONDITIONAL"},
                       {"symbol", std::move(symbol)},
                       {"side", side},
                       {"type", "TAKE_PROFIT_MARKET"},
                       {"triggerPrice", wire_number(trigger)},
                       {"clientAlgoId", std::move(id)}};
  if (quantity) {
    params.emplace_back("quantity", wire_number(*quantity));
    params.emplace_back("reduceOnly", "true");
  } else {
    params.emplace_back("closePosition", "true");
  }
  co_return co_await binance_send_protective(std::move(http), std::move(credentials),
                                             "/fapi/v1/algoOrder", std::move(params));
}

boost::asio::awaitable<std::vector<std::string>> binance_place_tp_ladder(
    VenueHttp http, VenueCredentials credentials, std::string symbol, std::string entry_side,
    std::vector<TpLegInput> legs, double price_tick, double qty_step, std::uint64_t now_ms) {
  std::vector<std::string> failures;
  const std::size_t last = legs.empty() ? 0 : legs.size() - 1;
  for (std::size_t i = 0; i < legs.size(); ++i) {
    const TpLegInput leg = legs[i];
    // The last leg takes whatever remains of the position, whatever its qty says.
    const std::optional<double> quantity =
        i == last ? std::nullopt : std::optional<double>(leg.qty);
    auto placed = co_await binance_place_tp_leg(http, credentials, symbol, entry_side, leg.price,
                                                quantity, price_tick, qty_step, now_ms);
    if (placed) continue;
    const std::string price =
        std::isfinite(leg.price) ? wire_number(leg.price) : debug_number(leg.price);
    const std::string qty =
        quantity ? fmt::format("Some({})", debug_number(*quantity)) : std::string("None");
    const auto line =
        fmt::format("[trade] TP ladder leg {}/{} @ {} (qty {}) failed (non-fatal): {}\n", i, last,
                    price, qty, placed.error());
    std::fputs(line.c_str(), stderr);
    failures.push_back(fmt::format("TP @ {}: {}", price, placed.error()));
  }
  co_return failures;
}

boost::asio::awaitable<Result<std::vector<boost::json::value>>> binance_market_flatten(
    VenueHttp http, VenueCredentials credentials, std::string symbol) {
  auto canceled = co_await binance_cancel_all_orders(http, credentials, symbol);
  if (!canceled) co_return fail(canceled.error());
  // A leftover conditional order could reopen the position, but failing to cancel one must not
  // keep the position open: the close goes ahead.
  auto ignored = co_await binance_cancel_all_algo_orders(http, credentials, symbol);
  (void)ignored;
  co_return co_await binance_close_position_rows(std::move(http), std::move(credentials),
                                                 std::move(symbol));
}

boost::asio::awaitable<Result<std::vector<boost::json::value>>> binance_close_position_rows(
    VenueHttp http, VenueCredentials credentials, std::string symbol) {
  auto rows = co_await binance_position_risk(http, credentials, symbol);
  if (!rows) co_return fail(rows.error());
  std::vector<boost::json::value> replies;
  for (const auto& row : *rows) {
    const auto amount = binance_amount(row, "positionAmt");
    if (!amount || *amount == 0) continue;
    OrderArgs order;
    order.symbol = symbol;
    order.side = *amount > 0 ? "SELL" : "BUY";
    order.type = "MARKET";
    // The amount as the exchange reported it: already a whole number of its steps.
    order.quantity = std::abs(*amount);
    order.reduce_only = true;
    order.client_order_id = client_order_id(symbol, order.side, "FLAT", std::nullopt, std::nullopt,
                                            order.quantity, now_ms(*http.clock));
    auto sent = co_await binance_new_order(http, credentials, std::move(order));
    if (!sent) co_return fail(sent.error());
    replies.push_back(std::move(*sent));
  }
  co_return replies;
}

std::string debug_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  const double magnitude = std::abs(value);
  char buf[400];
  if (magnitude != 0 && (magnitude < 1e-4 || magnitude >= 1e16)) {
    // Shortest digits in exponent form, the exponent without "+" or leading zeros.
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
    const auto e_at = text.find('e');
    std::string out(text.substr(0, e_at + 1));
    std::string_view exponent = text.substr(e_at + 1);
    if (exponent.front() == '+') exponent.remove_prefix(1);
    if (exponent.front() == '-') {
      out += '-';
      exponent.remove_prefix(1);
    }
    while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
    return out + std::string(exponent);
  }
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string out(buf, res.ptr);
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

}  // namespace ht
