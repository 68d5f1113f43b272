#pragma once

// The position snapshot of the venues without an account stream (Bybit, OKX, Bitget and Binance
// spot): the symbol's position, its resting orders, the USDT balance and the positions closed
// since the start of the UTC day, in one reply that the pages poll every few seconds. Each call
// also hands the venue's loss of the day to the risk gate, so that the daily-loss lock counts the
// losses taken on every venue.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "exchange/records.h"

namespace ht {

class AppHandle;
struct TradeState;

namespace json {
class Writer;
}

struct VenuePositionSnapshot {
  PositionUpdateFrame position;  // always present; a flat symbol has size 0
  std::vector<OpenOrder> orders;
  std::optional<double> balance_usd;  // absent when the balance could not be read
  std::vector<VenueClosedTrade> closed;
};

// {"position","orders","balanceUsd","closed"}; a float that is not finite as null.
void write_json(json::Writer& w, const VenuePositionSnapshot& snapshot);

// The loss of the closed positions: the sum of what the losing ones lost. Winners offset nothing.
double closed_day_loss(std::span<const VenueClosedTrade> closed);

// Records `loss_usd` as the venue's loss of the UTC day of `now_ms` (replacing its earlier figure)
// and raises the risk gate's loss of the day to the sum of every venue's figure of that same day;
// a figure of an earlier day counts nothing. The risk file is not written here.
void hand_over_venue_loss(TradeState& trade, std::string_view venue, double loss_usd,
                          std::uint64_t now_ms);

// The command `venue_position`. The venue is compared exactly: "bybit", "okx", "bitget" or
// "binance-spot"; anything else answers "trading on <venue> is not implemented yet". A
// "binance-spot" poll first resumes the spot exit plans nobody follows. On OKX and Bitget a poll
// of an open position leaves its protection one stop and one target, the newest of each (a
// resting entry that added to it brings its own when it fills); on OKX, Bybit and Bitget it sends
// the further take-profit legs of entries that have filled since (send_waiting_legs), keeps one
// set of further legs (keep_one_further_leg_set) and answers the orders resting after that. An open
// position without a resting stop raises one `criticalAlert` (check_polled_position).
boost::asio::awaitable<Result<VenuePositionSnapshot>> venue_position(AppHandle& app,
                                                                     TradeState& trade,
                                                                     std::string symbol,
                                                                     std::string venue);

}  // namespace ht
