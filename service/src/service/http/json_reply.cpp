/*
 * Builds JSON answers; error_reply() goes through json_reply(), so both kinds share one content
 * type and one way of serializing.
 */
#include "service/http/json_reply.h"

#include <boost/json.hpp>

namespace ht::service {

namespace json = boost::json;

net::ServerResponse json_reply(int status, const json::value& body) {
  return net::ServerResponse{status, "application/json", {}, json::serialize(body)};
}

net::ServerResponse error_reply(int status, std::string_view message) {
  return json_reply(status, json::object{{"error", message}});
}

}  // namespace ht::service
