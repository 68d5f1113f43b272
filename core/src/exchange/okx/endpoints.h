#pragma once

// The OKX v5 operations of the trading side, on USDT perpetual swaps in cross margin: orders with
// an attached stop-loss and take-profit, cancels, the position's protective algo order, leverage,
// the position, open orders, the USDT balance, the day's closed positions and the close of a
// position. Sizes are contracts. Symbols and client ids are checked, and numbers must be finite,
// before anything is sent.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "exchange/okx/rest.h"
#include "exchange/records.h"
#include "exchange/specs.h"

namespace ht {

struct OkxOrder {
  std::string symbol;    // exchange-neutral; sent as okx_inst_id
  std::string side;      // "buy" or "sell"
  std::string ord_type;  // "market" or "limit"
  double size = 0;       // contracts, quantised by the caller
  std::string client_order_id;
  std::optional<double> price;
  bool reduce_only = false;
  std::optional<double> stop_loss;  // trigger prices of the attached algo order
  std::optional<double> take_profit;
};

// POST /api/v5/trade/order: attachAlgoOrds (only with a stop-loss or take-profit, market orders
// at the last price), clOrdId, instId, ordType, px (with a price), reduceOnly (only when set),
// side, sz, tdMode cross.
boost::asio::awaitable<Result<boost::json::value>> okx_place_order(VenueHttp http,
                                                                   VenueCredentials credentials,
                                                                   OkxOrder order);

// POST /api/v5/trade/cancel-order by client order id.
boost::asio::awaitable<Result<boost::json::value>> okx_cancel_order(VenueHttp http,
                                                                    VenueCredentials credentials,
                                                                    std::string symbol,
                                                                    std::string client_order_id);

// The instrument's pending orders cancelled in one batch request; {"data":[]} with none pending.
boost::asio::awaitable<Result<boost::json::value>> okx_cancel_all(VenueHttp http,
                                                                  VenueCredentials credentials,
                                                                  std::string symbol);

// Replaces the position's protective algo orders with one oco order closing the whole position.
// The old ones (conditional and oco) are listed first and cancelled only once the new one is
// accepted, so the position never carries two stops; a refused new order leaves them in place,
// and when they cannot be listed nothing is placed.
boost::asio::awaitable<Result<boost::json::value>> okx_modify_tpsl(
    VenueHttp http, VenueCredentials credentials, std::string symbol,
    std::optional<double> stop_loss, std::optional<double> take_profit);

// After an add: the position keeps one protective algo order. Each entry's attached stop and
// target go on as an algo order of their own, so once more than one is pending they are replaced
// by one oco order for the whole position (okx_modify_tpsl) at the newest stop and target; what
// the entry did not carry is taken from the newest pending one that has it (by its cTime). One or
// none pending: nothing is sent.
boost::asio::awaitable<Status> okx_keep_one_protection(VenueHttp http, VenueCredentials credentials,
                                                       std::string symbol,
                                                       std::optional<double> stop_loss,
                                                       std::optional<double> take_profit);

// The cross leverage, rounded half away from zero, at least 1.
boost::asio::awaitable<Result<std::uint32_t>> okx_get_leverage(VenueHttp http,
                                                               VenueCredentials credentials,
                                                               std::string symbol);
boost::asio::awaitable<Result<boost::json::value>> okx_set_leverage(VenueHttp http,
                                                                    VenueCredentials credentials,
                                                                    std::string symbol,
                                                                    std::uint32_t leverage);

// The instrument's position rows folded into one position in base units.
boost::asio::awaitable<Result<PositionUpdateFrame>> okx_position(VenueHttp http,
                                                                 VenueCredentials credentials,
                                                                 std::string symbol,
                                                                 double contract_value);

// The instrument's pending orders, sizes in base units; a failure passes on.
boost::asio::awaitable<Result<std::vector<OpenOrder>>> okx_open_orders(VenueHttp http,
                                                                       VenueCredentials credentials,
                                                                       std::string symbol,
                                                                       double contract_value);

// GET /api/v5/trade/order: one order by client id, pending or done, sizes in base units; an
// order the venue does not know is a failure.
boost::asio::awaitable<Result<OpenOrder>> okx_order(VenueHttp http, VenueCredentials credentials,
                                                    std::string symbol, std::string client_order_id,
                                                    double contract_value);

// availBal of the USDT entry.
boost::asio::awaitable<Result<double>> okx_usdt_balance(VenueHttp http,
                                                        VenueCredentials credentials);

// The swap positions closed since `start_ms`, newest first: OKX lists its history newest first
// and pages towards older records with "after", so pages are read until one reaches back past
// the start. Each row's size is converted with its own instrument's contract value (from the
// instrument specifications); a row whose contract value cannot be learned is left out with a
// "[okx]" line, since a size in the wrong unit would be booked as a wrong trade.
boost::asio::awaitable<Result<std::vector<VenueClosedTrade>>> okx_closed_positions(
    VenueHttp http, VenueCredentials credentials, SpecOrigins origins, std::int64_t start_ms);

// Cancels the instrument's orders (a failure is logged as "[okx] cancel_all during flatten: ..."
// and passed over), then closes the position at market. OKX's 51023 or "position does not exist"
// means there was none: success. Returns the replies collected.
boost::asio::awaitable<Result<std::vector<boost::json::value>>> okx_flatten(
    VenueHttp http, VenueCredentials credentials, std::string symbol);

// OKX's client order id rule: 1 to 32 letters and digits.
Status check_okx_client_id(std::string_view id);

}  // namespace ht
