/*
 * Closes positions at market by sending venue requests strictly one after another, each step
 * resting on the answer before it. The two public functions settle the venue, then hand over to
 * one coroutine per venue family, which gets its keys and connection before anything else. On
 * Binance a full close cancels resting orders first, so that they neither hold coins nor open the
 * position again. A partial close on futures reads the position, steps the share of its absolute
 * size to the lot and lets the sign choose the side; on spot it works from the free coins and puts
 * the exits back afterwards.
 */
#include "trade/close_position.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/json/value.hpp>
#include <cmath>

#include "app/app_handle.h"
#include "exchange/binance/brackets.h"
#include "exchange/binance/orders.h"
#include "exchange/binance_spot/orders.h"
#include "exchange/bitget/endpoints.h"
#include "exchange/bybit/endpoints.h"
#include "exchange/okx/endpoints.h"
#include "exchange/order_params.h"
#include "exchange/specs.h"
#include "exchange/wire_number.h"
#include "net/coroutine_warnings.h"
#include "trade/cancel_orders.h"
#include "trade/spot_bracket_edit.h"
#include "trade/spot_entry.h"
#include "trade/spot_exits.h"
#include "trade/trade_state.h"
#include "trade/venue_choice.h"
#include "trade/venue_entry.h"

namespace ht {
namespace {

namespace bj = boost::json;

constexpr std::string_view kShareBelowStep = "the position share is smaller than the lot step";
// A position this small is no position.
constexpr double kFlat = 1e-12;

// Keeps only the outcome of a venue's reply: a success drops its payload, a failure passes on its
// error text unchanged.
template <class T>
Status as_status(const Result<T>& reply) {
  if (!reply) return fail(reply.error());
  return ok_status();
}

// Only the first cancel can stop the close. When it fails, this call has touched neither the
// conditional orders nor a waiting bracket, so the caller can simply try again.
boost::asio::awaitable<Status> flatten_binance(TradeState& trade, std::string symbol) {
  auto credentials = binance_credentials(trade);
  if (!credentials) co_return fail(credentials.error());
  auto http = trade_venue_http(trade);
  if (!http) co_return fail(http.error());
  const auto waiting = waiting_brackets_of(trade, symbol);
  auto canceled = co_await binance_cancel_all_orders(*http, *credentials, symbol);
  if (!canceled) co_return fail(canceled.error());
  // Only the plain entries are known to be cancelled here; the brackets of the stop entries wait
  // for the answer to the next request.
  drop_pending(trade, waiting.plain);
  // A leftover conditional order could reopen the position, but failing to cancel one must not
  // keep the position open: the close goes ahead, and a stop entry left resting keeps its bracket.
  auto algos = co_await binance_cancel_all_algo_orders(*http, *credentials, symbol);
  if (algos) drop_pending(trade, waiting.stop_entries);
  co_return as_status(co_await binance_close_position_rows(*http, *credentials, symbol));
}

// Cancels, measures, then sells, and the order matters: resting sells lock coins, so a balance
// read before the cancel would miss them. With 1.0 held and 0.6 locked in exits, reading first
// would sell 0.4, while reading after the cancel sells 1.0.
boost::asio::awaitable<Status> flatten_spot(TradeState& trade, std::string symbol) {
  auto session = co_await open_spot_session(trade, symbol);
  if (!session) co_return fail(session.error());
  const VenueCredentials& credentials = session->credentials;
  const VenueHttp& http = session->http;
  const InstrumentSpec& spec = session->spec;
  auto canceled = co_await binance_spot_cancel_all(http, credentials, symbol);
  if (!canceled) co_return fail(canceled.error());
  // Only the free coins count: what is still locked belongs to orders the venue holds.
  auto balance = co_await binance_spot_account(http, credentials, spot_base_asset(symbol));
  if (!balance) co_return fail(balance.error());
  // Stepped before the minimum is checked, because the stepped quantity is the one sent: 0.01239
  // free with a step of 0.0001 becomes 0.0123.
  const double qty = format_to_step(balance->free, spec.qty_step);
  // A remainder too small to sell counts as closed. Written as a negation, the first test also
  // stops a NaN, which `qty <= 0` would let through.
  if (!(qty > 0) || qty < spec.min_qty) co_return ok_status();
  SpotOrderRequest sale{credentials,
                        symbol,
                        "SELL",
                        "MARKET",
                        qty,
                        std::nullopt,
                        fmt::format("ht-flat-{}", now_ms(*trade.clock))};
  co_return as_status(co_await binance_spot_new_order(http, std::move(sale)));
}

// Serves OKX, Bybit and Bitget, whose flatten calls take the same arguments and return the same
// type, so the choice of venue is all that differs here.
boost::asio::awaitable<Status> flatten_contract(TradeState& trade, std::string venue,
                                                std::string symbol) {
  auto credentials = trading_venue_keys(trade, venue);
  if (!credentials) co_return fail(credentials.error());
  auto http = trade_venue_http(trade);
  if (!http) co_return fail(http.error());
  // Result needs a starting value; this failure never reaches the caller, because every branch
  // below assigns `done`.
  Result<std::vector<bj::value>> done = fail("");
  if (venue == "okx") {
    done = co_await okx_flatten(*http, *credentials, symbol);
  } else if (venue == "bybit") {
    done = co_await bybit_flatten(*http, *credentials, symbol);
  } else {
    done = co_await bitget_flatten(*http, *credentials, symbol);
  }
  co_return as_status(done);
}

// Reads the rows once and sends one order after another from that reading. Unlike the other
// futures venues, no open row at all falls through the loop to success, without a separate check.
boost::asio::awaitable<Status> close_partial_binance(TradeState& trade, std::string symbol,
                                                     double fraction, double qty_step) {
  auto credentials = binance_credentials(trade);
  if (!credentials) co_return fail(credentials.error());
  auto http = trade_venue_http(trade);
  if (!http) co_return fail(http.error());
  // The lower bound is 1% here, not 0 as on the other venues, so a fraction of 0 still asks for a
  // hundredth of each row, and 1.5 closes no more than the whole.
  const double share = std::clamp(fraction, 0.01, 1.0);
  auto rows = co_await binance_position_risk(*http, *credentials, symbol);
  if (!rows) co_return fail(rows.error());
  // One order per non-zero row (hedge mode has one row per side), each its own share.
  for (const auto& row : *rows) {
    const auto amount = binance_amount(row, "positionAmt");
    // A row whose amount cannot be read is passed over in the same way as a flat one.
    if (!amount || *amount == 0) continue;
    const double size = std::abs(*amount);
    // The share is taken of the size without its sign, so long and short step alike: half of 0.005
    // is 0.0025, which a step of 0.001 turns into 0.002.
    const double qty = format_to_step(share * size, qty_step);
    if (!(qty > 0)) {
      // For 10% of 0.004 with a step of 0.001 the share is 0.0004, which steps to nothing, and the
      // answer names 10%, 0.004 and 0.001.
      co_return fail(
          fmt::format("{:.0f}% of {} is below the minimum step {} \xE2\x80\x94 nothing to close",
                      share * 100, wire_number(size), wire_number(qty_step)));
    }
    OrderArgs order;
    order.symbol = symbol;
    // A positive amount is a long, closed by selling; a negative one is a short, closed by buying.
    // The quantity itself stays positive.
    order.side = *amount > 0 ? "SELL" : "BUY";
    order.type = "MARKET";
    order.quantity = qty;
    order.reduce_only = true;
    order.client_order_id = client_order_id(symbol, order.side, "PART", std::nullopt, std::nullopt,
                                            qty, now_ms(*trade.clock));
    auto sent = co_await binance_new_order(*http, *credentials, std::move(order));
    if (!sent) co_return fail(sent.error());
  }
  co_return ok_status();
}

// Once the exits are lifted, the coins have no stop until `arm_spot_bracket` succeeds. Every
// return after that point must therefore either have tried to place them again or have raised the
// alert, and a new early return must keep to this. `app` is needed only for that alert.
boost::asio::awaitable<Status> close_partial_spot(AppHandle& app, TradeState& trade,
                                                  std::string symbol, double fraction) {
  auto session = co_await open_spot_session(trade, symbol);
  if (!session) co_return fail(session.error());
  const VenueCredentials& credentials = session->credentials;
  const VenueHttp& http = session->http;
  const InstrumentSpec& spec = session->spec;
  auto exits = co_await spot_open_orders(http, credentials, symbol);
  if (!exits) co_return fail(exits.error());
  // Nothing has changed up to here. The exits hold the coins, so they are lifted before the sale
  // and placed again for what is left.
  co_await cancel_spot_bracket(http, credentials, symbol, exits->sell_ids);
  const std::string base = spot_base_asset(symbol);
  auto free = co_await binance_spot_account(http, credentials, base);
  if (!free) {
    // Without resting sells there was no protection to lose, so the failed balance read is
    // answered as a plain error with no alert.
    if (!exits->sell_ids.empty())
      announce_unprotected_holding(app, symbol, "the " + base + " held", free.error());
    co_return fail(free.error());
  }
  // The exits are gone by now, so the free balance includes the coins they held. With 1.5 free, a
  // fraction of 0.25 and a step of 0.01, 0.375 becomes 0.37, and about 1.13 stays for the new
  // exits. The step is the venue's own, as the caller passes none for spot.
  const double qty = format_to_step(free->free * std::clamp(fraction, 0.0, 1.0), spec.qty_step);
  // Read once, so that the sale and the exits placed again carry the same time in their client
  // ids.
  const std::uint64_t now = now_ms(*trade.clock);
  // Holds the refusal instead of returning it, since the exits still have to go back.
  std::optional<std::string> refused;
  // A share that steps to nothing is not an error on spot: the sale is skipped and the exits are
  // placed again for the whole balance.
  if (qty > 0) {
    SpotOrderRequest sale{
        credentials, symbol, "SELL", "MARKET", qty, std::nullopt, fmt::format("ht-part-{}", now)};
    auto sold = co_await binance_spot_new_order(http, std::move(sale));
    if (!sold) refused = sold.error();
  }
  // A refused sale still gets its exits back: the coins it did not sell must not stay without
  // their stop.
  auto left = co_await binance_spot_account(http, credentials, base);
  Status armed = ok_status();
  if (!left) {
    armed = fail(left.error());
    if (!exits->sell_ids.empty())
      announce_unprotected_holding(app, symbol, "the " + base + " held", left.error());
  } else {
    // Stays empty when no take-profit was resting, so that only what was there before is placed
    // again.
    std::vector<TpLegInput> legs;
    if (exits->take_profit) legs.push_back({*exits->take_profit, 0});
    armed =
        co_await arm_spot_bracket(http, credentials, spec, symbol, fmt::format("ht-rearm-{}", now),
                                  exits->stop, std::move(legs), left->free);
    // The alert names the balance just read, that is, the coins left after the sale, not the
    // amount held at the start.
    if (!armed && !exits->sell_ids.empty()) {
      announce_unprotected_holding(app, symbol, fmt::format("{} {}", wire_number(left->free), base),
                                   armed.error());
    }
  }
  // Both failures are joined in one answer, because a caller told only of the refused sale would
  // not learn that the exits are missing.
  if (refused && !armed) {
    co_return fail(fmt::format("{}; the stop and take-profit were not placed again: {}", *refused,
                               armed.error()));
  }
  if (refused) co_return fail(*refused);
  // A sale that went through still answers an error when its exits could not be placed again.
  co_return armed;
}

// One path per venue, each in the same order: read the signed position, answer success when it is
// flat, step the share, send one reduce-only order. The flat check must come before the stepping,
// or having no position would be answered as a share below the lot step.
boost::asio::awaitable<Status> close_partial_contract(TradeState& trade, std::string venue,
                                                      std::string symbol, double fraction,
                                                      double qty_step) {
  auto credentials = trading_venue_keys(trade, venue);
  if (!credentials) co_return fail(credentials.error());
  auto http = trade_venue_http(trade);
  if (!http) co_return fail(http.error());
  const double share = std::clamp(fraction, 0.0, 1.0);
  // The OKX branch passes this through `okx_client_id`, as OKX takes only letters and digits in a
  // client order id.
  const std::string id = fmt::format("ht-part-{}", now_ms(*trade.clock));

  if (venue == "bybit") {
    auto size = co_await bybit_position(*http, *credentials, symbol);
    if (!size) co_return fail(size.error());
    if (std::abs(*size) < kFlat) co_return ok_status();
    const double qty = format_to_step(share * std::abs(*size), qty_step);
    if (!(qty > 0)) co_return fail(std::string(kShareBelowStep));
    BybitOrder order{symbol,
                     *size > 0 ? "Sell" : "Buy",
                     "Market",
                     qty,
                     std::nullopt,
                     true,
                     std::nullopt,
                     std::nullopt,
                     id};
    co_return as_status(co_await bybit_create_order(*http, *credentials, std::move(order)));
  }

  if (venue == "okx") {
    // OKX counts in contracts: the share in base units, stepped, then whole lots of contracts.
    auto spec =
        co_await fetch_instrument_spec(*http, trade.origins, "okx", symbol, credentials->demo);
    if (!spec) co_return fail(spec.error());
    // A missing contract value counts as 1, which makes one contract equal to one base unit.
    const double contract = spec->contract_value.value_or(1);
    auto position = co_await okx_position(*http, *credentials, symbol, contract);
    if (!position) co_return fail(position.error());
    if (std::abs(position->size) < kFlat) co_return ok_status();
    const double qty = format_to_step(share * std::abs(position->size), qty_step);
    // Stepped twice, in base units and then in lots: 25% of 2.5 is 0.625, a step of 0.01 gives
    // 0.62, contracts of 0.1 make that 6.2, and a lot of 1 sends 6. A contract value of zero or
    // less gives 0 contracts, which the next line refuses, instead of a division by it.
    const double contracts = contract > 0 ? format_to_step(qty / contract, spec->qty_step) : 0;
    if (!(qty > 0) || !(contracts > 0)) co_return fail(std::string(kShareBelowStep));
    OkxOrder order{symbol,
                   position->size > 0 ? "sell" : "buy",
                   "market",
                   contracts,
                   okx_client_id(id),
                   std::nullopt,
                   true,
                   std::nullopt,
                   std::nullopt};
    co_return as_status(co_await okx_place_order(*http, *credentials, std::move(order)));
  }

  // Whatever is neither "bybit" nor "okx" ends up here, as in `flatten_contract`, so a further
  // venue needs its own branch in both.
  auto position = co_await bitget_single_position(*http, *credentials, symbol);
  if (!position) co_return fail(position.error());
  const double size = position->frame.size;
  if (std::abs(size) < kFlat) co_return ok_status();
  const double qty = format_to_step(share * std::abs(size), qty_step);
  if (!(qty > 0)) co_return fail(std::string(kShareBelowStep));
  // The mode the position's rows name holds while the position is open (Bitget switches it only
  // with none), so the close is sent in it without another request.
  BitgetOrder order{symbol,       size > 0 ? "sell" : "buy",
                    "market",     qty,
                    id,           std::nullopt,
                    true,         std::nullopt,
                    std::nullopt, position->mode};
  co_return as_status(co_await bitget_place_order(*http, *credentials, std::move(order)));
}

}  // namespace

// An unusable venue is answered before any request goes out. The two Binance markets are picked by
// name and all other venues share `flatten_contract`.
boost::asio::awaitable<Status> flatten(TradeState& trade, std::string symbol,
                                       std::optional<std::string> venue) {
  auto chosen = trading_venue(venue);
  if (!chosen) co_return fail(chosen.error());
  if (*chosen == "binance") co_return co_await flatten_binance(trade, std::move(symbol));
  if (*chosen == "binance-spot") co_return co_await flatten_spot(trade, std::move(symbol));
  co_return co_await flatten_contract(trade, *chosen, std::move(symbol));
}

// `qty_step` goes to the futures paths only, in base units; spot reads its step from the
// instrument rules, and is the one path that gets `app`.
boost::asio::awaitable<Status> close_partial(AppHandle& app, TradeState& trade, std::string symbol,
                                             double fraction, double qty_step,
                                             std::optional<std::string> venue) {
  auto chosen = trading_venue(venue);
  if (!chosen) co_return fail(chosen.error());
  if (*chosen == "binance") {
    co_return co_await close_partial_binance(trade, std::move(symbol), fraction, qty_step);
  }
  if (*chosen == "binance-spot") {
    co_return co_await close_partial_spot(app, trade, std::move(symbol), fraction);
  }
  co_return co_await close_partial_contract(trade, *chosen, std::move(symbol), fraction, qty_step);
}

}  // namespace ht
