/*
 * Keeps the program's windows and carries out what their pages ask for. A page's call arrives
 * through its bridge, passes the access check, and goes to the updater, to the window and event
 * operations here, or to the command catalogue; the answer returns to the same window under the
 * call's id. Events take the other way: the event sink brings them to the GUI thread, and they go
 * to the windows whose pages listen for that name. Windows are tracked by label through weak
 * pointers, since a window can go while a reply, a timer or a queued step still refers to it.
 * Label lists sit behind mutexes.
 */
#include "shell/shell.h"

#include <fmt/format.h>

#include <QApplication>
#include <QColor>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWindow>
#include <boost/json.hpp>
#include <cmath>

#include "base/log.h"
#include "ipc/acl.h"
#include "ipc/deep_link.h"
#include "ipc/dispatcher.h"
#include "ipc/startup.h"
#include "shell/bridge.h"
#include "shell/page_scheme.h"
#include "shell/shell_window.h"
#include "shell/site_window.h"
#include "update/operations.h"
#include "wire/json_write.h"

namespace ht::shell {
namespace {

using boost::json::value;

// Gives null both for a missing key and for arguments that are not an object, such as the null
// left by a failed parse, so the typed readers below treat both as an absent argument.
const value* member(const value& args, std::string_view key) {
  return args.is_object() ? args.get_object().if_contains(key) : nullptr;
}

std::optional<std::string> string_arg(const value& args, std::string_view key) {
  const auto* v = member(args, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

std::optional<bool> bool_arg(const value& args, std::string_view key) {
  const auto* v = member(args, key);
  if (v == nullptr || !v->is_bool()) return std::nullopt;
  return v->get_bool();
}

// A page's "#RRGGBB" colour as an opaque background; anything else is no colour.
std::optional<Rgba> colour_arg(const value& args, std::string_view key) {
  const auto text = string_arg(args, key);
  // The length and the leading # are tested first because QColor also accepts names such as "red"
  // and forms with other digit counts. "#1a2b3c" gives 26, 43, 60 with alpha 255.
  if (!text || text->size() != 7 || text->front() != '#') return std::nullopt;
  const QColor colour(QString::fromStdString(*text));
  if (!colour.isValid()) return std::nullopt;
  return Rgba{static_cast<std::uint8_t>(colour.red()), static_cast<std::uint8_t>(colour.green()),
              static_cast<std::uint8_t>(colour.blue()), 255};
}

std::optional<double> number_arg(const value& args, std::string_view key) {
  const auto* v = member(args, key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  // JSON integers are converted too, so 3 and 3.0 read the same.
  return v->to_number<double>();
}

// Window labels hold letters, digits, "-", "/", ":" and "_".
bool valid_label(std::string_view label) {
  if (label.empty()) return false;
  for (char c : label) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string point_json(double x, double y) {
  // Doubled braces are literal braces to fmt. Values are rounded to the nearest whole number: 10.6
  // and 20.2 give {"x":11,"y":20}.
  return fmt::format(R"({{"x":{},"y":{}}})", std::lround(x), std::lround(y));
}

std::string size_json(double width, double height) {
  return fmt::format(R"({{"width":{},"height":{}}})", std::lround(width), std::lround(height));
}

// A monitor as the pages read it: physical pixels and the scale factor.
std::string monitor_json(const QScreen* screen) {
  if (screen == nullptr) return "null";
  const double scale = screen->devicePixelRatio();
  // Qt reports the geometry in device-independent pixels, hence the multiplications below: a width
  // of 1280 at scale 1.5 is written as 1920.
  const QRect g = screen->geometry();
  json::Writer w;
  w.begin_object();
  json::field(w, "name", screen->name().toStdString());
  w.key("position");
  w.begin_object();
  json::field(w, "x", std::lround(g.x() * scale));
  json::field(w, "y", std::lround(g.y() * scale));
  w.end_object();
  w.key("size");
  w.begin_object();
  json::field(w, "width", std::lround(g.width() * scale));
  json::field(w, "height", std::lround(g.height() * scale));
  w.end_object();
  json::field(w, "scaleFactor", scale);
  w.end_object();
  return w.take();
}

bool on_gui_thread(const QObject& object) { return QThread::currentThread() == object.thread(); }

// How long a page asked to close its window may take to store its state and destroy it.
constexpr int kCloseAnswerMs = 3000;

}  // namespace

Shell::Shell(const AppConfig& config, ManagedStates& states, QWebEngineProfile& profile,
             const ipc::Catalogue& catalogue)
    : config_(config),
      states_(states),
      profile_(profile),
      catalogue_(catalogue),
      data_dir_(resolve_app_data_dir(config.identifier)) {
  // Events come from any thread; windows are reached on the GUI thread, in emission order.
  events().set_window_sink([this](const std::string& name, const std::string& payload) {
    if (on_gui_thread(*this)) {
      deliver(name, payload);
    } else {
      // The name and payload are copied into the queued step, since the references may be gone by
      // the time it runs.
      QMetaObject::invokeMethod(
          this, [this, name, payload] { deliver(name, payload); }, Qt::QueuedConnection);
    }
  });
}

Shell::~Shell() {
  // The sink captures this object, so it is removed before anything else is torn down. The windows
  // go next, in the destructor's body, while the maps and mutexes their destroyed handlers use
  // still exist.
  events().set_window_sink(nullptr);
  std::vector<QPointer<ShellWindow>> open;
  // Deleting a window runs its destroyed handler, which erases from windows_. The pointers are
  // therefore moved to a list of their own first, so no map is changed while it is walked; the
  // site windows below get the same treatment.
  for (auto& [label, window] : windows_) open.push_back(window);
  windows_.clear();
  for (auto& window : open) delete window.data();
  std::vector<QPointer<SiteWindowView>> sites;
  for (auto& [label, view] : site_windows_) sites.push_back(view);
  site_windows_.clear();
  for (auto& view : sites) delete view.data();
}

std::vector<std::string> Shell::window_labels() const {
  // Returns a copy made under the lock, so the caller can walk it while windows open and close.
  std::lock_guard lock(labels_mutex_);
  return labels_;
}

std::optional<std::string> Shell::native_window_label(std::uint64_t id) const {
  std::lock_guard lock(native_mutex_);
  auto it = native_labels_.find(id);
  if (it == native_labels_.end()) return std::nullopt;
  return it->second;
}

void Shell::note_native_window(const std::string& label, std::uint64_t id) {
  std::lock_guard lock(native_mutex_);
  // A label keeps at most one native id: its earlier entry goes before the new one is stored. An
  // id of 0 stores nothing, which is how forget_native_window removes a label.
  std::erase_if(native_labels_, [&](const auto& entry) { return entry.second == label; });
  if (id != 0) native_labels_[id] = label;
}

void Shell::forget_native_window(const std::string& label) { note_native_window(label, 0); }

void Shell::request_close(ShellWindow& target) {
  // A page that does not listen for the close event could not react to it, so its window is closed
  // without the wait.
  if (!target.bridge().listens_to(kCloseRequestedEvent)) {
    target.close_decided();
    return;
  }
  Q_EMIT target.bridge().event(QString::fromLatin1(kCloseRequestedEvent), QStringLiteral("null"));
  QPointer<ShellWindow> window(&target);
  // The page has 3000 ms to finish by itself, after which the window is closed whatever the page
  // did. It can delay the close but not refuse it. With the window as the timer's context, the
  // step is dropped when the window is destroyed earlier.
  QTimer::singleShot(kCloseAnswerMs, &target, [window] {
    if (window) window->close_decided();
  });
}

Status Shell::open_site_window(const SiteWindow& site) {
  if (!on_gui_thread(*this)) {
    Status result = fail("the window shell is not running");
    // The caller blocks until the GUI thread has run the step, which is why capturing by reference
    // works. The GUI thread must not be waiting for the calling thread at that time, or both would
    // wait forever. If the step cannot be run, the failure set above is what the caller gets.
    QMetaObject::invokeMethod(
        this, [&] { result = open_site_window(site); }, Qt::BlockingQueuedConnection);
    return result;
  }
  // A label already open is brought to the front as it is; the address in the new request is not
  // loaded.
  if (auto it = site_windows_.find(site.label); it != site_windows_.end() && it->second) {
    SiteWindowView& open = *it->second;
    if (open.isMinimized()) open.showNormal();
    open.raise();
    open.activateWindow();
    return ok_status();
  }
  const QUrl url(QString::fromStdString(site.url), QUrl::StrictMode);
  // Strict parsing rejects a malformed address instead of repairing it, and the host test also
  // turns away relative addresses and ones like about:blank.
  if (!url.isValid() || url.host().isEmpty()) {
    return fail(fmt::format("not a site address: {}", site.url));
  }
  if (site_profile_ == nullptr) {
    // Off the record and apart from the pages' profile: nothing of the site reaches the disk or
    // the program's own local storage, and no bridge script is installed in it.
    site_profile_ = new QWebEngineProfile(this);
    // Site pages can save no files: every download this profile reports is cancelled. The profile
    // is made at the first site window and shared by later ones.
    QObject::connect(site_profile_, &QWebEngineProfile::downloadRequested, this,
                     [](QWebEngineDownloadRequest* download) { download->cancel(); });
  }
  auto* view = new SiteWindowView(site, url, site_profile_);
  site_windows_[site.label] = view;
  // The entries are removed by label because the view is already being destroyed when this runs
  // and can no longer be asked for its window id.
  QObject::connect(view, &QObject::destroyed, this, [this, label = site.label] {
    site_windows_.erase(label);
    forget_native_window(label);
  });
  view->show();
  note_native_window(site.label, view->winId());
  return ok_status();
}

ShellWindow* Shell::window(const std::string& label) const {
  // Null means either an unknown label or a window already destroyed, so callers need only one
  // test.
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.data();
}

Result<ShellWindow*> Shell::open_window(const WindowConfig& config) {
  if (!valid_label(config.label)) {
    return fail(fmt::format(
        "window label `{}` may hold only letters, digits, '-', '/', ':' and '_'", config.label));
  }
  // Labels are the key for routing and access checks, so a second window may not take one in use.
  // Once the first window is destroyed its label is free again.
  if (window(config.label) != nullptr) {
    return fail(fmt::format("a window with label `{}` already exists", config.label));
  }
  // Every web view shares one engine, started with the main window's switches; a window asking
  // for others would never open, so it is refused instead of being reported as created.
  const auto& main_args = config_.windows.front().browser_args;
  if (config.browser_args != main_args) {
    return fail(fmt::format(
        "window `{}` asks for browser arguments other than the main window's; every window "
        "shares the main window's: {}",
        config.label, main_args));
  }
  auto* window = new ShellWindow(*this, config, &profile_);
  windows_[config.label] = window;
  {
    // Only the list of labels is locked, not windows_, which belongs to the GUI thread. Both are
    // updated here and in the destroyed handler below, so they keep naming the same windows.
    std::lock_guard lock(labels_mutex_);
    labels_.push_back(config.label);
  }
  QObject::connect(window, &QObject::destroyed, this, [this, label = config.label] {
    windows_.erase(label);
    forget_native_window(label);
    std::lock_guard lock(labels_mutex_);
    std::erase(labels_, label);
  });
  // The window is returned without being shown, so the caller can still set its position and
  // flags.
  return window;
}

void Shell::deliver(const std::string& name, const std::string& payload) {
  // Converted once for all windows. Windows whose page has no listener for the name are skipped,
  // so the event never crosses to their process.
  const QString qname = QString::fromStdString(name);
  const QString qpayload = QString::fromStdString(payload);
  for (auto& [label, window] : windows_) {
    if (window && window->bridge().listens_to(name)) Q_EMIT window->bridge().event(qname, qpayload);
  }
}

void Shell::answer(QPointer<ShellWindow> window, double id, bool ok, const std::string& json) {
  // A window closed meanwhile has nobody left to answer.
  if (window) Q_EMIT window->bridge().answered(id, ok, QString::fromStdString(json));
}

// The order of the steps counts: the id is checked first since an answer needs one, then access,
// and only then is a handler chosen. Ids come as doubles because JavaScript numbers are doubles; 1
// and 2 pass, while 0, 2.5 and NaN are dropped.
void Shell::call(ShellWindow& from, double id, const std::string& command,
                 const std::string& args_text) {
  // Only calls shaped as the bootstrap sends them are served; anything else gets no answer.
  if (!std::isfinite(id) || id < 1 || std::floor(id) != id || command.empty()) {
    log::warn("shell::bridge",
              "dropped a call without a valid id from window " + from.label_text());
    return;
  }
  QPointer<ShellWindow> window(&from);
  const bool own_origin = is_own_page(from.page()->url());
  if (!ipc::call_allowed(command, from.label_text(), own_origin)) {
    // A refusal is answered rather than dropped, so the page's promise is rejected instead of
    // staying pending.
    answer(window, id, false, json::to_json(ipc::acl_refusal(command)));
    return;
  }
  // A command may reply from another thread, after this function has returned. The reply therefore
  // holds the weak pointer and not the reference to the window, and moves to the GUI thread before
  // it emits the answer.
  ipc::Reply reply([this, window, id](bool ok, std::string json) {
    if (on_gui_thread(*this)) {
      answer(window, id, ok, json);
    } else {
      QMetaObject::invokeMethod(
          this, [this, window, id, ok, json = std::move(json)] { answer(window, id, ok, json); },
          Qt::QueuedConnection);
    }
  });
  // When updates were not enabled, an update command is not taken here and goes on to the branches
  // below.
  if (updates_ && update::UpdateOperations::handles(command)) {
    updates_->call(command, args_text, reply);
    return;
  }
  if (ipc::is_shell_operation(command)) {
    auto result = shell_operation(from, command, args_text);
    // A result is JSON text already, while an error is plain text and has to be written as a JSON
    // string, or the page's JSON.parse would fail on it.
    answer(window, id, result.ok(),
           result.ok() ? *result : json::to_json(std::string_view(result.error())));
    return;
  }
  boost::system::error_code ec;
  value args = boost::json::parse(args_text, ec);
  // Arguments that do not parse reach the command as null; the call itself still goes ahead.
  if (ec) args = nullptr;
  if (!ipc::dispatch(catalogue_, ipc::Call{command, std::move(args), this, reply})) {
    // The call above received a copy of the reply, so this one can still answer when no command of
    // that name was found.
    reply.fail("Command " + command + " not found");
  }
}

Status Shell::enable_updates(update::ProcessRestart& restart, std::vector<std::string> start_args) {
  // If this fails, updates_ stays empty and the rest of the shell works without it. The runtime is
  // read below, so set_runtime must have been called before.
  auto program = update::running_program();
  if (!program) return fail(program.error());
  updates_ = std::make_unique<update::UpdateOperations>(
      config_, runtime(),
      [this](std::function<void()> step) {
        QMetaObject::invokeMethod(this, std::move(step), Qt::QueuedConnection);
      },
      *program, restart, std::move(start_args), [this] { quit(); });
  return ok_status();
}

void Shell::quit() {
  // Qt 6 asks open windows to close as part of quitting, so the flag is raised before the request.
  quitting_ = true;
  QApplication::quit();
}

void Shell::second_start(const SecondStart& start) {
  if (auto link = ipc::link_from_arguments(start.args, config_.deep_link_schemes)) {
    // Stored before the pages are told, so a page that reacts by asking deep_link:get_current
    // already gets the new link.
    current_link_ = *link;
    ipc::notify_new_url(*this, *link);
  }
  if (ShellWindow* main = window("main")) {
    if (main->isMinimized()) main->showNormal();
    // A main window that was hidden stays hidden; only a visible or just restored one is brought
    // to the front.
    if (main->isVisible()) {
      main->raise();
      main->activateWindow();
    }
  }
}

Result<std::string> Shell::shell_operation(ShellWindow& from, const std::string& op,
                                           const std::string& args_text) {
  boost::system::error_code ec;
  // A failed parse leaves null, so each reader finds its argument absent and the operation's
  // defaults or its own checks apply. Every successful return is JSON text, "null" where there is
  // nothing to tell.
  const value args = boost::json::parse(args_text, ec);

  // Events.
  if (op == "event:emit" || op == "event:emit_to") {
    const auto name = string_arg(args, "event").value_or("");
    const auto* payload = member(args, "payload");
    const std::string text = payload ? json::to_json(*payload) : "null";
    if (auto checked = check_event_name(name); !checked) return fail(checked.error());
    if (op == "event:emit") {
      // This goes through the event sink and so to every listening window, the sender included.
      // The other branch reaches one window directly, and an unknown or non-listening target still
      // counts as success.
      if (auto sent = events().emit(name, text); !sent) return fail(sent.error());
    } else {
      const auto target = string_arg(args, "target").value_or("");
      ShellWindow* to = window(target);
      if (to != nullptr && to->bridge().listens_to(name)) {
        Q_EMIT to->bridge().event(QString::fromStdString(name), QString::fromStdString(text));
      }
    }
    return std::string("null");
  }
  if (op == "event:listen" || op == "event:unlisten") {
    const auto name = string_arg(args, "event").value_or("");
    if (auto checked = check_event_name(name); !checked) return fail(checked.error());
    if (op == "event:unlisten") {
      from.bridge().remove_listener(name);
      return std::string("null");
    }
    from.bridge().add_listener(name);
    // The main page is ready for links once it listens for them: a link of the first start is
    // delivered now rather than lost.
    if (name == "deep-link" && from.label() == QLatin1String("main") && !first_links_.empty()) {
      const std::string payload = json::to_json(first_links_);
      // Cleared at the first listen, so a later listen, as after a reload, does not deliver the
      // same links again.
      first_links_.clear();
      // Queued so that the page gets the answer to its listen before the event.
      QMetaObject::invokeMethod(
          this, [this, payload] { (void)events().emit("deep-link", payload); },
          Qt::QueuedConnection);
    }
    return std::string("null");
  }
  if (op == "deep_link:get_current") return json::to_json(current_link_);

  // Creating a window of the application's own pages.
  if (op == "webview:create_webview_window") {
    WindowConfig config;
    config.label = string_arg(args, "label").value_or("");
    config.page = string_arg(args, "url").value_or("index.html");
    const QUrl target = QUrl(QString::fromStdString(config.page));
    // An address starting with two slashes counts as relative to QUrl but names a host, so it is
    // sent through the origin test, which it fails for lack of a scheme.
    if (!target.isRelative() || config.page.starts_with("//")) {
      if (!is_own_page(target)) return fail("a window may show only the program's own pages");
      config.page = target.path().mid(1).toStdString() +
                    (target.hasQuery() ? "?" + target.query().toStdString() : "");
    }
    config.title = string_arg(args, "title").value_or(config_.product_name);
    config.width = static_cast<int>(number_arg(args, "width").value_or(800));
    config.height = static_cast<int>(number_arg(args, "height").value_or(600));
    config.min_width = static_cast<int>(number_arg(args, "minWidth").value_or(0));
    config.min_height = static_cast<int>(number_arg(args, "minHeight").value_or(0));
    config.decorations = bool_arg(args, "decorations").value_or(true);
    config.shadow = bool_arg(args, "shadow").value_or(true);
    // The opening page's theme, so a light theme's window does not first show the dark default.
    config.background =
        colour_arg(args, "backgroundColor").value_or(config_.windows.front().background);
    // A transparent window (the placement ghost) shows only what its page paints; without a
    // compositor the system paints it opaque, which only costs the look.
    if (bool_arg(args, "transparent").value_or(false)) config.background = Rgba{0, 0, 0, 0};
    // Left out, this takes the main window's value, the only one open_window accepts.
    config.browser_args =
        string_arg(args, "additionalBrowserArgs").value_or(config_.windows.front().browser_args);
    auto opened = open_window(config);
    if (!opened) return fail(opened.error());
    ShellWindow* w = *opened;
    if (auto x = number_arg(args, "x"), y = number_arg(args, "y"); x && y) {
      // Position and size go to Qt undivided here, whereas window:set_position and window:set_size
      // take physical pixels. With only one coordinate given, the window is not moved.
      w->move(static_cast<int>(*x), static_cast<int>(*y));
    }
    if (bool_arg(args, "alwaysOnTop").value_or(false)) {
      w->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    }
    if (bool_arg(args, "skipTaskbar").value_or(false)) w->setWindowFlag(Qt::Tool, true);
    // Pins the minimum and maximum to one size; window:set_size later recognises such a window by
    // their being equal.
    if (!bool_arg(args, "resizable").value_or(true)) w->setFixedSize(w->size());
    if (!bool_arg(args, "focus").value_or(true)) w->setAttribute(Qt::WA_ShowWithoutActivating);
    // Shown last, because changing a window flag hides a window that is already visible. With
    // visible set to false the window exists but waits for window:show.
    if (bool_arg(args, "visible").value_or(true)) w->show();
    return std::string("null");
  }

  // Window operations act on the window named by `label`, else on the calling window.
  const auto label = string_arg(args, "label");
  ShellWindow* target = label ? window(*label) : &from;
  if (target == nullptr) return fail(fmt::format("window not found: {}", label.value_or("")));
  QWidget& w = *target;
  // Pages count in physical pixels and Qt in device-independent ones, so values are multiplied on
  // the way out and divided on the way in. At scale 1.5, a width of 800 is reported as 1200, and a
  // request for 1200 sets 800.
  const double scale = w.devicePixelRatioF();

  if (op == "window:get_all_windows") return json::to_json(window_labels());
  if (op == "window:title") return json::to_json(w.windowTitle().toStdString());
  if (op == "window:scale_factor") return json::to_json(scale);
  if (op == "window:is_maximized") return json::to_json(w.isMaximized());
  if (op == "window:is_minimized") return json::to_json(w.isMinimized());
  if (op == "window:is_visible") return json::to_json(w.isVisible());
  if (op == "window:is_focused") return json::to_json(w.isActiveWindow());
  if (op == "window:is_always_on_top") {
    return json::to_json(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  }
  if (op == "window:outer_position")
    return point_json(w.frameGeometry().x() * scale, w.frameGeometry().y() * scale);
  if (op == "window:inner_position") {
    // The top left corner of the content area on the screen, without the frame that the outer
    // position includes.
    const QPoint p = w.mapToGlobal(QPoint(0, 0));
    return point_json(p.x() * scale, p.y() * scale);
  }
  if (op == "window:outer_size")
    return size_json(w.frameGeometry().width() * scale, w.frameGeometry().height() * scale);
  if (op == "window:inner_size") return size_json(w.width() * scale, w.height() * scale);
  if (op == "window:current_monitor") return monitor_json(w.screen());
  if (op == "window:primary_monitor") return monitor_json(QGuiApplication::primaryScreen());
  if (op == "window:available_monitors") {
    std::string out = "[";
    for (const QScreen* screen : QGuiApplication::screens()) {
      // A length above 1 means an entry already follows the opening bracket, so a comma is due.
      if (out.size() > 1) out += ',';
      out += monitor_json(screen);
    }
    return out + "]";
  }

  if (op == "window:set_title") {
    w.setWindowTitle(QString::fromStdString(string_arg(args, "title").value_or("")));
  } else if (op == "window:show") {
    w.show();
  } else if (op == "window:hide") {
    w.hide();
  } else if (op == "window:destroy" || (op == "window:close" && target == &from)) {
    // A page that closes its own window has already decided, so it is not asked again through the
    // close event.
    target->close_decided();
  } else if (op == "window:close") {
    // The page of another window is asked first and gets its time to store state.
    request_close(*target);
  } else if (op == "window:minimize") {
    w.showMinimized();
  } else if (op == "window:unminimize") {
    if (w.isMinimized()) w.showNormal();
  } else if (op == "window:maximize") {
    w.showMaximized();
  } else if (op == "window:unmaximize") {
    if (w.isMaximized()) w.showNormal();
  } else if (op == "window:toggle_maximize" || op == "window:toggle_maximize_from_drag") {
    if (w.isMaximized()) {
      w.showNormal();
    } else {
      w.showMaximized();
    }
  } else if (op == "window:set_focus") {
    w.raise();
    w.activateWindow();
  } else if (op == "window:set_always_on_top" || op == "window:set_ignore_cursor_events") {
    const bool on =
        bool_arg(args, op == "window:set_always_on_top" ? "alwaysOnTop" : "ignore").value_or(false);
    // Read before the flag changes, so that a window which was hidden is not shown by the change.
    const bool visible = w.isVisible();
    w.setWindowFlag(
        op == "window:set_always_on_top" ? Qt::WindowStaysOnTopHint : Qt::WindowTransparentForInput,
        on);
    if (visible) w.show();  // changing a flag hides a shown window
  } else if (op == "window:set_position") {
    const auto x = number_arg(args, "x");
    const auto y = number_arg(args, "y");
    if (!x || !y) return fail("window:set_position needs x and y");
    // A move places the frame's corner, so this is the counterpart of window:outer_position.
    w.move(static_cast<int>(std::lround(*x / scale)), static_cast<int>(std::lround(*y / scale)));
  } else if (op == "window:set_size") {
    const auto width = number_arg(args, "width");
    const auto height = number_arg(args, "height");
    if (!width || !height) return fail("window:set_size needs width and height");
    const QSize size(static_cast<int>(std::lround(*width / scale)),
                     static_cast<int>(std::lround(*height / scale)));
    // A window the user may not resize (the placement ghost) is pinned to its size, which a plain
    // resize would not move: the program's own size is pinned in its place.
    if (w.minimumSize() == w.maximumSize()) {
      w.setFixedSize(size);
    } else {
      w.resize(size);
    }
  } else if (op == "window:start_dragging") {
    // There is no handle until the native window exists; until then the request does nothing and
    // still succeeds.
    if (QWindow* handle = w.windowHandle()) handle->startSystemMove();
  } else {
    // An unmatched operation fails, so the page's promise is rejected instead of resolving with
    // null as if something had been done.
    return fail(fmt::format("`{}` is not supported by this shell", op));
  }
  return std::string("null");
}

}  // namespace ht::shell
