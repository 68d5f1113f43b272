#pragma once

// A coin's order rules on OKX, Bybit or Bitget as the pages size and price orders: tick, lot step
// and minimum size in base units, whatever unit the venue counts sizes in. The pages read
// Binance's rules from Binance; a coin that Binance does not list has only these.

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <string>

#include "base/result.h"
#include "exchange/specs.h"

namespace ht {

struct TradeState;

// {"tickSize", "stepSize", "minQty"}: an OKX size in contracts is multiplied by the contract's
// value in base units; a minimum the venue does not give is one step.
boost::json::object filters_in_base_units(const InstrumentSpec& spec);

// The command `venue_filters`. The venue is compared exactly: "okx", "bybit" or "bitget";
// anything else answers "no order rules for <venue> here" before anything is asked. The rules come
// from the venue's public instrument list through the shared cache of instrument rules.
boost::asio::awaitable<Result<boost::json::value>> venue_filters(TradeState& trade,
                                                                 std::string symbol,
                                                                 std::string venue);

}  // namespace ht
