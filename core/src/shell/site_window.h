#pragma once

#include <QUrl>
#include <QWebEnginePage>
#include <QWidget>

#include "app/app_handle.h"

class QWebEngineProfile;
class QWebEngineView;

namespace ht::shell {

// scheme://host[:port] as a page's location.origin reads it: a port only when it is not the
// scheme's default.
QString web_origin(const QUrl& url);

// A page of an outside site held to that site: navigation only to its scheme, host and port;
// pop-ups, downloads (refused by the profile) and permission requests refused.
class SitePage final : public QWebEnginePage {
 public:
  SitePage(QWebEngineProfile* profile, const QUrl& site, QObject* parent);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;

 private:
  QUrl site_;
};

// A window of an outside site in a web profile of its own: no bridge script and no channel, so
// its pages can call nothing of the program. The window's script runs in the site's top frame
// before the site's own scripts. Deletes itself when closed.
class SiteWindowView final : public QWidget {
 public:
  SiteWindowView(const SiteWindow& config, const QUrl& site, QWebEngineProfile* profile);
  const QString& label() const { return label_; }

 private:
  QString label_;
  QWebEngineView* view_;
};

}  // namespace ht::shell
