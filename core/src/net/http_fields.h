#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ht::net {

// Header names compare without letter case (RFC 9110).
bool same_field_name(std::string_view a, std::string_view b);

// Why a header given by a caller may not go out, or nothing when it may: the name must be a
// token, the value free of line breaks and NUL (no header injection), and the fields that the
// connection itself manages are not the caller's to set. The message never quotes the value.
std::optional<std::string> check_request_field(std::string_view name, std::string_view value);

}  // namespace ht::net
