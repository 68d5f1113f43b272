#pragma once

// An entry on the venues other than Binance USD-M futures: the order notional and the risk gate,
// the venue's own instrument rules (fetched here, never trusted from the pages), quantity and
// prices floored to them, the client order id, and the hand-over to the venue's branch. On OKX,
// Bybit and Bitget the stop-loss and the first take profit travel attached to the entry and
// further take-profit legs follow as reduce-only limits; Binance spot has its own branch.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <string>
#include <string_view>

#include "app/result.h"
#include "trade/binance_entry.h"
#include "trade/order_params.h"

namespace ht {

class AppHandle;
struct TradeState;

// `venue` is lower-case: "binance-spot", "okx", "bybit" or "bitget". The order's qtyStep,
// priceTick and refPrice are not read. Once the venue has accepted the entry the call succeeds:
// a refused take-profit leg is a "[<venue>] TP leg" line and one `criticalAlert`.
boost::asio::awaitable<Result<PlaceOrderResult>> place_spot_or_venue_order(AppHandle& app,
                                                                           TradeState& trade,
                                                                           EntryRequest request,
                                                                           std::string venue);

// OKX takes 1 to 32 letters and digits as a client id: the id without its other characters
// ("ht-1a2b-tp1" → "ht1a2btp1").
std::string okx_client_id(std::string_view id);

// The order id a contract venue's reply names: result.orderLinkId (Bybit), else data[0].clOrdId
// (OKX), else data[0].clientOid, else `fallback`.
std::string venue_reply_order_id(const boost::json::value& reply, std::string_view fallback);

}  // namespace ht
