#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "net/endpoints.h"

namespace ht {

// Chromium switches of every web view. Windows created from the pages pass the same string, since
// the shared web-view profile refuses a second set of switches and such a window never opens.
inline constexpr std::string_view kWebviewBrowserArgs =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,CalculateNativeWinOcclusion "
    "--disable-background-timer-throttling --disable-backgrounding-occluded-windows "
    "--disable-renderer-backgrounding";

struct Rgba {
  std::uint8_t r, g, b, a;
};

struct WindowConfig {
  std::string label;
  std::string page;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool maximized = false;
  bool decorations = true;
  bool shadow = true;
  Rgba background{0, 0, 0, 255};
  std::string browser_args;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  // A minisign public key file (comment line and key line) as one line of standard base64.
  std::string pubkey;
  std::string install_mode;
};

// What the desktop shell needs to know about this application; built once before it runs.
struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string content_security_policy;
  std::vector<std::string> deep_link_schemes;
  UpdaterConfig updater;
  EndpointTable endpoints;
};

AppConfig make_app_config(EndpointTable endpoints);

// The configuration with the endpoint table of this start (HT_ENDPOINTS applied).
Result<AppConfig> build_app_config();

// The content-security policy of the pages, whose outside sources follow the endpoint table.
std::string content_policy(const EndpointTable& endpoints);

// The outside origins the pages request directly, as one JSON object by endpoint name.
std::string page_origins(const EndpointTable& endpoints);

}  // namespace ht
