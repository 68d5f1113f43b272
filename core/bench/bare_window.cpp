// ht_bare_window: the start-up benchmark's reference (startup.mjs). A bare Qt WebEngine window,
// maximised as the terminal's main window opens, showing a static page. The page marks its first
// frame after loading on its timeline as the terminal's ladder marks its first live frame, so
// both starts are read the same way through the remote-debugging port.
#include <QApplication>
#include <QWebEngineView>

namespace {

constexpr char kPage[] = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Reference</title>
<style>body { margin: 0; background: #101418; color: #d0d4d8; font: 14px sans-serif; }</style>
</head><body><p>A static page.</p>
<script>
addEventListener("load", () => requestAnimationFrame(() => performance.mark("ht:first-frame")));
</script></body></html>)HTML";

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWebEngineView view;
  view.setHtml(QString::fromUtf8(kPage));
  view.showMaximized();
  return QApplication::exec();
}
