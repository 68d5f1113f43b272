#pragma once

// The Binance spot entry ("binance-spot"). Spot has no shorts: protection exists only for a BUY,
// and only for coins actually bought, as sell orders resting on the exchange (a take-profit limit
// above and a stop-limit below, one-cancels-the-other). A BUY that fills at once is protected
// inside the command, and sold back at market when its bracket is refused; one that does not is
// followed by a task that arms the bracket once the order has filled. The exits are stored as a
// plan before the BUY leaves (see spot_exit_plans.h), so that a restart resumes what the task
// could not finish.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "exchange/order_params.h"
#include "exchange/specs.h"
#include "exchange/venue_credentials.h"
#include "exchange/venue_http.h"
#include "trade/binance_entry.h"

namespace ht {

class AppHandle;
struct TradeState;

// The stored Binance key with the spot REST base: the test network's when the stored base
// contains "testnet" (demo then set), the live one otherwise. "Binance API keys are not set"
// without a key.
Result<VenueCredentials> binance_spot_credentials(const TradeState& trade);

// Whether the key may trade spot: yes on the test network, else the signed
// /sapi/v1/account/apiRestrictions decides. One answer per process is kept for 600 s under its
// own lock; a failed request is its text and is not kept.
boost::asio::awaitable<Result<bool>> spot_trading_allowed_for(VenueHttp http,
                                                              VenueCredentials credentials);

// The permission check as a refusal: the check's own failure text, or "this Binance API key is not
// allowed to trade spot — enable "Spot & Margin Trading" for it on Binance".
boost::asio::awaitable<Status> ensure_spot_trading_allowed(VenueHttp http,
                                                           VenueCredentials credentials);

// The spot symbol's trading rules through the instrument cache; rules read with test-network keys
// are cached apart from the live ones.
boost::asio::awaitable<Result<InstrumentSpec>> spot_instrument_spec(VenueHttp http,
                                                                    SpecOrigins origins,
                                                                    VenueCredentials credentials,
                                                                    std::string symbol);

// What a spot command that changes the account starts from: the keys, a client, the permission
// check passed and the symbol's rules. The first failure among them is the answer.
struct SpotSession {
  VenueCredentials credentials;
  VenueHttp http;
  InstrumentSpec spec;
};
boost::asio::awaitable<Result<SpotSession>> open_spot_session(TradeState& trade,
                                                              std::string symbol);

// The symbol less a trailing "USDT" (when longer than that), else the symbol.
std::string spot_base_asset(std::string_view symbol);

struct SpotFills {
  double net_qty = 0;    // filled quantity less the commission paid in the base asset
  double avg_price = 0;  // 0 when nothing filled
};
// The fills of a FULL order reply. A reply without a "fills" list reports nothing filled.
SpotFills spot_fills_summary(const boost::json::value& reply, std::string_view symbol);

// The sell-side exits of `quantity` held coins: one bracket per sized take-profit leg
// ("{id}-{j}") and a stop-only "{id}-r" for what the legs leave, or one bracket "{id}" for the
// whole quantity. The first refusal ends it with its text; brackets already placed stay.
boost::asio::awaitable<Status> arm_spot_bracket(VenueHttp http, VenueCredentials credentials,
                                                InstrumentSpec spec, std::string symbol,
                                                std::string id, std::optional<double> stop,
                                                std::vector<TpLegInput> legs, double quantity);

// The "binance-spot" branch of place_order, after the risk gate; `legs` is the take-profit list.
boost::asio::awaitable<Result<PlaceOrderResult>> place_spot_entry(AppHandle& app, TradeState& trade,
                                                                  EntryRequest request,
                                                                  std::vector<TpLegInput> legs);

// Settles the stored spot exit plans nobody follows, by looking up each entry's client id: one
// not sent by its attempt (unknown, ended without buying, or an earlier order of the same id) is
// dropped; otherwise a follow-up takes it, which arms the exits of a filled entry at once (unless
// they already rest), keeps watching a live one and drops the plan of one ended unfilled. A
// look-up that fails leaves the plan for the next call. Called whenever the Binance key is at
// hand: when it is stored or loaded, and by the spot position poll.
boost::asio::awaitable<void> resume_spot_exit_plans(AppHandle& app, TradeState& trade);

}  // namespace ht
