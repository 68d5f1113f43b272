/*
 * Answers which program window lies under a screen point, starts and stops the cursor watch, and
 * opens the site window for a signed-in user. The cursor calls lend the cursor module a label
 * lookup, and the watch also gets a callback that emits its events through the app. The site
 * window is first described as plain data by radar_window, then handed to the app.
 */
#include "ipc/windows.h"

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <boost/url/parse.hpp>

#include "auth/sign_in.h"
#include "cursor/watch.h"
#include "cursor/x11_desktop.h"

namespace ht::ipc {
namespace {

// The returned function keeps a reference to app, so app must outlive it.
cursor::LabelOf labels_of(const AppHandle& app) {
  return [&app](std::uint64_t id) { return app.native_window_label(id); };
}

}  // namespace

std::optional<std::string> window_label_at(AppHandle& app, std::int32_t x, std::int32_t y) {
  auto desktop = cursor::open_x11_desktop();
  if (!desktop) return std::nullopt;
  return cursor::label_at(**desktop, labels_of(app), x, y);
}

Status start_global_cursor_watch(AppHandle& app, GlobalCursorState& state) {
  return cursor::start_watch(state, &cursor::open_x11_desktop, labels_of(app),
                             [&app](std::string_view name, const std::string& payload) {
                               (void)app.events().emit(name, payload);
                             });
}

void stop_global_cursor_watch(GlobalCursorState& state) { cursor::stop_watch(state); }

Result<SiteWindow> radar_window(const std::string& token, const std::string& site_origin) {
  // The parse only rejects a malformed origin; the window gets the original text.
  const auto parsed = boost::urls::parse_absolute_uri(site_origin);
  if (!parsed) return fail(parsed.error().message());
  SiteWindow w;
  w.label = "radar";
  w.url = site_origin;
  w.title = "Halvern Radar";
  w.width = 1400;
  w.height = 900;
  // A JSON string is a valid script string literal, whatever quotes or backslashes the token has.
  w.init_script = "window.localStorage.setItem('hr_token', " +
                  boost::json::serialize(boost::json::string(token)) + ");";
  return w;
}

Status open_radar_window(AppHandle& app) {
  const auto token = auth::sign_in().stored_token();
  if (!token) return fail("not signed in");
  auto window = radar_window(*token, auth::sign_in().site_origin());
  if (!window) return fail(window.error());
  return app.open_site_window(*window);
}

}  // namespace ht::ipc
