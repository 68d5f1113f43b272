/*
 * Finds the quantity step, price tick and minimum quantity of an instrument on four venues.
 * fetch_instrument_spec looks in a process-wide cache first; on a miss it checks the venue and
 * symbol, builds the venue's URL, fetches the JSON through fetch_spec_json and hands it to that
 * venue's parser. A result is cached only once its steps prove to be above zero, so a failure is
 * never remembered and the next call tries again. The cache mutex is taken only inside the get and
 * put helpers and is not held while a request is awaited.
 */
#include "exchange/specs.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>

#include "exchange/json_fields.h"
#include "exchange/venue_checks.h"
#include "exchange/venue_errors.h"
#include "exchange/venue_symbols.h"
#include "net/await.h"
#include "net/coroutine_warnings.h"
#include "net/endpoints.h"

namespace ht {
namespace {

// std::less<> lets spec_cache_get search with a string_view without building a string. Nothing
// here removes an entry, so a cached spec serves until the process ends.
struct SpecCache {
  std::mutex mutex;
  std::map<std::string, InstrumentSpec, std::less<>> specs;
};

// Created on first use; the language makes that initialisation happen once even when several
// threads arrive together.
SpecCache& cache() {
  static SpecCache instance;
  return instance;
}

// The first element of the venue's list, or nothing when the list is missing, not an array or
// empty.
const boost::json::value* first_of(const boost::json::value* list) {
  if (list == nullptr || !list->is_array() || list->get_array().empty()) return nullptr;
  return &list->get_array().front();
}

// A missing object is treated like a missing key, so the parsers can pass a filter or row they
// never tested for null.
std::optional<double> number_at(const boost::json::value* object, std::string_view key) {
  return json_number(object == nullptr ? nullptr : json_member(*object, key));
}

Result<InstrumentSpec> bybit_spec(const boost::json::value& reply, const std::string& symbol) {
  const auto* result = json_member(reply, "result");
  const auto* row = first_of(result == nullptr ? nullptr : json_member(*result, "list"));
  if (row == nullptr) return fail(fmt::format("bybit does not know instrument {}", symbol));
  const auto* lot = json_member(*row, "lotSizeFilter");
  const auto* price = json_member(*row, "priceFilter");
  InstrumentSpec spec;
  // The steps are required, while a missing minimum quantity becomes 0. Whether the steps are
  // above zero is left to fetch_instrument_spec, which checks it for all venues.
  const auto step = number_at(lot, "qtyStep");
  if (!step) return fail("bybit: no qtyStep");
  const auto tick = number_at(price, "tickSize");
  if (!tick) return fail("bybit: no tickSize");
  spec.qty_step = *step;
  spec.price_tick = *tick;
  spec.min_qty = number_at(lot, "minOrderQty").value_or(0);
  return spec;
}

Result<InstrumentSpec> okx_spec(const boost::json::value& reply, const std::string& inst_id) {
  const auto* row = first_of(json_member(reply, "data"));
  if (row == nullptr) return fail(fmt::format("okx does not know instrument {}", inst_id));
  InstrumentSpec spec;
  const auto contract = number_at(row, "ctVal");
  // Written as a negated comparison so that NaN is refused together with zero and negative sizes.
  // This is the one parser here that sets contract_value; the others leave the default.
  if (!contract || !(*contract > 0)) {
    return fail(
        "okx: no ctVal (contract size) \xE2\x80\x94 without it the order size would be wrong");
  }
  const auto step = number_at(row, "lotSz");
  if (!step) return fail("okx: no lotSz");
  const auto tick = number_at(row, "tickSz");
  if (!tick) return fail("okx: no tickSz");
  spec.contract_value = *contract;
  spec.qty_step = *step;
  spec.price_tick = *tick;
  spec.min_qty = number_at(row, "minSz").value_or(0);
  return spec;
}

// 10 to the power of minus a number of decimal places, the places truncated to a whole number
// (NaN as 0, clamped to the 32-bit range): a volumePlace of 2.9 is a step of 0.01.
double ten_to_minus(double places) {
  double whole = std::isnan(places) ? 0 : std::trunc(places);
  // The clamp also brings infinities into range. A huge count of places gives a step of 0, which
  // fetch_instrument_spec refuses; a negative count gives a step above one, so -1 is 10.
  whole = std::clamp(whole, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                     static_cast<double>(std::numeric_limits<std::int32_t>::max()));
  return std::pow(10.0, -whole);
}

Result<InstrumentSpec> bitget_spec(const boost::json::value& reply, const std::string& symbol,
                                   bool demo) {
  const auto* row = first_of(json_member(reply, "data"));
  if (row == nullptr) {
    // On the demo account an empty list gets its own text, since the instrument may well exist on
    // the live one.
    if (demo) {
      return fail(fmt::format(
          "bitget demo only trades BTC, ETH and XRP \xE2\x80\x94 {} is not there", symbol));
    }
    return fail(fmt::format("bitget does not know instrument {}", symbol));
  }
  const auto volume = number_at(row, "volumePlace");
  if (!volume) return fail("bitget: no volumePlace");
  const auto price = number_at(row, "pricePlace");
  if (!price) return fail("bitget: no pricePlace");
  InstrumentSpec spec;
  spec.qty_step = ten_to_minus(*volume);
  // "priceEndStep": the tick in units of the last price place (pricePlace 1 with priceEndStep 5
  // accepts 10.0 and 10.5 only).
  const auto end_step = number_at(row, "priceEndStep");
  // A missing, zero or negative priceEndStep counts as 1, so pricePlace 2 alone gives a tick of
  // 0.01.
  spec.price_tick = ten_to_minus(*price) * (end_step && *end_step > 0 ? *end_step : 1);
  spec.min_qty = number_at(row, "minTradeNum").value_or(0);
  return spec;
}

}  // namespace

SpecOrigins spec_origins(const EndpointTable& endpoints) {
  // The values are matched by position, so their order has to follow the members of SpecOrigins.
  return {endpoints.origin(endpoint::bybit_rest), endpoints.origin(endpoint::okx_rest),
          endpoints.origin(endpoint::bitget_rest), endpoints.origin(endpoint::binance_spot_rest),
          endpoints.origin(endpoint::binance_spot_testnet_rest)};
}

boost::asio::awaitable<Result<InstrumentSpec>> fetch_instrument_spec(
    VenueHttp http, SpecOrigins origins, std::string venue, std::string symbol, bool demo) {
  const std::string key = spec_cache_key(venue, symbol, demo);
  // A hit returns before the venue and symbol checks; that is sound because an entry is stored
  // only after both have passed for the same key.
  if (auto cached = spec_cache_get(key)) co_return *cached;
  const bool known =
      venue == "bybit" || venue == "okx" || venue == "bitget" || venue == "binance-spot";
  if (!known) co_return fail(fmt::format("no instrument specs for {}", venue));
  // The symbol goes into a URL: letters and digits only, in either case, since the cache keys by
  // the symbol exactly as given.
  if (!id_in_charset(symbol, kMaxVenueSymbolLength, "")) {
    co_return fail("instrument spec: a symbol is 1 to 32 letters and digits");
  }

  std::string url;
  // Kept outside the branch because okx_spec later names this id, not the symbol, in its error.
  std::string okx_id;
  if (venue == "bybit") {
    // The rules are public and the same for the test network: always the live host.
    url = origins.bybit + "/v5/market/instruments-info?category=linear&symbol=" + symbol;
  } else if (venue == "okx") {
    okx_id = okx_inst_id(symbol);
    url = origins.okx + "/api/v5/public/instruments?instType=SWAP&instId=" + okx_id;
  } else if (venue == "bitget") {
    url = fmt::format("{}/api/v2/mix/market/contracts?productType={}&symbol={}", origins.bitget,
                      demo ? "SUSDT-FUTURES" : "usdt-futures", bitget_symbol(symbol, demo));
  } else {
    // Only binance-spot can reach this branch, since the check above has turned away unknown
    // names. A venue added to that check needs its own branch here and in the choice of parser
    // below.
    url = (demo ? origins.binance_spot_testnet : origins.binance_spot) +
          "/api/v3/exchangeInfo?symbol=" + symbol;
  }
  auto reply = co_await fetch_spec_json(std::move(http), std::move(url));
  if (!reply) co_return fail(reply.error());

  Result<InstrumentSpec> spec = venue == "bybit"    ? bybit_spec(*reply, symbol)
                                : venue == "okx"    ? okx_spec(*reply, okx_id)
                                : venue == "bitget" ? bitget_spec(*reply, symbol, demo)
                                                    : binance_spot_filters(*reply, symbol);
  if (!spec) co_return spec;
  // A NaN fails these comparisons too.
  if (!(spec->qty_step > 0) || !(spec->price_tick > 0)) {
    co_return fail(fmt::format("{} returned an unreadable lot/price step for {}", venue, symbol));
  }
  // Two calls that miss at the same time both fetch, and the later one overwrites the entry under
  // the same key.
  spec_cache_put(key, *spec);
  co_return spec;
}

boost::asio::awaitable<Result<boost::json::value>> fetch_spec_json(VenueHttp http,
                                                                   std::string url) {
  net::HttpRequest request;
  // Copied, not moved, because the failure text below still names the URL.
  request.url = url;
  request.timeout = http.timeout;
  auto reply = co_await net::fetch(http.client, std::move(request));
  // The URL is public (venue, path and symbol only), so naming it helps and reveals nothing.
  if (!reply) co_return fail(fmt::format("network: could not fetch the instrument spec ({})", url));
  boost::system::error_code ec;
  // The error_code overload reports bad JSON through ec instead of throwing. The HTTP status does
  // not decide the outcome: an error reply that is valid JSON is returned too, and the venue's
  // parser then fails for want of a row.
  auto body = boost::json::parse(reply->body, ec);
  if (ec) {
    co_return fail(fmt::format("instrument spec: response is not JSON (HTTP {})",
                               http_status_text(reply->status)));
  }
  co_return body;
}

Result<InstrumentSpec> binance_spot_filters(const boost::json::value& reply,
                                            std::string_view symbol) {
  const auto* row = first_of(json_member(reply, "symbols"));
  if (row == nullptr) return fail(fmt::format("binance spot does not know {}", symbol));
  // These are values of their own, so their addresses stay valid for number_at. A filter that was
  // not found is a JSON null, which ends in the "no stepSize" or "no tickSize" failure.
  const auto lot = binance_symbol_filter(*row, "LOT_SIZE");
  const auto price = binance_symbol_filter(*row, "PRICE_FILTER");
  const auto step = number_at(&lot, "stepSize");
  if (!step) return fail("binance spot: no stepSize");
  const auto tick = number_at(&price, "tickSize");
  if (!tick) return fail("binance spot: no tickSize");
  InstrumentSpec spec;
  spec.qty_step = *step;
  spec.price_tick = *tick;
  spec.min_qty = number_at(&lot, "minQty").value_or(0);
  return spec;
}

// Filters are found by their filterType, not by position, so their order in the reply does not
// matter. The first match is returned as a copy; a missing or malformed list, or no match, gives a
// JSON null.
boost::json::value binance_symbol_filter(const boost::json::value& symbol_object,
                                         std::string_view filter_type) {
  const auto* filters = json_member(symbol_object, "filters");
  if (filters == nullptr || !filters->is_array()) return nullptr;
  for (const auto& filter : filters->get_array()) {
    const auto* type = json_member(filter, "filterType");
    if (type != nullptr && type->is_string() && type->get_string() == filter_type) return filter;
  }
  return nullptr;
}

std::optional<double> spec_number(const boost::json::value& value) { return json_number(&value); }

std::string spec_cache_key(std::string_view venue, std::string_view symbol, bool demo) {
  // The flag prints as a word, as in "bybit:BTCUSDT:false". Demo and live entries stay apart even
  // for bybit, where both are fetched from the same host.
  return fmt::format("{}:{}:{}", venue, symbol, demo);
}

std::optional<InstrumentSpec> spec_cache_get(std::string_view key) {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  auto it = c.specs.find(key);
  if (it == c.specs.end()) return std::nullopt;
  // The spec is copied out while the lock is held, so the caller keeps no reference into the map
  // that a later put could change.
  return it->second;
}

void spec_cache_put(const std::string& key, const InstrumentSpec& spec) {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  // Replaces an existing entry, where a plain insert would silently keep the old spec.
  c.specs.insert_or_assign(key, spec);
}

}  // namespace ht
