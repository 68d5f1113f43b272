/*
 * Settles which venue a trading command means, then finds the keys for it: trading_venue gives the
 * lower-case name that trading_venue_keys compares exactly.
 */
#include "trade/venue_choice.h"

#include <fmt/format.h>

#include "feed/text_case.h"
#include "trade/spot_entry.h"
#include "trade/trade_state.h"
#include "trade/venue_keys.h"

namespace ht {

Result<std::string> trading_venue(const std::optional<std::string>& venue) {
  std::string name = unicode_lower(venue.value_or(""));
  if (name.empty()) return std::string("binance");
  // A venue added here is still refused by place_spot_or_venue_order until its own check names it
  // too.
  if (name == "binance" || name == "binance-spot" || name == "okx" || name == "bybit" ||
      name == "bitget") {
    return name;
  }
  return fail(fmt::format("trading on {} is not implemented yet", name));
}

Result<VenueCredentials> trading_venue_keys(const TradeState& trade, std::string_view venue) {
  if (venue == "binance") return binance_credentials(trade);
  if (venue == "binance-spot") return binance_spot_credentials(trade);
  // No check of the name here: "Binance" with a capital would miss both tests above and be looked
  // up as a contract venue, so pass the name trading_venue returned.
  return contract_venue_credentials(trade, venue);
}

}  // namespace ht
