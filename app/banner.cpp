#include "app/banner.h"

#include <QMessageBox>
#include <QMouseEvent>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

#include "app/build_config.h"

namespace kestrova {

QUrl HomePage() { return QUrl(QString::fromUtf8(build::kHomePage)); }

void FlattenBrowserPage(QWebEngineView* browser, int border_choice) {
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

bool IsRightPress(const QEvent& event) {
    if (event.type() != QEvent::MouseButtonPress && event.type() != QEvent::MouseButtonDblClick) {
        return false;
    }
    return static_cast<const QMouseEvent&>(event).button() == Qt::RightButton;
}

QString CreditText() {
    return QString::fromUtf8(build::kCredit) + QStringLiteral(" · 专利申请表格批量下载\n") +
           QString::fromUtf8(build::kMakerUrl);
}

std::unique_ptr<QMessageBox> MakeCreditBox(const QString& text) {
    auto box = std::make_unique<QMessageBox>(QMessageBox::Information, QStringLiteral("Kestrova"),
                                             text, QMessageBox::Ok);
    box->setTextFormat(Qt::PlainText);
    return box;
}

}  // namespace kestrova
