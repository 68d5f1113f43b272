#pragma once

#include <QWebEngineUrlSchemeHandler>
#include <string>

#include "app/asset_table.h"
#include "app/assets.h"

namespace ht::shell {

// The application's own origin: every window's pages come from here, out of the executable.
inline constexpr char kPageScheme[] = "htapp";
inline constexpr char kPageHost[] = "terminal";

// Must run before the application object exists.
void register_page_scheme();

// The URL of a page of the application's origin, e.g. "index.html" or "index.html?dock=1".
QUrl page_url(const std::string& page);

bool is_own_page(const QUrl& url);

// Answers the pages' requests from the embedded table, or from what was unpacked ahead, which it
// keeps for every window's load. Runs on the GUI thread.
class PageSchemeHandler final : public QWebEngineUrlSchemeHandler {
 public:
  PageSchemeHandler(const AssetTable& assets, std::string document_head, UnpackedAssets unpacked,
                    QObject* parent);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  const AssetTable& assets_;
  std::string document_head_;
  UnpackedAssets unpacked_;
};

}  // namespace ht::shell
