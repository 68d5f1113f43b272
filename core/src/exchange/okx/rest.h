#pragma once

// Every authenticated call to OKX v5: the request stamped with the millisecond ISO time, signed
// with a base64 HMAC-SHA256 over timestamp + METHOD + path (with its query) + body, sent with the
// OK-ACCESS headers (and x-simulated-trading: 1 on the demo account), and the reply turned into
// the parsed document or one English text beginning "okx". Keeps no state between calls.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <string>
#include <string_view>

#include "base/result.h"
#include "exchange/venue_credentials.h"
#include "exchange/venue_http.h"
#include "net/clock.h"
#include "net/http_client.h"

namespace ht {

// The clock's wall time in UTC as YYYY-MM-DDTHH:MM:SS.mmmZ.
std::string okx_timestamp(const Clock& clock);

// Base64 HMAC-SHA256 under the secret of timestamp + method + path + body.
std::string okx_sign(std::string_view api_secret, std::string_view timestamp,
                     std::string_view method, std::string_view path, std::string_view body);

// `method` to rest_base + path (path and query as they go on the wire, values already checked
// by the caller); the body is sent only when it is not empty. A transport failure gives
// "network: request to OKX failed".
boost::asio::awaitable<Result<boost::json::value>> okx_request(VenueHttp http,
                                                               VenueCredentials credentials,
                                                               std::string method, std::string path,
                                                               std::string body);

// The document when its "code" is the JSON string "0", whatever the HTTP status; otherwise
// "okx <code or ?>: <first data[0].sMsg, then msg, that is a non-empty string, else unknown
// error>", or the texts of an empty or unreadable body.
Result<boost::json::value> okx_check_response(const net::HttpResponse& response);

}  // namespace ht
