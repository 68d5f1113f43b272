#include "trade/binance_history.h"

#include "exchange/binance/rest.h"
#include "net/coroutine_warnings.h"
#include "trade/trade_state.h"

namespace ht {
namespace {

// One signed GET whose reply must be an array, handed on as received.
boost::asio::awaitable<Result<boost::json::value>> history_rows(TradeState& trade,
                                                                VenueCredentials credentials,
                                                                std::string path,
                                                                BinanceParams params,
                                                                std::string shape_error) {
  auto http = trade_venue_http(trade);
  if (!http) co_return fail(http.error());
  auto reply = co_await binance_signed_request(std::move(*http), std::move(credentials), "GET",
                                               std::move(path), std::move(params));
  if (!reply) co_return fail(reply.error());
  if (!reply->is_array()) co_return fail(std::move(shape_error));
  co_return std::move(*reply);
}

}  // namespace

boost::asio::awaitable<Result<boost::json::value>> binance_user_trades(TradeState& trade,
                                                                       std::string symbol,
                                                                       std::uint64_t from_id) {
  auto credentials = binance_credentials(trade);
  if (!credentials) co_return fail(credentials.error());
  if (auto s = check_binance_symbol(symbol); !s) co_return fail(s.error());
  BinanceParams params{
      {"symbol", std::move(symbol)}, {"limit", "1000"}, {"fromId", std::to_string(from_id)}};
  co_return co_await history_rows(trade, std::move(*credentials), "/fapi/v1/userTrades",
                                  std::move(params), "unexpected userTrades response shape");
}

boost::asio::awaitable<Result<boost::json::value>> binance_income(
    TradeState& trade, std::optional<std::string> symbol, std::uint64_t start_time,
    std::optional<std::uint64_t> end_time, std::optional<std::string> income_type) {
  const std::string type = income_type.value_or("REALIZED_PNL");
  if (type != "REALIZED_PNL" && type != "COMMISSION" && type != "FUNDING_FEE") {
    co_return fail("incomeType must be REALIZED_PNL, COMMISSION or FUNDING_FEE");
  }
  auto credentials = binance_credentials(trade);
  if (!credentials) co_return fail(credentials.error());
  BinanceParams params{{"incomeType", type}, {"startTime", std::to_string(start_time)}};
  if (end_time) params.emplace_back("endTime", std::to_string(*end_time));
  params.emplace_back("limit", "1000");
  if (symbol) {
    if (auto s = check_binance_symbol(*symbol); !s) co_return fail(s.error());
    params.emplace_back("symbol", std::move(*symbol));
  }
  co_return co_await history_rows(trade, std::move(*credentials), "/fapi/v1/income",
                                  std::move(params), "unexpected income response shape");
}

}  // namespace ht
