#include "trade/spot_position.h"

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cmath>

#include "exchange/binance/rest.h"
#include "exchange/binance_spot/orders.h"
#include "exchange/json_fields.h"
#include "net/await.h"
#include "net/coroutine_warnings.h"
#include "trade/risk_gate.h"
#include "trade/spot_entry.h"
#include "trade/trade_state.h"

namespace ht {
namespace {

namespace bj = boost::json;

// Below this a holding counts as sold out (floating-point remains of selling everything).
constexpr double kEmptyHolding = 1e-12;
// A holding worth less than this many USDT is dust, not a position.
constexpr double kDustUsd = 1.0;

std::span<const bj::value> elements(const bj::value& reply) {
  if (!reply.is_array()) return {};
  const auto& array = reply.get_array();
  return {array.data(), array.size()};
}

// The last price from the public ticker; nothing when it cannot be had. No key is sent. An answer
// without a price above zero (Binance's rate-limit or ban body, an unknown symbol) is no price
// either: read as 0 it would mark the whole holding as lost.
boost::asio::awaitable<std::optional<double>> last_price(const VenueHttp& http,
                                                         const std::string& rest_base,
                                                         const std::string& symbol) {
  net::HttpRequest request;
  request.url = rest_base + "/api/v3/ticker/price?symbol=" + symbol;
  request.timeout = http.timeout;
  auto reply = co_await net::fetch(http.client, std::move(request));
  if (!reply) co_return std::nullopt;
  boost::system::error_code ec;
  auto body = bj::parse(reply->body, ec);
  if (ec) co_return std::nullopt;
  const auto price = json_number(json_member(body, "price"));
  if (!price || !(*price > 0) || !std::isfinite(*price)) co_return std::nullopt;
  co_return price;
}

}  // namespace

boost::asio::awaitable<Result<bool>> spot_trading_allowed(TradeState& trade) {
  auto credentials = binance_spot_credentials(trade);
  if (!credentials) co_return fail(credentials.error());
  auto http = trade_venue_http(trade);
  if (!http) co_return fail(http.error());
  co_return co_await spot_trading_allowed_for(*http, *credentials);
}

boost::asio::awaitable<Result<double>> spot_base_free_balance(VenueHttp http,
                                                              VenueCredentials credentials,
                                                              std::string symbol) {
  auto balance = co_await binance_spot_account(std::move(http), std::move(credentials),
                                               spot_base_asset(symbol));
  if (!balance) co_return fail(balance.error());
  co_return balance->free + balance->locked;
}

double spot_average_cost(std::span<const SpotTradeRow> rows) {
  double held = 0;
  double cost = 0;
  for (const auto& row : rows) {
    if (row.is_buyer) {
      const double now_held = held + row.qty;
      cost = now_held > 0 ? (row.qty * row.price + held * cost) / now_held : 0;
      held = now_held;
    } else {
      held = std::max(held - row.qty, 0.0);
      if (held <= kEmptyHolding) {
        held = 0;
        cost = 0;
      }
    }
  }
  return cost;
}

PositionUpdateFrame spot_position_frame(std::string symbol, double holding, double avg_cost,
                                        double price) {
  PositionUpdateFrame frame;
  frame.symbol = std::move(symbol);
  // The higher of the two prices decides what the holding is worth; a NaN one is passed over.
  double reference = std::isnan(avg_cost) ? price : avg_cost;
  if (!std::isnan(price)) reference = std::max(reference, price);
  if (!(holding * reference >= kDustUsd) || !(holding > 0)) return frame;
  frame.size = holding;
  frame.entry = avg_cost > 0 ? avg_cost : price;
  frame.unrealized_pnl = (price - frame.entry) * holding;
  return frame;
}

boost::asio::awaitable<Result<VenuePositionSnapshot>> spot_venue_position(TradeState& trade,
                                                                          VenueHttp http,
                                                                          std::string symbol,
                                                                          std::uint64_t now_ms) {
  auto credentials = binance_spot_credentials(trade);
  if (!credentials) co_return fail(credentials.error());
  // The symbol reaches the public ticker URL as it is: only Binance's own symbol form may.
  if (auto valid = check_binance_symbol(symbol); !valid) co_return fail(valid.error());
  const auto day_start = static_cast<std::int64_t>(now_ms - now_ms % kDayMs);

  auto holding = co_await spot_base_free_balance(http, *credentials, symbol);
  if (!holding) co_return fail(holding.error());

  BinanceParams trade_query{{"symbol", symbol}, {"limit", "1000"}};
  auto trades = co_await binance_signed_request(http, *credentials, "GET", "/api/v3/myTrades",
                                                std::move(trade_query));
  std::vector<SpotTradeRow> rows;
  if (trades) rows = binance_spot_trade_rows(elements(*trades));
  const double avg_cost = spot_average_cost(rows);
  const double price =
      (co_await last_price(http, credentials->rest_base, symbol)).value_or(avg_cost);

  VenuePositionSnapshot s;
  s.position = spot_position_frame(symbol, *holding, avg_cost, price);

  BinanceParams order_query{{"symbol", symbol}};
  auto orders = co_await binance_signed_request(http, *credentials, "GET", "/api/v3/openOrders",
                                                std::move(order_query));
  if (orders) {
    for (const auto& order : elements(*orders)) {
      s.orders.push_back(binance_spot_open_order_row(order));
    }
  }
  auto usdt = co_await binance_spot_account(http, *credentials, "USDT");
  if (usdt) s.balance_usd = usdt->free;
  s.closed = binance_spot_closed_trades(symbol, rows, day_start);
  // The test network's losses are not money: they never lock real trading.
  hand_over_venue_loss(trade, "binance-spot", credentials->demo ? 0.0 : closed_day_loss(s.closed),
                       now_ms);
  co_return s;
}

}  // namespace ht
