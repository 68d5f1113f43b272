#pragma once

// The trading rules of an instrument (price tick, lot step, minimum size and, on OKX, the size of
// one contract) read from each venue's public instrument endpoint, and kept for the life of the
// process in one cache keyed by venue, symbol and demo flag, so that repeated orders and the
// position poll do not ask the venue each time. Binance USD-M futures has none here: the pages
// send its tick and step with each order.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "exchange/venue_http.h"

namespace ht {

class EndpointTable;

// Every spec returned or cached has qty_step > 0 and price_tick > 0, and a contract value > 0
// when it has one.
struct InstrumentSpec {
  std::optional<double> contract_value;  // base units per contract, OKX only
  double qty_step = 0;                   // contracts on OKX, base units elsewhere
  double price_tick = 0;
  double min_qty = 0;  // 0 when the venue gives none
};

// The public REST origins the rules are read from (the endpoint table's live hosts, and Binance
// spot's test network for its demo rules).
struct SpecOrigins {
  std::string bybit;
  std::string okx;
  std::string bitget;
  std::string binance_spot;
  std::string binance_spot_testnet;
};
SpecOrigins spec_origins(const EndpointTable& endpoints);

// The instrument spec of `symbol` (exchange-neutral, as the command got it) on "okx", "bybit",
// "bitget" or "binance-spot", from the cache or else from the venue. `demo` is the venue's demo
// account (for Binance spot: the stored REST base is the test network). A failure is not cached, so
// the next call asks again. The cache lock is never held across the request.
boost::asio::awaitable<Result<InstrumentSpec>> fetch_instrument_spec(VenueHttp http,
                                                                     SpecOrigins origins,
                                                                     std::string venue,
                                                                     std::string symbol, bool demo);

// GET of a public URL parsed as JSON, whatever its status.
boost::asio::awaitable<Result<boost::json::value>> fetch_spec_json(VenueHttp http, std::string url);

// An instrument spec in an exchangeInfo reply: LOT_SIZE stepSize and minQty, PRICE_FILTER tickSize
// of the first listed symbol.
Result<InstrumentSpec> binance_spot_filters(const boost::json::value& reply,
                                            std::string_view symbol);

// A copy of the first element of the symbol object's "filters" whose "filterType" is
// `filter_type`; JSON null when there is none.
boost::json::value binance_symbol_filter(const boost::json::value& symbol_object,
                                         std::string_view filter_type);

// A JSON number, or a JSON string holding a decimal number; nothing otherwise.
std::optional<double> spec_number(const boost::json::value& value);

// "<venue>:<symbol>:<true|false>", the symbol exactly as given.
std::string spec_cache_key(std::string_view venue, std::string_view symbol, bool demo);
std::optional<InstrumentSpec> spec_cache_get(std::string_view key);
void spec_cache_put(const std::string& key, const InstrumentSpec& spec);

}  // namespace ht
