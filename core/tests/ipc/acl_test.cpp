/*
 * Tables of names and labels are run through the permission checks, with no application object and
 * no state kept between tests. A shell operation needs both a permitted name and a permitted
 * window label, while an application command needs only a page of the application's own. The glob
 * matcher is tested on its own at the end.
 */
#include "ipc/acl.h"

#include <gtest/gtest.h>

namespace ht::ipc::acl_test {
namespace {

TEST(WindowPermissions, LabelsMatchTheWindowPatternsInFull) {
  // Matching is case-sensitive and covers the whole label: "main2" and "placement-ghost-2" fail
  // although they begin with a permitted label. "dock-" passes and "dock" does not, so the dash is
  // required but the text after it may be empty.
  const std::pair<const char*, bool> labels[] = {
      {"main", true},
      {"dock-lq3z9x1", true},
      {"dock-", true},
      {"dock", false},
      {"Dock-1", false},
      {"Main", false},
      {"main2", false},
      {"symbolpair-1700000000000", true},
      {"placement-ghost", true},
      {"placement-ghost-2", false},
      {"bot-instance-42", true},
      {"graph-abc", true},
      {"graph", false},
      {"radar", false},
      {"", false},
  };
  for (const auto& [label, allowed] : labels) {
    EXPECT_EQ(window_may_call("window:start_dragging", label), allowed) << label;
  }
}

TEST(WindowPermissions, OnlyTheAllowedOperationsPass) {
  for (const char* op : {"window:start_dragging", "window:set_title", "event:emit", "event:listen",
                         "webview:create_webview_window", "process:restart", "updater:check",
                         "deep_link:get_current", "window:set_ignore_cursor_events"}) {
    EXPECT_TRUE(window_may_call(op, "main")) << op;
    EXPECT_TRUE(window_may_call(op, "graph-7")) << op;
  }
  // The last name ends in a space. It must still count as a shell operation, because a name taken
  // for an application command passes from an own page even when no such command exists.
  for (const char* op : {"window:set_decorations", "window:center", "window:set_min_size",
                         "webview:set_webview_zoom", "process:exit", "window:start_dragging "}) {
    EXPECT_TRUE(is_shell_operation(op)) << op;
    EXPECT_FALSE(window_may_call(op, "main")) << op;
  }
}

TEST(WindowPermissions, ApplicationCommandsPassFromOwnPagesOnly) {
  const struct {
    const char* name;
    const char* label;
    bool own;
    bool allowed;
  } cases[] = {
      {"place_order", "main", true, true},
      {"place_order", "radar", true, true},  // a label no pattern admits still dispatches
      {"place_order", "main", false, false},
      {"window:set_title", "radar", true, false},
      {"window:set_title", "main", false, false},
      {"event:emit", "dock-1", true, true},
      {"no_such_command", "radar", true, true},  // reaches the dispatcher, which says not found
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call_allowed(c.name, c.label, c.own), c.allowed) << c.name << " " << c.label;
  }
  EXPECT_EQ(acl_refusal("window:center"), "Command window:center not allowed by ACL");
}

TEST(Glob, StarsMatchAnyRunAndNothingElseIsSpecial) {
  EXPECT_TRUE(glob_matches("*", ""));
  EXPECT_TRUE(glob_matches("a*b*c", "abc"));
  // One star takes "-" and the other "-b-". With "cd" at the end the pattern fails, since no star
  // follows its c to take the d.
  EXPECT_TRUE(glob_matches("a*b*c", "a-b-b-c"));
  EXPECT_FALSE(glob_matches("a*b*c", "a-b-b-cd"));
  EXPECT_FALSE(glob_matches("a?c", "abc"));
  EXPECT_TRUE(glob_matches("a?c", "a?c"));
}

}  // namespace
}  // namespace ht::ipc::acl_test
