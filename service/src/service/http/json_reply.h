#pragma once

#include <boost/json/value.hpp>
#include <string_view>

#include "net/loopback_server.h"

namespace ht::service {

// An answer with a JSON body, and a refusal whose body names what was wrong: {"error": message}.
net::ServerResponse json_reply(int status, const boost::json::value& body);
net::ServerResponse error_reply(int status, std::string_view message);

}  // namespace ht::service
