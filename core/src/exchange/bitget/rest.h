#pragma once

// Every authenticated call to Bitget v2: the request stamped with the time in milliseconds,
// signed with a base64 HMAC-SHA256 over timestamp + METHOD + path ["?" + query] + body, sent with
// the ACCESS headers, and the reply turned into the parsed document or one English text beginning
// "bitget". Live and demo keys send the same headers: the demo account differs only in its
// product type, margin coin and symbols (venue_symbols.h). Keeps no state between calls.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "exchange/venue_credentials.h"
#include "exchange/venue_http.h"
#include "net/http_client.h"

namespace ht {

std::string bitget_sign(std::string_view api_secret, std::uint64_t timestamp,
                        std::string_view method, std::string_view path, std::string_view query,
                        std::string_view body);

// `method` to rest_base + path ["?" + query]; the query arrives finished (values already checked
// by the caller) and the body is sent only when it is not empty. A transport failure gives
// "network: request to Bitget failed".
boost::asio::awaitable<Result<boost::json::value>> bitget_request(
    VenueHttp http, VenueCredentials credentials, std::string method, std::string path,
    std::string query, std::string body);

// The document when its "code" is the JSON string "00000", whatever the HTTP status; otherwise
// "bitget <code or ?>: <msg, even empty, or unknown error>", or the texts of an empty or
// unreadable body.
Result<boost::json::value> bitget_check_response(const net::HttpResponse& response);

}  // namespace ht
