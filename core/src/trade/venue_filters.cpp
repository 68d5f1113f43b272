/*
 * Turns a contract venue's instrument rules into base units for order sizing: the venue name is
 * checked first, then the spec is fetched and its sizes are scaled by the contract value.
 */
#include "trade/venue_filters.h"

#include <fmt/format.h>

#include "net/coroutine_warnings.h"
#include "trade/trade_state.h"

namespace ht {

boost::json::object filters_in_base_units(const InstrumentSpec& spec) {
  const double unit = spec.contract_value.value_or(1.0);
  const double step = spec.qty_step * unit;
  // The tick is a price and is not scaled. With a contract value of 0.01, a step of 1 and no
  // minimum, stepSize and minQty are both 0.01.
  return {{"tickSize", spec.price_tick},
          {"stepSize", step},
          {"minQty", spec.min_qty > 0 ? spec.min_qty * unit : step}};
}

boost::asio::awaitable<Result<boost::json::value>> venue_filters(TradeState& trade,
                                                                 std::string symbol,
                                                                 std::string venue) {
  if (venue != "okx" && venue != "bybit" && venue != "bitget") {
    co_return fail(fmt::format("no order rules for {} here", venue));
  }
  auto http = trade_venue_http(trade);
  if (!http) co_return fail(http.error());
  auto spec = co_await fetch_instrument_spec(std::move(*http), trade.origins, std::move(venue),
                                             std::move(symbol), false);
  if (!spec) co_return fail(spec.error());
  co_return filters_in_base_units(*spec);
}

}  // namespace ht
