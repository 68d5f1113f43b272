/*
 * Shows an outside web site in a window of its own and keeps it on that site's origin. The view
 * builds a page that refuses other origins, new windows and feature permissions, adds the
 * configured script to it, and only then loads the site.
 */
#include "shell/site_window.h"

#include <QVBoxLayout>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include "base/log.h"

namespace ht::shell {

QString web_origin(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  const int port = url.port();
  const bool default_port =
      port == -1 || (scheme == "https" && port == 443) || (scheme == "http" && port == 80);
  return scheme + "://" + url.host().toLower() +
         (default_port ? QString() : ":" + QString::number(port));
}

SitePage::SitePage(QWebEngineProfile* profile, const QUrl& site, QObject* parent)
    : QWebEnginePage(profile, parent), site_(site) {
  QObject::connect(this, &QWebEnginePage::featurePermissionRequested, this,
                   [this](const QUrl& origin, Feature feature) {
                     setFeaturePermission(origin, feature, PermissionDeniedByUser);
                   });
}

bool SitePage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
  // Addresses without a host, such as about:blank or data: URLs, are refused too, in sub-frames as
  // well as in the main frame.
  if (!url.host().isEmpty() && web_origin(url) == web_origin(site_)) return true;
  log::warn("shell::site",
            "refused navigation to " + url.toString(QUrl::RemoveUserInfo).toStdString());
  return false;
}

// With no page returned, a link or script that asks for a new window or tab opens nothing.
QWebEnginePage* SitePage::createWindow(WebWindowType) { return nullptr; }

SiteWindowView::SiteWindowView(const SiteWindow& config, const QUrl& site,
                               QWebEngineProfile* profile)
    : label_(QString::fromStdString(config.label)), view_(new QWebEngineView(this)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QString::fromStdString(config.title));
  resize(config.width, config.height);
  auto* page = new SitePage(profile, site, view_);
  // The script is the page's own (not the profile's), and it acts only on the site's origin.
  QWebEngineScript script;
  script.setName(QStringLiteral("site-window"));
  // Both values go in through one arg() call, so a "%1" inside the script text is not replaced in
  // turn.
  script.setSourceCode(QStringLiteral("if (location.origin === '%1') { %2 }")
                           .arg(web_origin(site), QString::fromStdString(config.init_script)));
  // Runs before the document's own scripts and shares their global objects, so it must be inserted
  // before the load starts.
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  page->scripts().insert(script);
  view_->setPage(page);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  view_->setUrl(site);
}

}  // namespace ht::shell
