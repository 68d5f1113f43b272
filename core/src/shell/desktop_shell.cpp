#include "shell/desktop_shell.h"

#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "app/assets.h"
#include "app/runtime.h"
#include "app/single_instance.h"
#include "base/log.h"
#include "ipc/deep_link.h"
#include "ipc/dispatcher.h"
#include "ipc/startup.h"
#include "shell/bootstrap.h"
#include "shell/page_scheme.h"
#include "shell/qt_log.h"
#include "shell/shell.h"
#include "shell/shell_window.h"
#include "update/restart.h"

namespace ht::shell {
namespace {

// How long a second start waits for the running instance to take its arguments.
constexpr auto kHandOverTimeout = std::chrono::seconds(10);

// The engine reads its switches from the environment when it starts; every window shares them.
// Returns the variable's value before, which a restarted program must see again.
std::optional<std::string> set_engine_switches(const std::string& browser_args) {
  std::optional<std::string> before;
  std::string flags = browser_args;
  if (const char* existing = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS")) before = existing;
  if (before && !before->empty()) flags = *before + " " + flags;
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
  // The remote-debugging port hands every page and its command bridge to any local process, so it
  // stays closed unless a test asks for it explicitly.
  const char* allow = std::getenv("HT_ALLOW_REMOTE_DEBUGGING");
  if (allow == nullptr || std::string(allow) != "1") unsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
  return before;
}

std::string working_directory() {
  std::vector<char> buffer(4096);
  return getcwd(buffer.data(), buffer.size()) != nullptr ? std::string(buffer.data()) : "";
}

// The bridge goes into every page of the profile before the page's own scripts, in the page's
// main world (the only world the pages' module can see).
void install_bridge(QWebEngineProfile& profile) {
  QWebEngineScript script;
  script.setName(QStringLiteral("halvern-bridge"));
  script.setSourceCode(bootstrap_script());
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  profile.scripts()->insert(script);
}

// The engine drops every download the shell does not accept. The pages offer files they build
// themselves (the settings export, as a blob address); those land in the user's download folder
// (created when missing) under the name the engine made unique there. Anything else is refused,
// so no page can write an outside file to the disk.
void accept_downloads(QWebEngineProfile& profile) {
  QObject::connect(&profile, &QWebEngineProfile::downloadRequested,
                   [](QWebEngineDownloadRequest* download) {
                     const QString scheme = download->url().scheme();
                     if (scheme != QLatin1String("blob") && scheme != QLatin1String("data")) {
                       log::warn("shell::download", "refused a download that no page built");
                       download->cancel();
                       return;
                     }
                     QDir().mkpath(download->downloadDirectory());
                     download->accept();
                   });
}

}  // namespace

// The program until its last window closes or a page restarts it.
static Result<int> run_windows(int argc, char** argv, const AppConfig& config,
                               ManagedStates& states, update::ProcessRestart& restart,
                               std::optional<std::string>& engine_flags_before) {
  const std::vector<std::string> args(argv, argv + argc);

  // The single-instance guard comes first: a second start hands its arguments over and ends
  // before any engine, window or trading file is touched.
  const auto data_dir = resolve_app_data_dir(config.identifier).value_or(".");
  auto guard = SingleInstance::acquire(data_dir);
  if (guard.ok() && *guard == nullptr) {
    auto handed = hand_over(data_dir, SecondStart{args, working_directory()}, kHandOverTimeout);
    if (!handed) return fail(handed.error());
    return 0;
  }
  if (!guard.ok()) {
    log::warn("shell::single_instance", guard.error() + "; running without the guard");
  }

  // The first page load would wait on the GUI thread, the engine's own, for its document's
  // scripts to be unpacked; they are unpacked meanwhile the application and the engine start.
  auto document_assets =
      std::async(std::launch::async, [] { return unpack_document_assets(embedded_assets()); });

  engine_flags_before = set_engine_switches(config.windows.front().browser_args);
  register_page_scheme();

  QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromStdString(config.identifier));
  QApplication::setApplicationDisplayName(QString::fromStdString(config.product_name));
  QApplication::setApplicationVersion(QString::fromStdString(config.version));
  QApplication::setDesktopFileName(QStringLiteral("halvern-terminal"));
  route_qt_messages();

  Runtime runtime(default_runtime_threads());
  // One persistent profile for every window, so all pages share their local storage.
  QWebEngineProfile profile(QString::fromStdString(config.identifier));
  profile.setPersistentStoragePath(QString::fromStdString((data_dir / "webview").string()));
  profile.setCachePath(QString::fromStdString((data_dir / "webview-cache").string()));
  PageSchemeHandler pages(
      embedded_assets(),
      document_head(config.content_security_policy, page_origins(config.endpoints)),
      document_assets.get(), &profile);
  profile.installUrlSchemeHandler(kPageScheme, &pages);
  install_bridge(profile);
  accept_downloads(profile);

  {
    Shell shell(config, states, profile, ipc::application_commands());
    shell.set_runtime(&runtime);
    // Without its own file the program cannot update itself; it runs on, and the updater's
    // operations answer that this shell does not support them.
    if (auto updates = shell.enable_updates(restart, args); !updates) {
      log::warn("shell::updater", updates.error());
    }
    if (auto link = ipc::link_from_arguments(args, config.deep_link_schemes)) {
      shell.hold_first_link(*link);
    }
    // The trading state's set-up (its TLS client and files) needs no window: it runs beside the
    // windows' creation, which holds the GUI thread, the engine's own, before the first page load
    // can start. It ends before the event loop, so it still precedes the first command.
    auto setup = std::async(std::launch::async, [&shell] { return run_setup(shell); });
    for (const auto& window_config : config.windows) {
      auto window = shell.open_window(window_config);
      if (!window) return fail(window.error());
      if (window_config.maximized) {
        (*window)->showMaximized();
      } else {
        (*window)->show();
      }
    }
    if (auto done = setup.get(); !done) return fail(done.error());
    if (guard.ok()) {
      (*guard)->serve([&shell](SecondStart start) {
        QMetaObject::invokeMethod(
            &shell, [&shell, start = std::move(start)] { shell.second_start(start); },
            Qt::QueuedConnection);
      });
    }

    const int status = QApplication::exec();
    // In order: no more second starts, no more tasks, then the windows and the states they use.
    if (guard.ok()) guard->reset();
    runtime.shutdown();
    return status;
  }
}

Result<int> run_desktop(int argc, char** argv, const AppConfig& config, ManagedStates& states) {
  if (config.windows.empty()) return fail("the configuration lists no window");
  update::ProcessRestart restart;
  std::optional<std::string> engine_flags_before;
  auto status = run_windows(argc, argv, config, states, restart, engine_flags_before);
  if (!status || !restart.requested()) return status;
  // Every window, web view, task and the single-instance guard are gone by now.
  if (engine_flags_before) {
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", engine_flags_before->c_str(), 1);
  } else {
    unsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  }
  if (auto started = restart.carry_out({}); !started) {
    log::error("shell::process", "could not restart the program: " + started.error());
  }
  return status;
}

}  // namespace ht::shell
