#include "exchange/binance/brackets.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "exchange/binance/orders.h"
#include "exchange/json_fields.h"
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

std::vector<SteppedLeg> binance_stepped_legs(const std::vector<TpLegInput>& legs, double qty_step) {
  std::vector<SteppedLeg> out;
  double carried = 0;
  for (std::size_t i = 0; i < legs.size(); ++i) {
    // The last leg takes whatever remains of the position, whatever its qty says.
    if (i + 1 == legs.size()) {
      out.push_back({legs[i].price, std::nullopt});
      break;
    }
    const double wanted = carried + (std::isfinite(legs[i].qty) ? legs[i].qty : 0);
    const double stepped = format_to_step(wanted, qty_step);
    if (!(stepped > 0)) {
      carried = std::max(0.0, wanted);
      continue;
    }
    out.push_back({legs[i].price, stepped});
    carried = std::max(0.0, wanted - stepped);
  }
  return out;
}

std::vector<TpLegInput> binance_legs_for_position(std::vector<TpLegInput> legs, double position) {
  // A last leg without a quantity only says "the rest": what the legs were made for is unknown.
  if (legs.empty() || !(legs.back().qty > 0)) return legs;
  double sized_for = 0;
  for (const auto& leg : legs) {
    if (std::isfinite(leg.qty) && leg.qty > 0) sized_for += leg.qty;
  }
  if (!(sized_for > 0) || !(position > 0) || !std::isfinite(position)) return legs;
  for (auto& leg : legs) leg.qty = leg.qty * position / sized_for;
  return legs;
}

namespace {

bool flag(const boost::json::value& row, std::string_view key) {
  const auto* v = json_member(row, key);
  if (v == nullptr) return false;
  if (v->is_bool()) return v->get_bool();
  return v->is_string() && v->get_string() == "true";
}

}  // namespace

std::vector<BinanceProtective> binance_protective_orders(
    const std::vector<boost::json::value>& rows, std::string_view closing_side) {
  std::vector<BinanceProtective> out;
  for (const auto& row : rows) {
    const std::string id = json_text(json_member(row, "clientAlgoId"));
    if (id.empty() || id.starts_with("hta-")) continue;
    if (json_text(json_member(row, "side")) != closing_side) continue;
    BinanceProtective p;
    p.id = id;
    p.stop = !json_text(json_member(row, "orderType")).starts_with("TAKE_PROFIT");
    p.trigger = binance_amount(row, "triggerPrice").value_or(0);
    p.close_position = flag(row, "closePosition");
    p.qty = binance_amount(row, "quantity").value_or(0);
    out.push_back(std::move(p));
  }
  return out;
}

bool same_price(double a, double b) {
  return std::abs(a - b) <= 1e-9 * std::max({1.0, std::abs(a), std::abs(b)});
}

boost::asio::awaitable<StopMove> binance_move_stop_loss(VenueHttp http,
                                                        VenueCredentials credentials,
                                                        std::string symbol, std::string entry_side,
                                                        std::vector<BinanceProtective> old,
                                                        double stop_price, double price_tick) {
  const auto place = [&](double price) {
    return binance_place_stop_loss(http, credentials, symbol, entry_side, price, price_tick,
                                   now_ms(*http.clock));
  };
  auto first = co_await place(stop_price);
  StopMove move{std::move(first), {}, false};
  if (move.placed) co_return move;
  move.old_resting = !old.empty();
  if (!binance_closing_order_rests(move.placed.error()) || old.empty()) co_return move;
  // The venue holds one closing stop per direction: the new one waits for the old one to go, and
  // the position is without a stop for that moment.
  std::vector<BinanceProtective> canceled;
  for (const auto& p : old) {
    auto done = co_await binance_cancel_algo_order(http, credentials, p.id);
    if (done) {
      move.gone.push_back(p.id);
      canceled.push_back(p);
    } else {
      const auto line = fmt::format("[trade] {}: cancel of the replaced stop-loss {} failed: {}\n",
                                    symbol, p.id, done.error());
      std::fputs(line.c_str(), stderr);
    }
  }
  move.placed = co_await place(stop_price);
  if (move.placed) co_return move;
  // Refused on its own merits: the old stop goes back where it was.
  move.old_resting = canceled.size() < old.size();
  for (const auto& p : canceled) {
    auto restored = co_await place(p.trigger);
    if (restored) {
      move.old_resting = true;
    } else {
      const auto line = fmt::format("[trade] {}: the stop-loss at {} was not placed again: {}\n",
                                    symbol, wire_number(p.trigger), restored.error());
      std::fputs(line.c_str(), stderr);
    }
  }
  co_return move;
}

