#pragma once

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_config.h"
#include "app/app_handle.h"
#include "app/single_instance.h"
#include "base/result.h"

class QWebEngineProfile;

namespace ht::ipc {
class Catalogue;
}

namespace ht::update {
class ProcessRestart;
class UpdateOperations;
}  // namespace ht::update

namespace ht::shell {

class ShellWindow;
class SiteWindowView;

// The desktop application: its windows by label, the calls of their pages (application commands
// to the dispatcher, the shell's own operations under the window permissions), events to the
// windows, second starts and deep links. Lives on the GUI thread; events and answers from other
// threads are posted to it.
class Shell final : public QObject, public AppHandle {
 public:
  Shell(const AppConfig& config, ManagedStates& states, QWebEngineProfile& profile,
        const ipc::Catalogue& catalogue);
  ~Shell() override;

  std::optional<std::filesystem::path> app_data_dir() const override { return data_dir_; }
  ManagedStates& states() override { return states_; }
  std::vector<std::string> window_labels() const override;
  std::optional<std::string> native_window_label(std::uint64_t id) const override;
  // The radar window: focused when open, else opened in a web profile of its own (GUI thread).
  Status open_site_window(const SiteWindow& site) override;

  // Records the native id a window has now (GUI thread); the cursor watch reads it from its own
  // thread, so the table has its own lock.
  void note_native_window(const std::string& label, std::uint64_t id);

  // Opens a window of the application's own pages; fails for a label in use or not allowed, for
  // a page of another origin, and for browser arguments other than the main window's.
  Result<ShellWindow*> open_window(const WindowConfig& config);

  // One call of a page: checked against the window permissions, then dispatched or run here.
  void call(ShellWindow& from, double id, const std::string& command, const std::string& args);

  // A link the program was started with: the current link at once, forwarded as `deep-link` once
  // the main page listens.
  void hold_first_link(std::string url) {
    current_link_ = url;
    first_links_.push_back(std::move(url));
  }

  // Serves the updater's operations over the running program's file and the process restart,
  // which ends the program so that `restart` starts it again with `start_args` at exit. Needs
  // the runtime set first.
  Status enable_updates(update::ProcessRestart& restart, std::vector<std::string> start_args);

  // The running instance's side of a second start (GUI thread).
  void second_start(const SecondStart& start);

  // Ends the event loop, closing every window without asking its page (a restart of the program
  // must not wait on a page's close confirmation).
  void quit();
  bool quitting() const { return quitting_; }

 private:
  void deliver(const std::string& name, const std::string& payload);
  void answer(QPointer<ShellWindow> window, double id, bool ok, const std::string& json);
  // The shell's operations as the pages call them through invoke(name, args). Window operations
  // act on the window `label` names, else on the caller; positions and sizes are physical pixels.
  //   event:emit {event, payload}              event:emit_to {target, event, payload}
  //   event:listen {event}  event:unlisten {event} (the bridge script sends these itself)
  //   deep_link:get_current -> string | null
  //   webview:create_webview_window {label, url (a page of ours, e.g. "index.html?dock=1"), title?,
  //     width?, height?, x?, y?, visible?, decorations?, shadow?, alwaysOnTop?, skipTaskbar?,
  //     resizable?, focus?, additionalBrowserArgs?, backgroundColor? ("#RRGGBB", the window's
  //     colour until its page paints)}
  //   window:set_title {title}  window:set_always_on_top {alwaysOnTop}
  //   window:set_ignore_cursor_events {ignore}  window:set_position {x, y}  window:set_size
  //   {width, height}; show, hide, close, destroy, minimize, unminimize, maximize, unmaximize,
  //   toggle_maximize, toggle_maximize_from_drag, set_focus, start_dragging -> null
  //   (destroy closes the window without asking its page. close of the caller's own window is
  //   the page's decision and closes it; close of another window that listens for
  //   kCloseRequestedEvent asks that page instead, which stores or forgets its state and calls
  //   destroy, and the window closes anyway when it has not after kCloseAnswerMs. A close
  //   request of the window system reaches a listening page as kCloseRequestedEvent too)
  //   title, scale_factor, is_maximized, is_minimized, is_visible, is_focused, is_always_on_top;
  //   outer_position, inner_position -> {x, y}; outer_size, inner_size -> {width, height};
  //   current_monitor, primary_monitor -> monitor | null; available_monitors -> [monitor];
  //   get_all_windows -> [label]   (monitor: {name, position, size, scaleFactor})
  // Other allowed operations answer that this shell does not support them.
  Result<std::string> shell_operation(ShellWindow& from, const std::string& op,
                                      const std::string& args_text);
  ShellWindow* window(const std::string& label) const;
  void forget_native_window(const std::string& label);
  // Asks a page that owns its close to close its window; closes it anyway when the page does not
  // within the answer time, so a hung page cannot keep its window open.
  void request_close(ShellWindow& window);

  const AppConfig& config_;
  ManagedStates& states_;
  QWebEngineProfile& profile_;
  const ipc::Catalogue& catalogue_;
  std::optional<std::filesystem::path> data_dir_;
  std::map<std::string, QPointer<ShellWindow>> windows_;
  mutable std::mutex labels_mutex_;  // window_labels() may be asked from any thread
  std::vector<std::string> labels_;
  std::optional<std::string> current_link_;
  std::vector<std::string> first_links_;
  std::unique_ptr<update::UpdateOperations> updates_;
  mutable std::mutex native_mutex_;
  std::map<std::uint64_t, std::string> native_labels_;
  std::map<std::string, QPointer<SiteWindowView>> site_windows_;
  QWebEngineProfile* site_profile_ = nullptr;  // created with the first site window
  bool quitting_ = false;
};

}  // namespace ht::shell
