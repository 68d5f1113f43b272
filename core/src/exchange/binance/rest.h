#pragma once

// Every authenticated call to Binance, USD-M futures and spot alike: an ordered parameter list
// turned into a signed query, sent with the API key header, the reply parsed as JSON and every
// failure turned into one English text. Keeps no state between calls; any number may be in
// flight at once.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "exchange/venue_credentials.h"
#include "exchange/venue_errors.h"
#include "exchange/venue_http.h"
#include "net/clock.h"
#include "net/net_result.h"

namespace ht {

// (key, value) pairs in wire order; the signature covers that order. Values are already
// formatted texts (numbers by wire_number).
using BinanceParams = std::vector<std::pair<std::string, std::string>>;

// The reply of the timed form with the time spent signing and the round trip, in milliseconds.
struct SignedReply {
  boost::json::value value;
  double sign_ms = 0;
  double rest_ms = 0;
};

// The complete query: every key and value percent-encoded (RFC 3986 unreserved characters stay
// as they are) and followed by "&", then "timestamp=" with the clock's wall time in milliseconds,
// then "&signature=" and the lower-case hex HMAC-SHA256 under the API secret of everything before
// it. The signature covers the query exactly as it is sent. No receive window is added.
std::string binance_sign(const VenueCredentials& credentials, const BinanceParams& params,
                         const Clock& clock);

// Sends `method` to rest_base + path + "?" + the signed query with the one header X-MBX-APIKEY,
// and parses the reply as JSON whatever its status. A 2xx reply is the result, unchanged; any
// other status gives "binance <status>: <msg> (code=Some(<n>))" or "(code=None)"; a transport
// failure or a body that is not JSON gives network_error_text's texts. A request other than a POST
// refused for its timestamp (-1021) is sent once more as binance_send_protective does; nothing
// else is retried. With
// HT_TRACE_ORDER_LATENCY=1 every reply that parsed writes one "[order-latency]" line naming the
// path (never the query, which carries the signature).
boost::asio::awaitable<Result<boost::json::value>> binance_signed_request(
    VenueHttp http, VenueCredentials credentials, std::string method, std::string path,
    BinanceParams params);

// The same, with the sign time and the round-trip time of the request.
boost::asio::awaitable<Result<SignedReply>> binance_signed_request_timed(
    VenueHttp http, VenueCredentials credentials, std::string method, std::string path,
    BinanceParams params);

// A protective order (a stop-loss, a take-profit, a spot exit or an OCO pair of exits): POST
// `path` as binance_signed_request sends it, except after a refusal for its timestamp (-1021: it
// arrived more than the receive window after it was signed, or was signed 1 s or more ahead of the
// exchange's clock). Then the exchange's server time is read once (GET /fapi/v1/time for a /fapi/
// path, else /api/v3/time), the order is signed again at the local time plus the measured offset
// and sent once more; that answer is the result. The refused order never reached the book, so the
// second send cannot place it twice, and it spares the position a critical alert for a clock
// hiccup.
boost::asio::awaitable<Result<boost::json::value>> binance_send_protective(
    VenueHttp http, VenueCredentials credentials, std::string path, BinanceParams params);

// The exchange's clock minus ours in milliseconds, from one unsigned GET of the server-time route
// of the product `path` belongs to (/fapi/v1/time for a /fapi/ path, else /api/v3/time), taken at
// the request's midpoint; none when it cannot be read.
boost::asio::awaitable<std::optional<std::int64_t>> binance_server_clock_offset(
    VenueHttp http, std::string rest_base, std::string path);

// A duration in the largest of s, ms, µs and ns in which it is at least 1, with the remainder's
// digits down to the nanosecond and no trailing zeros: 850ns, 41.2µs, 85.123456ms, 2s.
std::string duration_text(std::chrono::nanoseconds duration);

// The checks of values that come from the pages, made before anything reaches a URL.
// Binance symbols are upper-case letters and digits.
Status check_binance_symbol(std::string_view symbol);
// Binance's client id rule for orders and conditional orders: ^[.A-Z:/a-z0-9_-]{1,36}$.
Status check_binance_client_id(std::string_view id);

}  // namespace ht
