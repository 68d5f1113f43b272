/*
 * Serves the application's pages to the web engine under a URL scheme of its own. The scheme is
 * registered first, page_url builds addresses in it, and the handler answers GET requests for such
 * addresses from the asset table, refusing others.
 */
#include "shell/page_scheme.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "app/assets.h"
#include "base/log.h"

namespace ht::shell {

void register_page_scheme() {
  QWebEngineUrlScheme scheme(kPageScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  // A secure, CORS-enabled scheme behaves like an https origin: module scripts, workers and
  // local storage work, and the pages' content-security policy applies.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl page_url(const std::string& page) {
  // All three parts are filled in one pass, so a percent sign and digit inside the page name are
  // not taken for a placeholder.
  return QUrl(
      QStringLiteral("%1://%2/%3")
          .arg(QLatin1String(kPageScheme), QLatin1String(kPageHost), QString::fromStdString(page)));
}

bool is_own_page(const QUrl& url) {
  return url.scheme() == QLatin1String(kPageScheme) && url.host() == QLatin1String(kPageHost);
}

PageSchemeHandler::PageSchemeHandler(const AssetTable& assets, std::string document_head,
                                     UnpackedAssets unpacked, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent),
      assets_(assets),
      document_head_(std::move(document_head)),
      unpacked_(std::move(unpacked)) {}

void PageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  if (!is_own_page(job->requestUrl()) || job->requestMethod() != "GET") {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  // Only the path is looked up, so index.html?dock=1 gets the same document as index.html.
  const auto response = answer_page_request(assets_, job->requestUrl().path().toStdString(),
                                            document_head_, unpacked_);
  if (!response) {
    log::error("shell::assets", response.error());
    job->fail(QWebEngineUrlRequestJob::RequestFailed);
    return;
  }
  // The engine reads the body after this function returns: the buffer copies the bytes and, as the
  // job's child, lives as long as the job.
  auto* body = new QBuffer(job);
  body->setData(response->body.data(), static_cast<qsizetype>(response->body.size()));
  job->reply(QByteArray::fromRawData(response->content_type.data(),
                                     static_cast<qsizetype>(response->content_type.size())),
             body);
}

}  // namespace ht::shell
