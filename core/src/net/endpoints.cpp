#include "net/endpoints.h"

#include <fmt/format.h>

#include <boost/json.hpp>
#include <boost/url/parse.hpp>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "base/log.h"

namespace ht {
namespace {

bool is_loopback(const boost::urls::url_view& url) {
  const auto host = url.host();
  return host == "127.0.0.1" || host == "localhost" || host == "::1" || host == "[::1]";
}

}  // namespace

EndpointTable EndpointTable::defaults() {
  EndpointTable table;
  table.origins_ = {
      // The maker's web site serves the browser sign-in page; its programming interface and
      // websockets have their own origins.
      {std::string(endpoint::service_site), "https://halvern.io"},
      {std::string(endpoint::service_api), "https://api.halvern.io"},
      {std::string(endpoint::service_ws), "wss://api.halvern.io"},
      {std::string(endpoint::update), "https://updates.halvern.io"},
      // The Telegram Bot API, which only the service calls, with its own bot's token.
      {"telegram.bot.api", "https://api.telegram.org"},
      // Binance USD-M futures: REST and the websocket streams (market and user data), live
      // and the test network; spot the same. A REST base containing "testnet" is how the
      // clients tell the test network apart.
      {std::string(endpoint::binance_futures_rest), "https://fapi.binance.com"},
      {std::string(endpoint::binance_futures_ws), "wss://fstream.binance.com"},
      {std::string(endpoint::binance_futures_testnet_rest), "https://testnet.binancefuture.com"},
      {std::string(endpoint::binance_futures_testnet_ws), "wss://fstream.binancefuture.com"},
      {std::string(endpoint::binance_spot_rest), "https://api.binance.com"},
      {std::string(endpoint::binance_spot_ws), "wss://stream.binance.com:9443"},
      {std::string(endpoint::binance_spot_testnet_rest), "https://testnet.binance.vision"},
      {std::string(endpoint::binance_spot_testnet_ws), "wss://stream.testnet.binance.vision"},
      // OKX demo trading keeps the live REST host (a header selects it) and has its own
      // websocket host.
      {std::string(endpoint::okx_rest), "https://www.okx.com"},
      {std::string(endpoint::okx_ws), "wss://ws.okx.com:8443"},
      {std::string(endpoint::okx_demo_rest), "https://www.okx.com"},
      {std::string(endpoint::okx_demo_ws), "wss://wspap.okx.com:8443"},
      {std::string(endpoint::bybit_rest), "https://api.bybit.com"},
      {std::string(endpoint::bybit_ws), "wss://stream.bybit.com"},
      {std::string(endpoint::bybit_demo_rest), "https://api-demo.bybit.com"},
      {std::string(endpoint::bybit_demo_ws), "wss://stream-demo.bybit.com"},
      // Bitget demo trading keeps the live REST host (a header selects it).
      {std::string(endpoint::bitget_rest), "https://api.bitget.com"},
      {std::string(endpoint::bitget_ws), "wss://ws.bitget.com"},
      {std::string(endpoint::bitget_demo_rest), "https://api.bitget.com"},
      {std::string(endpoint::bitget_demo_ws), "wss://wspap.bitget.com"},
  };
  return table;
}

const std::string& EndpointTable::origin(std::string_view name) const {
  return origins_.find(name)->second;
}

Result<std::string> checked_origin(std::string_view text) {
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return fail(fmt::format("`{}` is not an absolute URL", text));
  const auto& url = *parsed;
  const auto scheme = url.scheme();
  const bool secure = scheme == "https" || scheme == "wss";
  const bool plain = scheme == "http" || scheme == "ws";
  if (!secure && !plain) return fail(fmt::format("`{}`: scheme must be https or wss", text));
  if (url.host().empty()) return fail(fmt::format("`{}` has no host", text));
  if (plain && !is_loopback(url)) {
    return fail(fmt::format("`{}`: plain {} is allowed only on a loopback host", text, scheme));
  }
  if (url.has_userinfo() || url.has_query() || url.has_fragment() ||
      (!url.encoded_path().empty() && url.encoded_path() != "/")) {
    return fail(fmt::format("`{}` must be an origin without path, query or credentials", text));
  }
  std::string origin(text);
  if (origin.ends_with('/')) origin.pop_back();
  return origin;
}

Result<std::vector<std::string>> EndpointTable::apply_overrides(std::string_view json_text) {
  boost::system::error_code ec;
  const auto doc = boost::json::parse(json_text, ec);
  if (ec || !doc.is_object()) return fail("endpoint overrides must be one JSON object");
  auto next = origins_;
  for (const auto& [key, value] : doc.as_object()) {
    auto it = next.find(std::string_view(key));
    if (it == next.end()) return fail(fmt::format("unknown endpoint `{}`", std::string_view(key)));
    if (!value.is_string()) {
      return fail(fmt::format("endpoint `{}` must be a string", std::string_view(key)));
    }
    auto origin = checked_origin(value.as_string());
    if (!origin)
      return fail(fmt::format("endpoint `{}`: {}", std::string_view(key), origin.error()));
    it->second = std::move(*origin);
  }
  std::vector<std::string> changed;
  for (const auto& [name, origin] : next) {
    if (origins_.at(name) != origin) changed.push_back(name);
  }
  origins_ = std::move(next);
  return changed;
}

namespace {

Result<EndpointTable> read_endpoints(const std::string& path) {
  auto table = EndpointTable::defaults();
  if (path.empty()) return table;
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(fmt::format("HT_ENDPOINTS: cannot read {}", path));
  std::ostringstream text;
  text << in.rdbuf();
  auto changed = table.apply_overrides(text.str());
  if (!changed) return fail(fmt::format("HT_ENDPOINTS: {}", changed.error()));
  if (!changed->empty()) {
    std::string names;
    for (const auto& name : *changed) {
      if (!names.empty()) names += ", ";
      names += fmt::format("{}={}", name, table.origin(name));
    }
    log::warn("net::endpoints", fmt::format("HT_ENDPOINTS overrides {}", names));
  }
  return table;
}

}  // namespace

Result<EndpointTable> load_endpoints() {
  const char* env = std::getenv("HT_ENDPOINTS");
  std::string path = env == nullptr ? "" : env;
  // Several parts of the core ask for the table at start-up: the file is read, and its overrides
  // logged, once for the path the environment names.
  static std::mutex lock;
  static std::optional<std::pair<std::string, Result<EndpointTable>>> cached;
  std::lock_guard guard(lock);
  if (!cached || cached->first != path) {
    auto table = read_endpoints(path);
    cached.emplace(std::move(path), std::move(table));
  }
  return cached->second;
}

}  // namespace ht
