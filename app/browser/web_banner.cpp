#include "app/browser/web_banner.h"

#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <utility>

namespace kestrova {

namespace {

// The view draws through Qt Quick, by default through OpenGL; a window that does not compose
// its parts there from the start would be destroyed and made anew when the view arrives
// (the window would vanish and come back), and composing through OpenGL from the start costs
// the window's own start more than anything else it does. In software, the view's pictures
// are simply drawn into the window. Qt reads the choice when the first view is made; a
// user's own choice stands.
void DrawInSoftware() {
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND")) return;
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

}  // namespace

QWidget* WebBanner::CreateView(QWidget* strip, DownloadComplete download_complete) {
    DrawInSoftware();
    auto* view = new QWebEngineView(strip);
    // Chromium ignores the body's scroll attribute that FlattenBrowserPage sets, so the view
    // itself never shows scroll bars.
    view->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    if (download_complete) {
        connect(view, &QWebEngineView::loadFinished, view,
                [complete = std::move(download_complete)] { complete(); });
    }
    return view;
}

void WebBanner::Navigate(QWidget* view, const QUrl& address) {
    if (auto* browser = qobject_cast<QWebEngineView*>(view)) browser->load(address);
}

void WebBanner::FlattenBrowserPage(QWidget* view, int border_choice) {
    auto* browser = qobject_cast<QWebEngineView*>(view);
    if (browser == nullptr || browser->page() == nullptr) return;
    // Whatever loaded may have no body (XML, SVG) or throw from its own accessors; the
    // script checks for the body and swallows the rest. It runs in a world of its own, so
    // the page's scripts cannot change what the DOM calls do.
    const QString script = QStringLiteral(
                               "(function () {"
                               "  try {"
                               "    var body = document.body;"
                               "    if (body) {"
                               "      body.setAttribute('scroll', 'no');"
                               "      body.style.borderStyle = '%1';"
                               "    }"
                               "  } catch (e) {}"
                               "})();")
                               .arg(border_choice == 0 ? QStringLiteral("none") : QString());
    browser->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld);
}

}  // namespace kestrova
