#include "ipc/acl.h"

#include <algorithm>
#include <array>

namespace ht::ipc {
namespace {

constexpr std::array<std::string_view, 12> kGroups = {"app",  "deep_link", "event",   "image",
                                                      "menu", "path",      "process", "resources",
                                                      "tray", "updater",   "webview", "window"};

constexpr std::array<std::string_view, 6> kWindowPatterns = {
    "main", "dock-*", "symbolpair-*", "placement-ghost", "bot-instance-*", "graph-*"};

// The 116 allowed operations. Everything else of the shell (window decorations, minimum size,
// centring, web-view zoom, exiting the process, ...) is refused in every window.
constexpr std::array<std::string_view, 116> kAllowed = {
    // Application information (8).
    "app:bundle_type", "app:identifier", "app:name", "app:version", "app:shell_version",
    "app:supports_multiple_windows", "app:register_listener", "app:remove_listener",
    // Deep links (1).
    "deep_link:get_current",
    // Events (4).
    "event:emit", "event:emit_to", "event:listen", "event:unlisten",
    // Images (5).
    "image:from_bytes", "image:from_path", "image:new", "image:rgba", "image:size",
    // Menus (22).
    "menu:new", "menu:create_default", "menu:append", "menu:prepend", "menu:insert", "menu:get",
    "menu:items", "menu:popup", "menu:remove", "menu:remove_at", "menu:set_as_app_menu",
    "menu:set_as_window_menu", "menu:set_as_help_menu", "menu:set_as_windows_menu",
    "menu:is_checked", "menu:set_checked", "menu:is_enabled", "menu:set_enabled",
    "menu:set_accelerator", "menu:set_icon", "menu:text", "menu:set_text",
    // Paths (8).
    "path:basename", "path:dirname", "path:extname", "path:is_absolute", "path:join",
    "path:normalize", "path:resolve", "path:resolve_directory",
    // Process (1): restart only.
    "process:restart",
    // Resources (1).
    "resources:close",
    // Tray (12).
    "tray:new", "tray:get_by_id", "tray:remove_by_id", "tray:set_icon", "tray:set_icon_as_template",
    "tray:set_icon_as_template_image", "tray:set_menu", "tray:set_show_menu_on_left_click",
    "tray:set_temp_dir_path", "tray:set_title", "tray:set_tooltip", "tray:set_visible",
    // Updater (4).
    "updater:check", "updater:download", "updater:download_and_install", "updater:install",
    // Web views (5).
    "webview:create_webview_window", "webview:get_all_webviews", "webview:webview_position",
    "webview:webview_size", "webview:toggle_devtools",
    // Windows (45): queries, the drag-region toggle and seventeen actions.
    "window:title", "window:theme", "window:scale_factor", "window:inner_position",
    "window:outer_position", "window:inner_size", "window:outer_size", "window:current_monitor",
    "window:primary_monitor", "window:available_monitors", "window:monitor_from_point",
    "window:cursor_position", "window:get_all_windows", "window:activity_name",
    "window:scene_identifier", "window:is_always_on_top", "window:is_closable",
    "window:is_decorated", "window:is_enabled", "window:is_focused", "window:is_fullscreen",
    "window:is_maximizable", "window:is_maximized", "window:is_minimizable", "window:is_minimized",
    "window:is_resizable", "window:is_visible", "window:toggle_maximize_from_drag", "window:close",
    "window:create", "window:destroy", "window:hide", "window:show", "window:maximize",
    "window:unmaximize", "window:toggle_maximize", "window:minimize", "window:unminimize",
    "window:set_focus", "window:set_always_on_top", "window:set_ignore_cursor_events",
    "window:set_position", "window:set_size", "window:set_title", "window:start_dragging"};

static_assert(std::none_of(kAllowed.begin(), kAllowed.end(),
                           [](std::string_view op) { return op.empty(); }),
              "the allowed set names exactly 116 operations");

}  // namespace

bool is_shell_operation(std::string_view name) {
  const auto colon = name.find(':');
  if (colon == std::string_view::npos) return false;
  return std::find(kGroups.begin(), kGroups.end(), name.substr(0, colon)) != kGroups.end();
}

bool glob_matches(std::string_view pattern, std::string_view label) {
  // Iterative wildcard matching with one backtrack point: linear in practice, never recursive.
  std::size_t p = 0, l = 0, star = std::string_view::npos, resume = 0;
  while (l < label.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      l = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool window_may_call(std::string_view operation, std::string_view label) {
  if (std::find(kAllowed.begin(), kAllowed.end(), operation) == kAllowed.end()) return false;
  return std::any_of(kWindowPatterns.begin(), kWindowPatterns.end(),
                     [&](std::string_view pattern) { return glob_matches(pattern, label); });
}

bool call_allowed(std::string_view name, std::string_view label, bool own_origin) {
  if (!own_origin) return false;
  if (!is_shell_operation(name)) return true;
  return window_may_call(name, label);
}

std::string acl_refusal(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

}  // namespace ht::ipc
