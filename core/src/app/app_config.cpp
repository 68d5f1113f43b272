#include "app/app_config.h"

#include <fmt/format.h>

#include <boost/json.hpp>
#include <boost/url/url.hpp>

namespace ht {
namespace {

// The maker's service also answers websockets on port 8765 beside the default port.
std::string with_port(const std::string& origin, std::string_view port) {
  boost::urls::url url(origin);
  url.set_port(port);
  std::string text(url.buffer());
  if (text.ends_with('/')) text.pop_back();
  return text;
}

// The websocket form of a web origin: the market scanner's stream is on the web site itself.
std::string websocket_form(const std::string& origin) {
  if (origin.starts_with("https:")) return "wss:" + origin.substr(6);
  if (origin.starts_with("http:")) return "ws:" + origin.substr(5);
  return origin;
}

}  // namespace

std::string content_policy(const EndpointTable& e) {
  const auto& service = e.origin(endpoint::service_api);
  const auto& service_ws = e.origin(endpoint::service_ws);
  return fmt::format(
      "default-src 'self'; connect-src 'self' {} {} {} {} {} {} {}; style-src 'self' "
      "'unsafe-inline'; font-src 'self' data:; img-src 'self' data: {}",
      service, service_ws, with_port(service_ws, "8765"),
      websocket_form(e.origin(endpoint::service_site)), e.origin(endpoint::update),
      e.origin(endpoint::binance_futures_rest), e.origin(endpoint::binance_spot_rest), service);
}

std::string page_origins(const EndpointTable& e) {
  boost::json::object origins;
  for (std::string_view name :
       {endpoint::binance_futures_rest, endpoint::binance_spot_rest, endpoint::service_api,
        endpoint::service_site, endpoint::service_ws}) {
    origins[name] = e.origin(name);
  }
  return boost::json::serialize(origins);
}

AppConfig make_app_config(EndpointTable endpoints) {
  AppConfig config;
  config.product_name = "Halvern Terminal";
  config.version = "0.1.86";
  config.identifier = "io.halvern.terminal";

  WindowConfig main;
  main.label = "main";
  main.page = "index.html";
  main.title = "Halvern Terminal";
  main.width = 1100;
  main.height = 720;
  main.min_width = 900;
  main.min_height = 600;
  main.maximized = true;
  main.decorations = false;
  main.shadow = false;
  // The default theme's app background, so the window never flashes white before the page paints.
  main.background = Rgba{5, 7, 14, 255};
  main.browser_args = std::string(kWebviewBrowserArgs);
  config.windows.push_back(std::move(main));

  config.content_security_policy = content_policy(endpoints);
  config.deep_link_schemes = {"halvern"};
  config.updater.endpoints = {endpoints.origin(endpoint::update) +
                              "/terminal/{{target}}/{{arch}}/{{current_version}}"};
  config.updater.pubkey =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMUVFODAyMDBDODc5NUZDQgpSV1RMWDNuSUFB"
      "TG9IcThDbm1OaW44UnFRbldNbkhuRmVWMVNMTDk1NkVGUGNmN3A3ZE5pTUwrMAo=";
  config.updater.install_mode = "passive";
  config.endpoints = std::move(endpoints);
  return config;
}

Result<AppConfig> build_app_config() {
  auto endpoints = load_endpoints();
  if (!endpoints) return fail(endpoints.error());
  return make_app_config(std::move(*endpoints));
}

}  // namespace ht
