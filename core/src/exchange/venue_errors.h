#pragma once

#include <string>

#include "net/net_result.h"

// The texts every venue client words its transport failures and HTTP statuses with.
namespace ht {

// "network: exchange request timed out", "network: could not connect to the exchange" or
// "network: exchange request failed": no detail, so no host, path, header or key reaches the
// trader.
std::string network_error_text(const net::NetError& error);

// The status code and its standard reason phrase ("400 Bad Request"), or the code followed by
// "<unknown status code>".
std::string http_status_text(int status);

}  // namespace ht
