#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ht::testbed {

// The parameters of a request in the order they came: the query string, then a form body.
// Values are percent-decoded; the raw texts stay with the request for signature checks.
struct Params {
  std::vector<std::pair<std::string, std::string>> items;
  std::optional<std::string> duplicate;  // the first name given twice

  const std::string* get(std::string_view name) const;
  bool has(std::string_view name) const { return get(name) != nullptr; }
};

// A form-encoded text ("a=1&b=%20x"); a segment without "=" has an empty value. Refuses
// malformed percent escapes.
std::optional<Params> parse_params(std::string_view query, std::string_view form_body);

// Percent-decoding; "+" reads as a space, as in form encoding.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace ht::testbed
