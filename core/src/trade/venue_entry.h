#pragma once

// An entry on the venues other than Binance USD-M futures: the order notional and the risk gate,
// the venue's own instrument rules (fetched here, never trusted from the pages), quantity and
// prices floored to them, the client order id, and the hand-over to the venue's branch. On OKX,
// Bybit and Bitget the stop-loss and the first take profit travel attached to the entry and
// further take-profit legs follow as reduce-only limits; Binance spot has its own branch.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "exchange/order_params.h"
#include "exchange/records.h"
#include "exchange/venue_http.h"
#include "trade/binance_entry.h"

namespace ht {

class AppHandle;
struct TradeState;

// `venue` is lower-case: "binance-spot", "okx", "bybit" or "bitget". The order's qtyStep,
// priceTick and refPrice are not read. Once the venue has accepted the entry the call succeeds:
// a refused take-profit leg is a "[<venue>] TP leg" line and one `criticalAlert`. The further legs
// of a limit entry wait (waiting_legs.h) until a poll finds it filled (send_waiting_legs): the
// venues refuse a reduce-only order while there is no position for it to reduce. A market entry
// that adds to a position keeps one set of further legs for the whole position: the legs resting
// from earlier entries are cancelled and this entry's go out sized to the position, under the
// entry's id and "w". When the position read after the entry does not show the add yet, its legs
// go out sized for the entry and the next poll sizes them (keep_one_further_leg_set).
boost::asio::awaitable<Result<PlaceOrderResult>> place_spot_or_venue_order(AppHandle& app,
                                                                           TradeState& trade,
                                                                           EntryRequest request,
                                                                           std::string venue);

// One further take-profit leg of a contract venue as it is sent: its place in the bracket's list
// (its client id ends in "-tp<index>"), its price, and its size in the venue's unit.
struct ContractLeg {
  std::size_t index = 0;
  double price = 0;
  double size = 0;
};

// The bracket's further legs (all but the first, which travels attached to the entry) as
// reduce-only sizes: each leg's base quantity in the venue's unit (`contract_value` base units a
// contract, when given) taken down to the step. A leg that steps down to 0 goes into the next one,
// and so does the part of any leg below the step; what is left below one step after the last leg
// cannot be sent. No leg of size 0 is ever sent.
std::vector<ContractLeg> contract_further_legs(const std::vector<TpLegInput>& legs,
                                               std::optional<double> contract_value,
                                               double qty_step);

// Whether a client id is one of this program's further take-profit legs: "ht-<hash>-tp<n>" or
// "ht-<hash>w-tp<n>" (a set sized to the whole position), or the same in OKX's letters-and-digits
// form ("ht<hash>tp<n>", "ht<hash>wtp<n>").
bool is_further_leg_id(std::string_view id);

// The entry a further leg's id names: the id without its "-tp<n>" ("ht-1a2b-tp1" → "ht-1a2b",
// OKX's "ht1a2btp1" → "ht1a2b").
std::string further_leg_entry_id(std::string_view leg_id);

// A poll's step on OKX, Bybit and Bitget, before keep_one_further_leg_set: the further legs
// waiting for an entry of the polled symbol go out once the entry no longer rests, sized to what
// it filled, under the entry's id; an entry that rests (even partly filled) keeps them waiting,
// and one that ended without a fill drops them. A poll whose position read does not show the
// filled entry, or that cannot read the entry, leaves them to the next; after three such polls
// they are dropped (an unreadable entry with one `criticalAlert`). Answers the orders resting
// afterwards when anything was sent, else nothing.
boost::asio::awaitable<std::optional<std::vector<OpenOrder>>> send_waiting_legs(
    AppHandle& app, TradeState& trade, VenueHttp http, std::string venue,
    PositionUpdateFrame position, std::vector<OpenOrder> orders);

// A poll's step on OKX, Bybit and Bitget (no account stream tells of a fill there): once an entry
// that added to the position has filled, the position keeps one set of further take-profit legs
// sized to all of it. The legs in `orders` on the position's closing side are grouped by the entry
// their ids name; a group whose entry still rests is left to it, and so is one whose entry ended
// without a fill. The newest group whose entry filled (by the entry's time) is sent again under
// the entry's id and "w" (a set sized to the whole position), each leg times the position over
// the entry's fill, through `contract_further_legs`, and every group's legs are cancelled: when
// another group rests beside it, or when the position holds more than its entry brought. When
// only "w" sets rest, the newest stays and the others are cancelled. An entry that cannot be read
// leaves everything to the next poll, and a poll of a position another poll is keeping to one set
// passes it over. Orders that are not this program's legs are never touched. Answers the orders
// resting afterwards when anything was sent, else nothing; failures are written to standard
// error, and a refused leg raises one `criticalAlert` as at the entry.
boost::asio::awaitable<std::optional<std::vector<OpenOrder>>> keep_one_further_leg_set(
    AppHandle& app, TradeState& trade, VenueHttp http, std::string venue,
    PositionUpdateFrame position, std::vector<OpenOrder> orders);

// OKX takes 1 to 32 letters and digits as a client id: the id without its other characters
// ("ht-1a2b-tp1" → "ht1a2btp1").
std::string okx_client_id(std::string_view id);

// The order id a contract venue's reply names: result.orderLinkId (Bybit), else data[0].clOrdId
// (OKX), else data[0].clientOid, else `fallback`.
std::string venue_reply_order_id(const boost::json::value& reply, std::string_view fallback);

}  // namespace ht
