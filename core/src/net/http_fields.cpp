/*
 * Compares header names without letter case and vets the headers a caller wants to send. The
 * vetting checks the name, then the value, then the list of reserved names, and returns the first
 * objection as a message.
 */
#include "net/http_fields.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace ht::net {
namespace {

// Folds only A to Z and ignores the locale, so bytes outside ASCII must match exactly.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

bool same_field_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

std::optional<std::string> check_request_field(std::string_view name, std::string_view value) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), token_char)) {
    return "network: a request header name is not valid";
  }
  if (std::any_of(value.begin(), value.end(),
                  [](char c) { return c == '\r' || c == '\n' || c == '\0'; })) {
    return fmt::format("network: the value of request header `{}` is not valid", name);
  }
  constexpr std::array managed = {"host",       "content-length", "transfer-encoding",
                                  "connection", "upgrade",        "te"};
  // The comparison ignores case, so `HOST` is refused like `host`. The message may quote the name,
  // as it has already passed the token check.
  for (const auto* m : managed) {
    if (same_field_name(name, m)) {
      return fmt::format("network: request header `{}` is set by the connection", name);
    }
  }
  return std::nullopt;
}

}  // namespace ht::net
