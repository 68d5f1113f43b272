#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.h"

// Every outside origin the program talks to, in one table. Defaults are the real hosts; a JSON
// file named by HT_ENDPOINTS may replace entries (tests and the offline demo do).
namespace ht::endpoint {

inline constexpr std::string_view service_api = "service.api";
inline constexpr std::string_view service_ws = "service.ws";
inline constexpr std::string_view update = "update";
inline constexpr std::string_view icon_cdn = "icon.cdn";
inline constexpr std::string_view binance_futures_rest = "binance.futures.rest";
inline constexpr std::string_view binance_spot_rest = "binance.spot.rest";

}  // namespace ht::endpoint

namespace ht {

class EndpointTable {
 public:
  static EndpointTable defaults();

  // The origin of a known entry, without a trailing slash.
  const std::string& origin(std::string_view name) const;

  // Replaces entries from a JSON object of name to origin. Every origin is checked: https or
  // wss, or plain http or ws on a loopback host only. Nothing changes when any entry is refused.
  // Returns the names that were replaced, in the table's order.
  Result<std::vector<std::string>> apply_overrides(std::string_view json_text);

 private:
  std::map<std::string, std::string, std::less<>> origins_;
};

// Checks one origin as apply_overrides does and returns it without a trailing slash.
Result<std::string> checked_origin(std::string_view url);

// The defaults, with the overrides of the file that HT_ENDPOINTS names. Prints one WARN line
// naming every overridden entry, so a build pointed at stand-ins never passes unnoticed.
Result<EndpointTable> load_endpoints();

}  // namespace ht
