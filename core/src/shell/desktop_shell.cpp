#include "shell/desktop_shell.h"

#include <QApplication>
#include <QWebEngineProfile>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/assets.h"
#include "app/startup.h"
#include "shell/page_scheme.h"
#include "shell/qt_log.h"
#include "shell/shell_window.h"

namespace ht::shell {
namespace {

class DesktopApp final : public AppHandle {
 public:
  DesktopApp(const AppConfig& config, ManagedStates& states)
      : data_dir_(resolve_app_data_dir(config.identifier)), states_(states) {}

  std::optional<std::filesystem::path> app_data_dir() const override { return data_dir_; }
  ManagedStates& states() override { return states_; }

 private:
  std::optional<std::filesystem::path> data_dir_;
  ManagedStates& states_;
};

// The engine reads its switches from the environment when it starts; every window shares them.
void set_engine_switches(const std::string& browser_args) {
  std::string flags = browser_args;
  if (const char* existing = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS"); existing && *existing) {
    flags = std::string(existing) + " " + flags;
  }
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
  // The remote-debugging port hands every page and its command bridge to any local process, so it
  // stays closed unless a test asks for it explicitly.
  const char* allow = std::getenv("HT_ALLOW_REMOTE_DEBUGGING");
  if (allow == nullptr || std::string(allow) != "1") unsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
}

}  // namespace

Result<int> run_desktop(int argc, char** argv, const AppConfig& config, ManagedStates& states) {
  if (config.windows.empty()) return fail("the configuration lists no window");
  set_engine_switches(config.windows.front().browser_args);
  register_page_scheme();

  QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromStdString(config.identifier));
  QApplication::setApplicationDisplayName(QString::fromStdString(config.product_name));
  QApplication::setApplicationVersion(QString::fromStdString(config.version));
  QApplication::setDesktopFileName(QStringLiteral("halvern-terminal"));
  route_qt_messages();

  DesktopApp handle(config, states);
  // One persistent profile for every window, so all pages share their local storage.
  QWebEngineProfile profile(QString::fromStdString(config.identifier));
  const auto data_dir = handle.app_data_dir().value_or(std::filesystem::path("."));
  profile.setPersistentStoragePath(QString::fromStdString((data_dir / "webview").string()));
  profile.setCachePath(QString::fromStdString((data_dir / "webview-cache").string()));
  PageSchemeHandler pages(embedded_assets(), document_policy(config.content_security_policy),
                          &profile);
  profile.installUrlSchemeHandler(kPageScheme, &pages);

  std::vector<std::unique_ptr<ShellWindow>> windows;
  for (const auto& window_config : config.windows) {
    auto window = std::make_unique<ShellWindow>(window_config, &profile);
    if (window_config.maximized) {
      window->showMaximized();
    } else {
      window->show();
    }
    windows.push_back(std::move(window));
  }

  run_setup(handle);
  const int status = QApplication::exec();
  windows.clear();
  return status;
}

}  // namespace ht::shell
