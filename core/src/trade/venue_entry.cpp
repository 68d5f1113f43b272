#include "trade/venue_entry.h"

#include <fmt/format.h>

#include <cctype>
#include <cstdio>
#include <optional>
#include <vector>

#include "exchange/bitget/endpoints.h"
#include "exchange/bybit/endpoints.h"
#include "exchange/json_fields.h"
#include "exchange/okx/endpoints.h"
#include "exchange/specs.h"
#include "exchange/wire_number.h"
#include "net/coroutine_warnings.h"
#include "trade/risk_gate.h"
#include "trade/spot_entry.h"
#include "trade/trade_state.h"
#include "trade/venue_keys.h"
#include "wire/emit.h"

namespace ht {
namespace {

namespace bj = boost::json;

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// One order of a contract venue in the venue-neutral form of this path.
struct ContractOrder {
  std::string symbol;
  bool buy = false;
  bool market = false;
  double size = 0;  // contracts on OKX, base units elsewhere
  std::optional<double> price;
  std::optional<double> stop_loss;
  std::optional<double> take_profit;
  bool reduce_only = false;
  std::string client_id;  // the "ht-" form; OKX gets its own
};

boost::asio::awaitable<Result<bj::value>> send_contract_order(const std::string& venue,
                                                              VenueHttp http,
                                                              VenueCredentials credentials,
                                                              ContractOrder o) {
  if (venue == "okx") {
    OkxOrder order{o.symbol,
                   o.buy ? "buy" : "sell",
                   o.market ? "market" : "limit",
                   o.size,
                   okx_client_id(o.client_id),
                   o.price,
                   o.reduce_only,
                   o.stop_loss,
                   o.take_profit};
    co_return co_await okx_place_order(std::move(http), std::move(credentials), std::move(order));
  }
  if (venue == "bybit") {
    BybitOrder order{o.symbol,
                     o.buy ? "Buy" : "Sell",
                     o.market ? "Market" : "Limit",
                     o.size,
                     o.price,
                     o.reduce_only,
                     o.stop_loss,
                     o.take_profit,
                     o.client_id};
    co_return co_await bybit_create_order(std::move(http), std::move(credentials),
                                          std::move(order));
  }
  BitgetOrder order{o.symbol,
                    o.buy ? "buy" : "sell",
                    o.market ? "market" : "limit",
                    o.size,
                    o.client_id,
                    o.price,
                    o.reduce_only,
                    o.stop_loss,
                    o.take_profit,
                    std::nullopt};
  co_return co_await bitget_place_order(std::move(http), std::move(credentials), std::move(order));
}

// What the shared steps hand to a contract venue's branch.
struct ContractEntry {
  std::string venue;
  EntryRequest request;
  InstrumentSpec spec;
  double size = 0;
  std::optional<double> price;
  std::optional<double> stop_loss;
  std::optional<double> take_profit;
  std::vector<TpLegInput> legs;
  std::string id;
};

// The entry with its stop-loss and first take profit attached, then the further legs as
// reduce-only limits on the closing side. The keys are read once: a leg never fails the call
// once the entry rests, since a failure would invite a retry and a second entry.
boost::asio::awaitable<Result<PlaceOrderResult>> place_contract_entry(AppHandle& app,
                                                                      VenueHttp http,
                                                                      VenueCredentials credentials,
                                                                      ContractEntry e) {
  const bool buy = equals_ignoring_case(e.request.side, "buy");
  ContractOrder entry;
  entry.symbol = e.request.symbol;
  entry.buy = buy;
  entry.market = equals_ignoring_case(e.request.order_type, "market");
  entry.size = e.size;
  entry.price = e.price;
  entry.stop_loss = e.stop_loss;
  entry.take_profit = e.take_profit;
  entry.client_id = e.id;
  auto sent = co_await send_contract_order(e.venue, http, credentials, std::move(entry));
  if (!sent) co_return fail(sent.error());
  // An add at market on OKX or Bitget leaves the attached protection of each entry pending: the
  // position keeps one stop and one target, at this entry's prices. (Bybit's attached stop and
  // target are the position's own, which a later entry's replace.)
  const bool entry_at_market = equals_ignoring_case(e.request.order_type, "market");
  if (e.venue == "okx" && entry_at_market && (e.stop_loss || e.take_profit)) {
    auto one = co_await okx_keep_one_protection(http, credentials, e.request.symbol, e.stop_loss,
                                                e.take_profit);
    if (!one) {
      std::fputs(fmt::format("[okx] {}: protection not merged into one: {}\n", e.request.symbol,
                             one.error())
                     .c_str(),
                 stderr);
    }
  }
  if (e.venue == "bitget" && entry_at_market && (e.stop_loss || e.take_profit)) {
    auto one = co_await bitget_keep_one_protection(http, credentials, e.request.symbol, buy,
                                                   e.stop_loss, e.take_profit);
    if (!one) {
      std::fputs(fmt::format("[bitget] {}: protection not kept to one plan of each kind: {}\n",
                             e.request.symbol, one.error())
                     .c_str(),
                 stderr);
    }
  }

  std::vector<std::string> refused;
  for (std::size_t i = 1; i < e.legs.size(); ++i) {
    const auto& leg = e.legs[i];
    if (!(leg.qty > 0)) continue;
    double size = leg.qty;
    if (e.spec.contract_value && *e.spec.contract_value > 0) size /= *e.spec.contract_value;
    size = format_to_step(size, e.spec.qty_step);
    if (!(size > 0)) continue;
    ContractOrder order;
    order.symbol = e.request.symbol;
    order.buy = !buy;
    order.size = size;
    order.price = format_to_step(leg.price, e.spec.price_tick);
    order.reduce_only = true;
    order.client_id = fmt::format("{}-tp{}", e.id, i);
    auto placed = co_await send_contract_order(e.venue, http, credentials, std::move(order));
    if (!placed) {
      std::fputs(fmt::format("[{}] TP leg {} failed: {}\n", e.venue, i, placed.error()).c_str(),
                 stderr);
      refused.push_back(fmt::format("leg {}: {}", i, placed.error()));
    }
  }
  if (!refused.empty()) {
    wire::emit_all(
        app, "criticalAlert",
        fmt::format("{}: {} take-profit order(s) were rejected by {} and are NOT "
                    "resting \xE2\x80\x94 {}",
                    e.request.symbol, refused.size(), e.venue, fmt::join(refused, "; ")));
  }
  co_return PlaceOrderResult{venue_reply_order_id(*sent, e.id),
                             std::string(e.stop_loss ? sl_status::placed : sl_status::none), 0,
                             std::nullopt, std::nullopt};
}

}  // namespace

std::string okx_client_id(std::string_view id) {
  std::string out;
  for (char c : id) {
    if (std::isalnum(static_cast<unsigned char>(c))) out += c;
  }
  return out;
}

std::string venue_reply_order_id(const bj::value& reply, std::string_view fallback) {
  if (const auto* result = json_member(reply, "result")) {
    if (const auto* link = json_member(*result, "orderLinkId"); link && link->is_string()) {
      return std::string(link->get_string());
    }
  }
  const auto* data = json_member(reply, "data");
  if (data != nullptr && data->is_array() && !data->get_array().empty()) {
    const auto& first = data->get_array().front();
    for (const char* key : {"clOrdId", "clientOid"}) {
      if (const auto* id = json_member(first, key); id && id->is_string()) {
        return std::string(id->get_string());
      }
    }
  }
  return std::string(fallback);
}

}  // namespace ht

