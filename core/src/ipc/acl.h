#pragma once

#include <string>
#include <string_view>

namespace ht::ipc {

// The web-view shell's own operations are named "<group>:<operation>" (for example
// "window:start_dragging", "event:emit", "webview:create_webview_window"); the application's
// commands never hold a colon. A name with one of the shell's groups is a shell operation.
bool is_shell_operation(std::string_view name);

// A glob over a whole window label: "*" matches any run of characters, the empty run included;
// every other character matches itself, case-sensitively.
bool glob_matches(std::string_view pattern, std::string_view label);

// Whether a page of the application's own origin in the window with this label may call the
// shell operation: the operation must be one of the allowed set and the label must match one of
// the window patterns ("main", "dock-*", "symbolpair-*", "placement-ghost", "bot-instance-*",
// "graph-*").
bool window_may_call(std::string_view operation, std::string_view label);

// Whether any call at all may pass: the application's commands pass from every window that shows
// the application's own pages, shell operations as window_may_call says; a page of any other
// origin may call nothing.
bool call_allowed(std::string_view name, std::string_view label, bool own_origin);

// "Command {name} not allowed by ACL".
std::string acl_refusal(std::string_view name);

}  // namespace ht::ipc
