#pragma once

// The reading of a reply body that OKX, Bybit and Bitget share: the texts for a body that is
// empty or not JSON, worded per venue.

#include <boost/json/value.hpp>
#include <string_view>

#include "base/result.h"
#include "net/http_client.h"

namespace ht {

// The parsed body, or for a body of white space only "<venue> HTTP <status>: key rejected
// (<why_rejected>)" on 401 and 403, "<venue> HTTP 429: too many requests" on 429 and "<venue>
// HTTP <status>: empty response" otherwise; for a body that is not JSON "<venue> HTTP <status>:
// response is not JSON (<its first 120 characters>)".
Result<boost::json::value> venue_reply_json(std::string_view venue, std::string_view why_rejected,
                                            const net::HttpResponse& response);

// A request body as OKX, Bybit and Bitget are sent it and sign it: compact JSON with the keys of
// every object in ascending byte order.
std::string sorted_json_text(const boost::json::value& body);

// The first `count` characters of a UTF-8 text, never splitting one.
std::string_view first_characters(std::string_view text, std::size_t count);

}  // namespace ht