namespace ht {

boost::asio::awaitable<Result<PlaceOrderResult>> place_spot_or_venue_order(AppHandle& app,
                                                                           TradeState& trade,
                                                                           EntryRequest r,
                                                                           std::string venue) {
  const auto now = now_ms(*trade.clock);
  const auto notional_price = r.price ? r.price : r.mark_price;
  if (!notional_price) {
    co_return fail(
        "cannot estimate the order notional without a price (mark_price not passed for MARKET)");
  }
  // Anything but a market order goes out as a limit at `price`: a stop entry would rest as a
  // limit at its trigger and fill at once, the opposite of what the trader asked for.
  const bool contract = venue == "okx" || venue == "bybit" || venue == "bitget";
  if (contract && !equals_ignoring_case(r.order_type, "market") &&
      !equals_ignoring_case(r.order_type, "limit")) {
    co_return fail(fmt::format(
        "a {} entry cannot be placed on {}: only MARKET and LIMIT entries are supported there",
        r.order_type, venue));
  }
  const double notional = r.qty * *notional_price;
  // A passed check stays counted in the order-rate window whatever happens after it.
  const auto refusal = trade.risk.with([&](RiskState& risk) {
    return risk_gate_check(risk, r.sl.has_value(), notional, r.current_position_usd, now);
  });
  if (refusal) co_return fail(risk_rejection_text(*refusal));

  std::vector<TpLegInput> legs;
  if (r.tps && !r.tps->empty()) {
    legs = *r.tps;
  } else if (r.tp) {
    legs.push_back({*r.tp, 0});
  }
  if (venue == "binance-spot") {
    co_return co_await place_spot_entry(app, trade, std::move(r), std::move(legs));
  }

  if (!contract) co_return fail(fmt::format("trading on {} is not implemented yet", venue));
  // Read once for the whole entry, and before any request: their demo flag picks the instrument
  // rules, and a command without keys sends nothing at all.
  auto credentials = contract_venue_credentials(trade, venue);
  if (!credentials) co_return fail(credentials.error());
  const bool demo = credentials->demo;
  auto http = trade_venue_http(trade);
  if (!http) co_return fail(http.error());
  auto spec = co_await fetch_instrument_spec(*http, trade.origins, venue, r.symbol, demo);
  if (!spec) co_return fail(spec.error());

  double q = r.qty;
  if (spec->contract_value && *spec->contract_value > 0) q /= *spec->contract_value;
  q = format_to_step(q, spec->qty_step);
  if (!(q > 0)) {
    co_return fail(fmt::format("quantity is below the minimum lot ({}) on {}",
                               wire_number(spec->qty_step), venue));
  }
  ContractEntry e;
  e.size = q;
  if (r.price) e.price = format_to_step(*r.price, spec->price_tick);
  if (r.sl) e.stop_loss = format_to_step(*r.sl, spec->price_tick);
  if (!legs.empty()) e.take_profit = format_to_step(legs.front().price, spec->price_tick);
  const bool market = equals_ignoring_case(r.order_type, "market");
  e.id = client_order_id(r.symbol, equals_ignoring_case(r.side, "buy") ? "Buy" : "Sell",
                         market ? "Market" : "Limit", e.price, e.stop_loss, q, now);
  e.venue = std::move(venue);
  e.spec = *spec;
  e.legs = std::move(legs);
  e.request = std::move(r);
  co_return co_await place_contract_entry(app, std::move(*http), std::move(*credentials),
                                          std::move(e));
}

}  // namespace ht
