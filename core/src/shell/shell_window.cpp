/*
 * Hosts one of the application's pages in a top-level widget and carries window events to it. The
 * constructor styles the window, joins page, channel and bridge, and starts the load last. Moves,
 * resizes and close requests then reach the page as bridge events, but only while it listens for
 * them; a close it listens for waits until close_decided() is called.
 */
#include "shell/shell_window.h"

#include <fmt/format.h>

#include <QCloseEvent>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineView>
#include <cmath>

#include "base/log.h"
#include "shell/bridge.h"
#include "shell/page_scheme.h"
#include "shell/shell.h"

namespace ht::shell {

ShellPage::ShellPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent) {}

// The frame flag is ignored, so a sub-frame is held to the same rule as the main page.
bool ShellPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
  if (is_own_page(url)) return true;
  log::warn("shell::navigation",
            "refused navigation to " + url.toString(QUrl::RemoveUserInfo).toStdString());
  return false;
}

ShellWindow::ShellWindow(Shell& shell, const WindowConfig& config, QWebEngineProfile* profile)
    : shell_(shell),
      label_(QString::fromStdString(config.label)),
      view_(new QWebEngineView(this)),
      channel_(nullptr),
      bridge_(new Bridge(shell, *this)) {
  setAttribute(Qt::WA_DeleteOnClose);
  Qt::WindowFlags flags = Qt::Window;
  if (!config.decorations) flags |= Qt::FramelessWindowHint;
  if (!config.shadow) flags |= Qt::NoDropShadowWindowHint;
  setWindowFlags(flags);
  setWindowTitle(QString::fromStdString(config.title));
  setMinimumSize(config.min_width, config.min_height);
  resize(config.width, config.height);

  // The window and the page both start in the theme's background, so nothing white shows while
  // the page loads.
  const QColor background(config.background.r, config.background.g, config.background.b,
                          config.background.a);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, background);
  setPalette(palette);
  // Alpha 255 gives an opaque window that fills itself with the palette colour; 254 or less makes
  // it translucent and turns that fill off.
  const bool translucent = config.background.a < 255;
  if (translucent) setAttribute(Qt::WA_TranslucentBackground);
  setAutoFillBackground(!translucent);

  auto* page = new ShellPage(profile, view_);
  page->setBackgroundColor(background);
  // One channel per window, carrying only this window's bridge.
  channel_ = new QWebChannel(page);
  // The bridge is created before the channel exists, so it changes parent here; channel, page and
  // view then hang below the window and are deleted with it.
  bridge_->setParent(channel_);
  channel_->registerObject(QStringLiteral("ht"), bridge_);
  page->setWebChannel(channel_);
  // Each load starts without listeners, so a new document is not asked about a close that only the
  // previous one listened for.
  QObject::connect(page, &QWebEnginePage::loadStarted, bridge_,
                   [bridge = bridge_] { bridge->forget_listeners(); });
  // A page whose renderer has gone listens no more: the window must still close.
  QObject::connect(page, &QWebEnginePage::renderProcessTerminated, bridge_,
                   [bridge = bridge_] { bridge->forget_listeners(); });
  view_->setPage(page);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  view_->setUrl(page_url(config.page));
}

ShellWindow::~ShellWindow() = default;

QWebEnginePage* ShellWindow::page() const { return view_->page(); }

void ShellWindow::close_decided() {
  // Set before close(), because closeEvent() would otherwise hand the request back to a listening
  // page and the window would stay open.
  close_decided_ = true;
  close();
}

void ShellWindow::closeEvent(QCloseEvent* event) {
  if (!close_decided_ && !shell_.quitting() && bridge_->listens_to(kCloseRequestedEvent)) {
    event->ignore();
    Q_EMIT bridge_->event(QString::fromLatin1(kCloseRequestedEvent), QStringLiteral("null"));
    return;
  }
  QWidget::closeEvent(event);
}

}  // namespace ht::shell

namespace ht::shell {

bool ShellWindow::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  // The cursor watch knows the program's windows by their X11 ids, which change whenever Qt
  // creates the native window anew (a changed window flag does).
  if (event->type() == QEvent::WinIdChange || event->type() == QEvent::Show) {
    // Runs after the base handler. internalWinId() only reads the current id, 0 when there is
    // none, whereas winId() would create a native window.
    shell_.note_native_window(label_text(), static_cast<std::uint64_t>(internalWinId()));
  }
  return handled;
}

void ShellWindow::tell_page(const char* event, const std::string& payload) {
  if (bridge_->listens_to(event)) {
    Q_EMIT bridge_->event(QString::fromLatin1(event), QString::fromStdString(payload));
  }
}

void ShellWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  const double scale = devicePixelRatioF();
  const QRect frame = frameGeometry();
  // Qt's logical pixels become physical ones: x = 101 at scale 1.5 is 151.5 and is sent as 152.
  // The doubled braces are fmt's escape for literal JSON braces.
  tell_page(kMovedEvent, fmt::format(R"({{"x":{},"y":{}}})", std::lround(frame.x() * scale),
                                     std::lround(frame.y() * scale)));
}

void ShellWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const double scale = devicePixelRatioF();
  const QRect frame = frameGeometry();
  tell_page(kResizedEvent,
            fmt::format(R"({{"width":{},"height":{}}})", std::lround(frame.width() * scale),
                        std::lround(frame.height() * scale)));
}

}  // namespace ht::shell
