#include "trade/cancel_orders.h"

#include <fmt/format.h>

#include <boost/json/value.hpp>

#include "exchange/binance/orders.h"
#include "exchange/binance_spot/orders.h"
#include "exchange/bitget/endpoints.h"
#include "exchange/bybit/endpoints.h"
#include "exchange/json_fields.h"
#include "exchange/okx/endpoints.h"
#include "net/coroutine_warnings.h"
#include "trade/trade_state.h"
#include "trade/venue_choice.h"

namespace ht {
namespace {

namespace bj = boost::json;

constexpr std::string_view kStopEntryPrefix = "hta-";

Status as_status(const Result<bj::value>& reply) {
  if (!reply) return fail(reply.error());
  return ok_status();
}

boost::asio::awaitable<Status> cancel_binance_order(TradeState& trade, std::string symbol,
                                                    std::string id) {
  auto credentials = binance_credentials(trade);
  if (!credentials) co_return fail(credentials.error());
  auto http = trade_venue_http(trade);
  if (!http) co_return fail(http.error());
  if (id.starts_with(kStopEntryPrefix)) {
    auto algo = co_await binance_cancel_algo_order(*http, *credentials, id);
    if (!algo) co_return fail(algo.error());
    drop_pending(trade, {id});
    co_return ok_status();
  }
  auto plain = co_await binance_cancel_order(*http, *credentials, symbol, id);
  if (plain) {
    // An entry partly filled before the cancel keeps its bracket: what filled needs its stop-loss,
    // which the account stream arms when it reports the cancelled order.
    if (!(binance_amount(*plain, "executedQty").value_or(0) > 0)) drop_pending(trade, {id});
    co_return ok_status();
  }
  // Binance answers -2011 also for an order that has already filled, so this alone does not drop
  // the bracket: only a confirmed cancel does.
  if (plain.error().find("-2011") == std::string::npos) co_return fail(plain.error());
  auto algo = co_await binance_cancel_algo_order(*http, *credentials, id);
  if (!algo) co_return fail(fmt::format("{} / algo: {}", plain.error(), algo.error()));
  drop_pending(trade, {id});
  co_return ok_status();
}

bool ended_unfilled(std::string_view status) {
  return status == "CANCELED" || status == "EXPIRED" || status == "REJECTED";
}

// Of the entries of a cancel-all, those the venue reports ended without a fill or does not know.
// The cancel-all's own reply names no order, and an entry that filled just before it keeps its
// bracket: the account stream, or the reconcile when the stream was down, arms it from there.
// An entry that cannot be looked up keeps its bracket too.
boost::asio::awaitable<std::vector<std::string>> confirmed_cancelled(VenueHttp http,
                                                                     VenueCredentials credentials,
                                                                     std::string symbol,
                                                                     std::vector<std::string> ids,
                                                                     bool conditional) {
  std::vector<std::string> gone;
  for (auto& id : ids) {
    Result<std::optional<bj::value>> order = std::optional<bj::value>();
    if (conditional) {
      order = co_await binance_query_algo_order(http, credentials, id);
    } else {
      order = co_await binance_query_order(http, credentials, symbol, id);
    }
    if (!order) continue;
    if (*order) {
      const auto* status = json_member(**order, conditional ? "algoStatus" : "status");
      if (status == nullptr || !status->is_string() || !ended_unfilled(status->get_string())) {
        continue;
      }
      if (!conditional && binance_amount(**order, "executedQty").value_or(0) > 0) continue;
    }
    gone.push_back(std::move(id));
  }
  co_return gone;
}

boost::asio::awaitable<Status> cancel_all_binance(TradeState& trade, std::string symbol,
                                                  bool include_protective) {
  auto credentials = binance_credentials(trade);
  if (!credentials) co_return fail(credentials.error());
  auto http = trade_venue_http(trade);
  if (!http) co_return fail(http.error());
  const auto waiting = waiting_brackets_of(trade, symbol);
  auto canceled = co_await binance_cancel_all_orders(*http, *credentials, symbol);
  if (!canceled) co_return fail(canceled.error());
  const auto ended =
      co_await confirmed_cancelled(*http, *credentials, symbol, waiting.plain, false);
  drop_pending(trade, ended);

  // The conditional orders never fail the command: what could not be cancelled stays resting,
  // and a stop entry that stays, or triggered before the cancel, keeps its bracket.
  if (include_protective) {
    auto all = co_await binance_cancel_all_algo_orders(*http, *credentials, symbol);
    if (all) {
      const auto gone =
          co_await confirmed_cancelled(*http, *credentials, symbol, waiting.stop_entries, true);
      drop_pending(trade, gone);
    }
    co_return ok_status();
  }
  auto listed = co_await binance_open_algo_orders(*http, *credentials, symbol);
  if (!listed) co_return ok_status();
  std::vector<std::string> canceled_entries;
  for (const auto& row : *listed) {
    const auto* id = json_member(row, "clientAlgoId");
    if (id == nullptr || !id->is_string()) continue;
    std::string text(id->get_string());
    if (!text.starts_with(kStopEntryPrefix)) continue;
    auto one = co_await binance_cancel_algo_order(*http, *credentials, text);
    if (one) canceled_entries.push_back(std::move(text));
  }
  drop_pending(trade, canceled_entries);
  co_return ok_status();
}

}  // namespace

WaitingBrackets waiting_brackets_of(TradeState& trade, std::string_view symbol) {
  return trade.pending.with([&](const PendingMap& pending) {
    WaitingBrackets waiting;
    for (const auto& [id, bracket] : pending) {
      if (bracket.symbol != symbol) continue;
      (id.starts_with(kStopEntryPrefix) ? waiting.stop_entries : waiting.plain).push_back(id);
    }
    return waiting;
  });
}

void drop_pending(TradeState& trade, const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  const bool removed = trade.pending.with([&](PendingMap& pending) {
    bool any = false;
    for (const auto& id : ids) any = pending.erase(id) > 0 || any;
    return any;
  });
  if (removed) save_pending_brackets(trade);
}

boost::asio::awaitable<Status> cancel_order(TradeState& trade, std::string symbol,
                                            std::string order_id,
                                            std::optional<std::string> venue) {
  auto chosen = trading_venue(venue);
  if (!chosen) co_return fail(chosen.error());
  if (*chosen == "binance") {
    co_return co_await cancel_binance_order(trade, std::move(symbol), std::move(order_id));
  }
  auto credentials = trading_venue_keys(trade, *chosen);
  if (!credentials) co_return fail(credentials.error());
  auto http = trade_venue_http(trade);
  if (!http) co_return fail(http.error());
  Result<bj::value> reply = fail("");
  if (*chosen == "binance-spot") {
    reply = co_await binance_spot_cancel_order(*http, *credentials, symbol, order_id);
  } else if (*chosen == "okx") {
    reply = co_await okx_cancel_order(*http, *credentials, symbol, order_id);
  } else if (*chosen == "bybit") {
    reply = co_await bybit_cancel_order(*http, *credentials, symbol, order_id);
  } else {
    reply = co_await bitget_cancel_order(*http, *credentials, symbol, order_id);
  }
  co_return as_status(reply);
}

boost::asio::awaitable<Status> cancel_all(TradeState& trade, std::string symbol,
                                          std::optional<std::string> venue,
                                          std::optional<bool> include_protective) {
  auto chosen = trading_venue(venue);
  if (!chosen) co_return fail(chosen.error());
  if (*chosen == "binance") {
    co_return co_await cancel_all_binance(trade, std::move(symbol),
                                          include_protective.value_or(false));
  }
  auto credentials = trading_venue_keys(trade, *chosen);
  if (!credentials) co_return fail(credentials.error());
  auto http = trade_venue_http(trade);
  if (!http) co_return fail(http.error());
  Result<bj::value> reply = fail("");
  if (*chosen == "binance-spot") {
    reply = co_await binance_spot_cancel_all(*http, *credentials, symbol);
  } else if (*chosen == "okx") {
    reply = co_await okx_cancel_all(*http, *credentials, symbol);
  } else if (*chosen == "bybit") {
    reply = co_await bybit_cancel_all(*http, *credentials, symbol);
  } else {
    reply = co_await bitget_cancel_all(*http, *credentials, symbol);
  }
  co_return as_status(reply);
}

}  // namespace ht
