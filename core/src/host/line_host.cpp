#include "host/line_host.h"

#include <fmt/format.h>

#include <boost/json.hpp>

namespace ht {
namespace {

std::string error_reply(const boost::json::value& id, std::string_view message) {
  boost::json::object reply;
  reply["id"] = id;
  reply["err"] = message;
  return boost::json::serialize(reply);
}

}  // namespace

std::string answer_request_line(std::string_view line) {
  boost::system::error_code ec;
  const auto request = boost::json::parse(line, ec);
  if (ec) return error_reply(nullptr, fmt::format("invalid request: {}", ec.message()));
  if (!request.is_object()) return error_reply(nullptr, "invalid request: not a JSON object");
  const auto& object = request.as_object();
  const auto* id = object.if_contains("id");
  const boost::json::value id_value = id != nullptr ? *id : boost::json::value(nullptr);
  const auto* cmd = object.if_contains("cmd");
  if (cmd == nullptr || !cmd->is_string()) {
    return error_reply(id_value, "invalid request: `cmd` must be a string");
  }
  // No command is registered with the host yet, so every name is unknown.
  return error_reply(id_value,
                     fmt::format("Command {} not found", std::string_view(cmd->as_string())));
}

}  // namespace ht
