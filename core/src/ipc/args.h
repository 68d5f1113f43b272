#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace boost::json {
class value;
}

namespace ht::ipc {

// Reads the argument `key` of `command` from the call's arguments as the parameter kind T:
// std::string, bool, double, std::uint16_t, std::uint32_t, std::uint64_t, std::int32_t,
// RiskConfigInput, std::vector<TpLegInput>, or std::optional of one of these (missing and null
// are both absent). A failure carries the page's message: "invalid args `{key}` for command
// `{command}`: {detail}". Arguments that are not a JSON object have no members.
template <class T>
Result<T> decode_arg(const boost::json::value& args, std::string_view command,
                     std::string_view key);

// How a failing value is named in an argument error: "null", "boolean `true`", "integer `5`",
// "floating point `20.0`", "string \"x\"", "sequence" or "map". For the keys that carry secrets
// only the JSON kind is named, never the value.
std::string found_text(const boost::json::value& value, bool secret);

bool is_secret_key(std::string_view key);

// The kind as the catalogue lists it: "string", "u16", "opt. f64", "TpLegInput list", ...
template <class T>
std::string_view kind_name();

}  // namespace ht::ipc
