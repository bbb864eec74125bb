/*
 * Supplies the banner's platform-neutral pieces: locations taken from build settings, the
 * missing-module warning, the right-click test and the credit box.
 */
#include "app/banner.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QMessageBox>
#include <QMouseEvent>

#include "app/build_config.h"

namespace kestrova {

QUrl HomePage() { return QUrl(QString::fromUtf8(build::kHomePage)); }

QString BannerModulePath() {
    // A relative setting is resolved against the program's folder, then cleanPath folds the dots:
    // /opt/k/bin with ../lib/m gives /opt/k/lib/m.
    return QDir::cleanPath(QDir(QCoreApplication::applicationDirPath())
                               .filePath(QString::fromUtf8(build::kBannerModule)));
}

void WarnBannerMissing(const QString& why) {
    QString line = why;
    line.replace(u'\n', u' ');
    qWarning().noquote() << QStringLiteral("kestrova: no banner:") << line;
}

bool IsRightPress(const QEvent& event) {
    // Qt reports the second press of a double-click as its own event type, so testing for presses
    // alone would miss it. This check also makes the cast below valid.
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
