/*
 * Answers a poll of one symbol with its position, open orders, balance and closed trades, then
 * brings the orders around that position up to date. The venue's own branch reads the snapshot; on
 * the contract venues it ends by handing the day's loss to the risk gate. The steps after it work
 * from that snapshot in a fixed order: protection, waiting take-profit legs, the single set of
 * further legs, and last the check of the position. A step that sends legs replaces the snapshot's
 * orders, so later steps and the caller get the newer list. A failed snapshot skips them all.
 */
#include "trade/venue_position.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>

#include "exchange/bitget/endpoints.h"
#include "exchange/bybit/endpoints.h"
#include "exchange/okx/endpoints.h"
#include "exchange/order_params.h"
#include "exchange/specs.h"
#include "net/coroutine_warnings.h"
#include "trade/bare_positions.h"
#include "trade/risk_gate.h"
#include "trade/spot_entry.h"
#include "trade/spot_position.h"
#include "trade/trade_state.h"
#include "trade/venue_entry.h"
#include "trade/venue_keys.h"
#include "wire/json_write.h"

namespace ht {
namespace {

// The parts of a snapshot that only empty themselves when their request fails, and the loss
// hand-over that every branch ends with.
VenuePositionSnapshot finish(TradeState& trade, std::string_view venue, bool demo,
                             std::uint64_t now, VenuePositionSnapshot snapshot) {
  // A demo account's losses are not money: they never lock real trading.
  hand_over_venue_loss(trade, venue, demo ? 0.0 : closed_day_loss(snapshot.closed), now);
  return snapshot;
}

// Drops the error of a balance read: the snapshot then goes out without a balance instead of
// failing as a whole.
std::optional<double> present(const Result<double>& value) {
  if (!value) return std::nullopt;
  return *value;
}

// The position is the one read that must succeed. If it fails, the function returns before
// `finish`, and the loss handed over by an earlier poll stays as it was.
boost::asio::awaitable<Result<VenuePositionSnapshot>> bybit_snapshot(TradeState& trade,
                                                                     VenueHttp http,
                                                                     std::string symbol,
                                                                     std::uint64_t now) {
  auto credentials = bybit_credentials(trade);
  if (!credentials) co_return fail(credentials.error());
  // Taking off the remainder gives the start of the UTC day, the same day that
  // hand_over_venue_loss gets by dividing the same `now` by kDayMs.
  const auto day_start = static_cast<std::int64_t>(now - now % kDayMs);
  VenuePositionSnapshot s;
  auto position = co_await bybit_position_frame(http, *credentials, symbol);
  if (!position) co_return fail(position.error());
  s.position = std::move(*position);
  s.orders = co_await bybit_open_orders(http, *credentials, symbol);
  s.balance_usd = present(co_await bybit_wallet_balance(http, *credentials));
  s.closed = co_await bybit_closed_positions(http, *credentials, day_start);
  co_return finish(trade, "bybit", credentials->demo, now, std::move(s));
}

boost::asio::awaitable<Result<VenuePositionSnapshot>> okx_snapshot(TradeState& trade,
                                                                   VenueHttp http,
                                                                   std::string symbol,
                                                                   std::uint64_t now) {
  auto credentials = okx_credentials(trade);
  if (!credentials) co_return fail(credentials.error());
  const auto day_start = static_cast<std::int64_t>(now - now % kDayMs);
  // The spec comes before the position because the position and order reads both take the contract
  // value. Without it their sizes could not be given in base units, so its failure ends the
  // snapshot.
  auto spec = co_await fetch_instrument_spec(http, trade.origins, "okx", symbol, credentials->demo);
  if (!spec) co_return fail(spec.error());
  const double contract_value = spec->contract_value.value_or(1.0);
  VenuePositionSnapshot s;
  auto position = co_await okx_position(http, *credentials, symbol, contract_value);
  if (!position) co_return fail(position.error());
  s.position = std::move(*position);
  auto orders = co_await okx_open_orders(http, *credentials, symbol, contract_value);
  // When this read fails the list stays empty and the snapshot still succeeds.
  if (orders) s.orders = std::move(*orders);
  s.balance_usd = present(co_await okx_usdt_balance(http, *credentials));
  auto closed = co_await okx_closed_positions(http, *credentials, trade.origins, day_start);
  if (closed) s.closed = std::move(*closed);
  co_return finish(trade, "okx", credentials->demo, now, std::move(s));
}

boost::asio::awaitable<Result<VenuePositionSnapshot>> bitget_snapshot(TradeState& trade,
                                                                      VenueHttp http,
                                                                      std::string symbol,
                                                                      std::uint64_t now) {
  auto credentials = bitget_credentials(trade);
  if (!credentials) co_return fail(credentials.error());
  const auto day_start = static_cast<std::int64_t>(now - now % kDayMs);
  VenuePositionSnapshot s;
  auto position = co_await bitget_single_position(http, *credentials, symbol);
  if (!position) co_return fail(position.error());
  // Only the frame is taken from Bitget's position answer. No instrument spec is fetched on this
  // branch, as neither read takes a contract value.
  s.position = std::move(position->frame);
  auto orders = co_await bitget_open_orders(http, *credentials, symbol);
  if (orders) s.orders = std::move(*orders);
  s.balance_usd = present(co_await bitget_available_balance(http, *credentials));
  auto closed = co_await bitget_closed_positions(http, *credentials, day_start);
  if (closed) s.closed = std::move(*closed);
  co_return finish(trade, "bitget", credentials->demo, now, std::move(s));
}

// A resting entry on OKX or Bitget that adds to a position brings its own stop and target when it
// fills, beside the position's: each poll of an open position leaves it one of each kind, the
// newest (the trader's latest stop). It reads the position's protection once and sends nothing
// while there is one of each; a failure is written to standard error and tried at the next poll.
boost::asio::awaitable<void> keep_one_protection(TradeState& trade, VenueHttp http,
                                                 std::string venue, PositionUpdateFrame position) {
  // A size this close to zero is a rounding remainder and counts as no position, so no request is
  // made for it.
  if (std::abs(position.size) <= 1e-12) co_return;
  auto credentials = contract_venue_credentials(trade, venue);
  if (!credentials) co_return;
  Status one = ok_status();
  if (venue == "okx") {
    one = co_await okx_keep_one_protection(std::move(http), std::move(*credentials),
                                           position.symbol, std::nullopt, std::nullopt);
  } else {
    // The size is signed: above zero is a long, and Bitget's call is told which side to look at.
    one = co_await bitget_keep_one_protection(std::move(http), std::move(*credentials),
                                              position.symbol, position.size > 0, std::nullopt,
                                              std::nullopt);
  }
  if (!one) {
    std::fputs(fmt::format("[{}] {}: protection not kept to one of each kind: {}\n", venue,
                           position.symbol, one.error())
                   .c_str(),
               stderr);
  }
}

}  // namespace

void write_json(json::Writer& w, const VenuePositionSnapshot& snapshot) {
  w.begin_object();
  json::field(w, "position", snapshot.position);
  json::field(w, "orders", snapshot.orders);
  json::field(w, "balanceUsd", snapshot.balance_usd);
  json::field(w, "closed", snapshot.closed);
  w.end_object();
}

// Adds up the losing trades only; a gain does not offset them. Results of -30, +50 and -20 give a
// loss of 50, not 0.
double closed_day_loss(std::span<const VenueClosedTrade> closed) {
  double loss = 0;
  for (const auto& trade : closed) {
    if (trade.pnl_usd < 0) loss += -trade.pnl_usd;
  }
  return loss;
}

void hand_over_venue_loss(TradeState& trade, std::string_view venue, double loss_usd,
                          std::uint64_t now_ms) {
  const std::uint64_t today = now_ms / kDayMs;
  const double total = trade.venue_realized_loss.with([&](auto& losses) {
    // The venue's entry is replaced, not added to: each poll brings the loss of the whole day so
    // far, and adding would count the same trades again at every poll.
    losses[std::string(venue)] = VenueDayLoss{today, loss_usd};
    double sum = 0;
    for (const auto& [name, loss] : losses) {
      // Entries from another day stay in the map but are left out. With OKX at 30 and Bybit at 20
      // today and Bitget at 100 from yesterday, the total is 50.
      if (loss.day == today) sum += loss.usd;
    }
    return sum;
  });
  // The total is worked out before this call, so the risk state is not held while the loss map is
  // in use.
  trade.risk.with([&](RiskState& risk) { risk_set_realized_loss(risk, total, now_ms); });
}

boost::asio::awaitable<Result<VenuePositionSnapshot>> venue_position(AppHandle& app,
                                                                     TradeState& trade,
                                                                     std::string symbol,
                                                                     std::string venue) {
  const bool known =
      venue == "bybit" || venue == "okx" || venue == "bitget" || venue == "binance-spot";
  if (!known) co_return fail(fmt::format("trading on {} is not implemented yet", venue));
  auto http = trade_venue_http(trade);
  if (!http) co_return fail(http.error());
  // One reading of the clock for the whole call: the day start and the loss's day agree.
  const std::uint64_t now = now_ms(*trade.clock);
  // A start value only: each of the four branches below assigns the snapshot before it is read.
  Result<VenuePositionSnapshot> snapshot = fail("");
  if (venue == "bybit") {
    snapshot = co_await bybit_snapshot(trade, *http, std::move(symbol), now);
  } else if (venue == "okx") {
    snapshot = co_await okx_snapshot(trade, *http, std::move(symbol), now);
  } else if (venue == "bitget") {
    snapshot = co_await bitget_snapshot(trade, *http, std::move(symbol), now);
  } else {
    // Only "binance-spot" can get here, since other names were refused above. Exit plans are
    // resumed before the read, so the snapshot is taken after whatever that step did.
    co_await resume_spot_exit_plans(app, trade);
    snapshot = co_await spot_venue_position(trade, *http, std::move(symbol), now);
  }
  // These venues have no account stream: the poll is where a position without its stop shows.
  if (snapshot && (venue == "okx" || venue == "bitget")) {
    // Bybit is left out of this step. The position is copied into the call, as the snapshot still
    // has to serve the later steps and the answer.
    co_await keep_one_protection(trade, *http, venue, snapshot->position);
  }
  if (snapshot && venue != "binance-spot") {
    auto sent =
        co_await send_waiting_legs(app, trade, *http, venue, snapshot->position, snapshot->orders);
    // Nothing in the answer means nothing was sent, so the orders read with the snapshot still
    // stand.
    if (sent) snapshot->orders = std::move(*sent);
  }
  // Runs after the waiting legs so that any sent just now are in the list it groups. With the
  // older list it would decide without them.
  if (snapshot && venue != "binance-spot") {
    auto resting = co_await keep_one_further_leg_set(app, trade, *http, venue, snapshot->position,
                                                     snapshot->orders);
    if (resting) snapshot->orders = std::move(*resting);
  }
  // Spot takes part in this check too. Its outcome does not change the answer, which is the
  // snapshot as the steps above left it.
  if (snapshot) co_await check_polled_position(app, trade, *http, venue, snapshot->position);
  co_return snapshot;
}

}  // namespace ht
