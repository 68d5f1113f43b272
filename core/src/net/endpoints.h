#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

// Every outside origin the program talks to, in one table. Defaults are the real hosts; a JSON
// file named by HT_ENDPOINTS may replace entries (tests and the offline demo do).
namespace ht::endpoint {

inline constexpr std::string_view service_site = "service.site";
inline constexpr std::string_view service_api = "service.api";
inline constexpr std::string_view service_ws = "service.ws";
inline constexpr std::string_view update = "update";
inline constexpr std::string_view binance_futures_rest = "binance.futures.rest";
inline constexpr std::string_view binance_futures_ws = "binance.futures.ws";
inline constexpr std::string_view binance_futures_testnet_rest = "binance.futures.testnet.rest";
inline constexpr std::string_view binance_futures_testnet_ws = "binance.futures.testnet.ws";
inline constexpr std::string_view binance_spot_rest = "binance.spot.rest";
inline constexpr std::string_view binance_spot_ws = "binance.spot.ws";
inline constexpr std::string_view binance_spot_testnet_rest = "binance.spot.testnet.rest";
inline constexpr std::string_view binance_spot_testnet_ws = "binance.spot.testnet.ws";
inline constexpr std::string_view okx_rest = "okx.rest";
inline constexpr std::string_view okx_ws = "okx.ws";
inline constexpr std::string_view okx_demo_rest = "okx.demo.rest";
inline constexpr std::string_view okx_demo_ws = "okx.demo.ws";
inline constexpr std::string_view bybit_rest = "bybit.rest";
inline constexpr std::string_view bybit_ws = "bybit.ws";
inline constexpr std::string_view bybit_demo_rest = "bybit.demo.rest";
inline constexpr std::string_view bybit_demo_ws = "bybit.demo.ws";
inline constexpr std::string_view bitget_rest = "bitget.rest";
inline constexpr std::string_view bitget_ws = "bitget.ws";
inline constexpr std::string_view bitget_demo_rest = "bitget.demo.rest";
inline constexpr std::string_view bitget_demo_ws = "bitget.demo.ws";

}  // namespace ht::endpoint

namespace ht {

class EndpointTable {
 public:
  static EndpointTable defaults();

  // The origin of a known entry, without a trailing slash.
  const std::string& origin(std::string_view name) const;

  // Every entry, in the table's order.
  const std::map<std::string, std::string, std::less<>>& entries() const { return origins_; }

  // Replaces entries from a JSON object of name to origin. Every origin is checked: https or
  // wss, or plain http or ws on a loopback host only. Nothing changes when any entry is refused.
  // Returns the names that were replaced, in the table's order.
  Result<std::vector<std::string>> apply_overrides(std::string_view json_text);

 private:
  std::map<std::string, std::string, std::less<>> origins_;
};

// Checks one origin as apply_overrides does and returns it without a trailing slash.
Result<std::string> checked_origin(std::string_view url);

// The defaults, with the overrides of the file that HT_ENDPOINTS names, read once per process for
// that path. Prints one WARN line naming every overridden entry, so a build pointed at stand-ins
// never passes unnoticed.
Result<EndpointTable> load_endpoints();

}  // namespace ht
