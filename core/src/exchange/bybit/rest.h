#pragma once

// Every authenticated call to Bybit v5: a signed GET with its parameters in the query or a signed
// POST with a JSON body, the signature in the X-BAPI headers, and one reply check that turns the
// answer into the parsed JSON or one English text beginning "bybit". Keeps no state between
// calls; any number may be in flight at once.

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "exchange/venue_credentials.h"
#include "exchange/venue_http.h"
#include "net/http_client.h"

namespace ht {

// Sent as X-BAPI-RECV-WINDOW and part of every signature, in milliseconds.
inline constexpr std::string_view kBybitRecvWindow = "5000";

// Lower-case hex HMAC-SHA256 under the secret of timestamp + API key + "5000" + payload (the
// query of a GET, the body of a POST).
std::string bybit_sign(std::string_view api_secret, std::uint64_t timestamp,
                       std::string_view api_key, std::string_view payload);

// GET rest_base + path ["?" + query] with the four X-BAPI headers. The query arrives finished
// (its values already checked or encoded by the caller) and is sent as it is. A transport failure
// gives the network texts of every venue client; the API key, which Bybit quotes when it refuses
// a signature, is masked in every text.
boost::asio::awaitable<Result<boost::json::value>> bybit_get(VenueHttp http,
                                                             VenueCredentials credentials,
                                                             std::string path, std::string query);

// POST rest_base + path with the four X-BAPI headers, a JSON content type and the body as
// sorted_json_text writes it.
boost::asio::awaitable<Result<boost::json::value>> bybit_post(VenueHttp http,
                                                              VenueCredentials credentials,
                                                              std::string path,
                                                              boost::json::object body);

// The whole reply when its retCode is the JSON integer 0, whatever the HTTP status; otherwise
// "bybit <retCode>: <retMsg>" (-1 and "unknown error" when missing), or for an empty or unreadable
// body "bybit HTTP <status>: ..." texts.
Result<boost::json::value> bybit_check_response(const net::HttpResponse& response);

// The checks of values that reach a Bybit query or body: a linear symbol is upper-case letters
// and digits; an orderLinkId is 1 to 36 letters, digits, "_" or "-".
Status check_bybit_symbol(std::string_view symbol);
Status check_bybit_link_id(std::string_view id);

}  // namespace ht