boost::asio::awaitable<std::vector<std::string>> binance_place_tp_ladder(
    VenueHttp http, VenueCredentials credentials, std::string symbol, std::string entry_side,
    std::vector<TpLegInput> legs, double price_tick, double qty_step, std::uint64_t now_ms) {
  // Named: GCC 12 mishandles a temporary handed to a coroutine inside co_await.
  std::vector<SteppedLeg> stepped = binance_stepped_legs(legs, qty_step);
  co_return co_await binance_place_stepped_legs(std::move(http), std::move(credentials),
                                                std::move(symbol), std::move(entry_side),
                                                std::move(stepped), price_tick, qty_step, now_ms);
}

boost::asio::awaitable<std::vector<std::string>> binance_place_stepped_legs(
    VenueHttp http, VenueCredentials credentials, std::string symbol, std::string entry_side,
    std::vector<SteppedLeg> legs, double price_tick, double qty_step, std::uint64_t now_ms) {
  std::vector<std::string> failures;
  const std::size_t last = legs.empty() ? 0 : legs.size() - 1;
  for (std::size_t i = 0; i < legs.size(); ++i) {
    const SteppedLeg leg = legs[i];
    const std::optional<double> quantity = leg.qty;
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

boost::asio::awaitable<ArmedBracket> binance_arm_bracket(
    VenueHttp http, VenueCredentials credentials, std::string symbol, std::string entry_side,
    std::optional<double> stop_price, std::optional<std::vector<TpLegInput>> legs,
    double price_tick, double qty_step, std::uint64_t now_ms) {
  ArmedBracket armed;
  // The stop first and without a look at the venue: a fresh position waits for nothing else.
  if (stop_price) {
    armed.stop = co_await binance_place_stop_loss(http, credentials, symbol, entry_side,
                                                  *stop_price, price_tick, now_ms);
  }
  const bool stop_refused = armed.stop && !*armed.stop;
  if (!stop_refused && !legs) co_return armed;
  const std::string closing = closing_side(entry_side);
  auto rows = co_await binance_open_algo_orders(http, credentials, symbol);
  std::vector<BinanceProtective> old;
  if (rows) old = binance_protective_orders(*rows, closing);
  std::vector<BinanceProtective> stops;
  std::vector<BinanceProtective> targets;
  const std::string placed_id =
      armed.stop && *armed.stop ? json_text(json_member(**armed.stop, "clientAlgoId")) : "";
  for (auto& p : old) {
    if (p.id == placed_id) continue;
    (p.stop ? stops : targets).push_back(p);
  }

  if (stop_refused) {
    const double trigger = round_to_tick(*stop_price, price_tick);
    const bool same = std::any_of(stops.begin(), stops.end(), [&](const BinanceProtective& p) {
      return p.close_position && same_price(p.trigger, trigger);
    });
    if (same) {
      armed.stop_covered = true;  // the position's stop already rests at this price
    } else if (!stops.empty() && binance_closing_order_rests(armed.stop->error())) {
      // An add with a new stop price: the one stop of the position moves there.
      auto move = co_await binance_move_stop_loss(http, credentials, symbol, entry_side, stops,
                                                  *stop_price, price_tick);
      if (move.placed) {
        armed.stop = std::move(move.placed);
        for (const auto& p : stops) {
          if (std::find(move.gone.begin(), move.gone.end(), p.id) != move.gone.end()) continue;
          auto ignored = co_await binance_cancel_algo_order(http, credentials, p.id);
          (void)ignored;
        }
      } else {
        armed.stop = std::move(move.placed);
        armed.stop_covered = move.old_resting;
      }
    } else {
      armed.stop_covered = !stops.empty();
    }
  } else if (armed.stop) {
    // The venue took the new stop beside an older one: the position keeps only the new one.
    for (const auto& p : stops) {
      auto ignored = co_await binance_cancel_algo_order(http, credentials, p.id);
      (void)ignored;
    }
  }

  // A position left without a stop is closed by the caller: no target goes on first.
  if (!legs || (armed.stop && !*armed.stop && !armed.stop_covered)) co_return armed;
  // The legs were made for this entry's quantity: the position may be larger (an add) or smaller
  // (a partial fill), and the targets are for all of it. Unread, the last leg still closes it.
  std::vector<TpLegInput> sized = *legs;
  auto position = co_await binance_position(http, credentials, symbol);
  if (position) sized = binance_legs_for_position(std::move(sized), std::abs(position->size));
  // One set of targets: the new one replaces whatever rests.
  for (const auto& p : targets) {
    auto canceled = co_await binance_cancel_algo_order(http, credentials, p.id);
    if (!canceled) {
      const auto line =
          fmt::format("[trade] {}: cancel of the replaced take-profit {} failed: {}\n", symbol,
                      p.id, canceled.error());
      std::fputs(line.c_str(), stderr);
    }
  }
  armed.tp_refusals = co_await binance_place_tp_ladder(
      http, credentials, symbol, entry_side, std::move(sized), price_tick, qty_step, now_ms);
  co_return armed;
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
