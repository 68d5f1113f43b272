#pragma once

// An entry on Binance USD-M futures with its protection: the risk gate, the conditional stop
// entry or the plain MARKET / LIMIT entry (looked up by its client id whenever its send fails, so
// an order the exchange took is never reported as failed), and the stop-loss and take-profit legs
// placed at once for a filled entry or kept as a pending bracket for a resting one.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "exchange/order_params.h"
#include "exchange/venue_credentials.h"
#include "exchange/venue_http.h"
#include "wire/inputs.h"

namespace ht {

class AppHandle;
struct TradeState;

// The arguments of place_order as the pages send them (the venue decided already).
struct EntryRequest {
  std::string symbol;
  std::string side;
  std::string order_type;  // "MARKET", "LIMIT" or "STOP_MARKET"; sent as given
  std::optional<double> price;
  double qty = 0;
  std::optional<double> sl;
  std::optional<double> tp;
  std::optional<std::vector<TpLegInput>> tps;
  double qty_step = 0;
  double price_tick = 0;
  double current_position_usd = 0;
  std::optional<double> mark_price;
  std::optional<double> ref_price;
};

boost::asio::awaitable<Result<PlaceOrderResult>> place_binance_entry(AppHandle& app,
                                                                     TradeState& trade,
                                                                     EntryRequest request);

// What protect_entry needs of a plain entry once its reply is in.
struct EntryProtection {
  std::string symbol;
  std::string entry_side;
  std::optional<double> stop;                   // already moved by the fill's slippage
  std::optional<std::vector<TpLegInput>> legs;  // likewise
  double price_tick = 0;
  double qty_step = 0;
  std::uint64_t now_ms = 0;          // the command's one clock reading
  std::string status;                // "FILLED" when the reply or the account stream saw the fill
  std::string order_id;              // the entry's client order id
  std::uint64_t venue_order_id = 0;  // the venue's id of the entry; 0 when its reply named none
};

// The slStatus of the entry ("none", "pending_fill", "placed", "failed_position_flattened"), or
// the failure when a refused stop loss could not be replaced by closing the position either.
boost::asio::awaitable<Result<std::string>> protect_entry(AppHandle& app, TradeState& trade,
                                                          VenueHttp http,
                                                          VenueCredentials credentials,
                                                          EntryProtection entry);

}  // namespace ht
