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

// The event that hands a close request of the window system (Alt+F4, the window manager's or the
// taskbar's close) to a page that listens for it; the page's own close flow decides.
inline constexpr char kCloseRequestedEvent[] = "window:close-requested";
// A window's own moves and resizes, to its page: {x, y} and {width, height} of the outer frame in
// physical pixels.
inline constexpr char kMovedEvent[] = "window:moved";
inline constexpr char kResizedEvent[] = "window:resized";

// A page that stays on the application's origin: links elsewhere are refused here.
class ShellPage final : public QWebEnginePage {
 public:
  ShellPage(QWebEngineProfile* profile, QObject* parent);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
};

// One native window of the application: a frameless top-level widget filled by its web view, with
// the command bridge of its pages. It deletes itself when closed. A page that listens for
// kCloseRequestedEvent owns the window's close: a close request from the window system is passed
// to it instead of closing the window, and only the page's own close call closes it.
class ShellWindow final : public QWidget {
 public:
  ShellWindow(Shell& shell, const WindowConfig& config, QWebEngineProfile* profile);
  ~ShellWindow() override;

  const QString& label() const { return label_; }
  std::string label_text() const { return label_.toStdString(); }
  Bridge& bridge() { return *bridge_; }
  QWebEnginePage* page() const;

  // Closes the window without asking its page: the page has decided, or the program ends.
  void close_decided();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  Shell& shell_;
  QString label_;
  QWebEngineView* view_;
  QWebChannel* channel_;
  Bridge* bridge_;
  bool close_decided_ = false;
  // Tells the page about a move or a resize when it listens.
  void tell_page(const char* event, const std::string& payload);
};

}  // namespace ht::shell
