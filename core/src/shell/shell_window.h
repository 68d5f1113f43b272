#pragma once

#include <QWebEnginePage>
#include <QWidget>

#include "app/app_config.h"

class QWebEngineProfile;
class QWebEngineView;

namespace ht::shell {

// A page that stays on the application's origin: links elsewhere are refused here.
class ShellPage final : public QWebEnginePage {
 public:
  ShellPage(QWebEngineProfile* profile, QObject* parent);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
};

// One native window of the application: a frameless top-level widget filled by its web view.
class ShellWindow final : public QWidget {
 public:
  ShellWindow(const WindowConfig& config, QWebEngineProfile* profile);

  const QString& label() const { return label_; }

 private:
  QString label_;
  QWebEngineView* view_;
};

}  // namespace ht::shell
