#pragma once

#include <QWebEnginePage>
#include <QWidget>

#include "app/app_config.h"

class QWebEngineProfile;
class QWebEngineView;
class QWebChannel;

namespace ht::shell {

class Bridge;
class Shell;

// A page that stays on the application's origin: links elsewhere are refused here.
class ShellPage final : public QWebEnginePage {
 public:
  ShellPage(QWebEngineProfile* profile, QObject* parent);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
};

// One native window of the application: a frameless top-level widget filled by its web view, with
// the command bridge of its pages. It deletes itself when closed.
class ShellWindow final : public QWidget {
 public:
  ShellWindow(Shell& shell, const WindowConfig& config, QWebEngineProfile* profile);
  ~ShellWindow() override;

  const QString& label() const { return label_; }
  std::string label_text() const { return label_.toStdString(); }
  Bridge& bridge() { return *bridge_; }
  QWebEnginePage* page() const;

 private:
  QString label_;
  QWebEngineView* view_;
  QWebChannel* channel_;
  Bridge* bridge_;
};

}  // namespace ht::shell
