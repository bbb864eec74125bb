#include "app/banner.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QLatin1String>
#include <QOpenGLContext>
#include <QPluginLoader>

#include "app/banner_browser.h"

QT_BEGIN_NAMESPACE
// Exported by Qt GUI for Qt WebEngine, which declares it the same way.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
QT_END_NAMESPACE

namespace kestrova {
namespace {

// The browser engine shares OpenGL resources through the application's share context, which
// Qt makes at start-up only when asked to; making it (and loading the OpenGL driver) costs
// the window's start more than anything else, so it is made here, just before the engine
// loads. Owned by the application object.
void ShareOpenGlContexts() {
    if (QOpenGLContext::globalShareContext() != nullptr) return;
    auto* context = new QOpenGLContext(QCoreApplication::instance());
    context->create();
    qt_gl_set_global_share_context(context);
}

}  // namespace

BannerBrowser* LoadBannerBrowser(const QString& path) {
    // Never unloaded: the browser engine does not survive being taken out of a process.
    QPluginLoader loader(path);
    // Read from the file without loading it: nothing else is loaded, nor the OpenGL driver.
    const QJsonObject about = loader.metaData();
    if (about.isEmpty()) {
        WarnBannerMissing(QStringLiteral("cannot load %1: %2").arg(path, loader.errorString()));
        return nullptr;
    }
    if (about.value(QStringLiteral("IID")).toString() !=
        QLatin1String(KESTROVA_BANNER_BROWSER_IID)) {
        WarnBannerMissing(QStringLiteral("%1 is not the banner module").arg(path));
        return nullptr;
    }
    ShareOpenGlContexts();
    QObject* const root = loader.instance();
    if (root == nullptr) {
        WarnBannerMissing(QStringLiteral("cannot load %1: %2").arg(path, loader.errorString()));
        return nullptr;
    }
    auto* const browser = qobject_cast<BannerBrowser*>(root);
    if (browser == nullptr) {
        WarnBannerMissing(QStringLiteral("%1 is not the banner module").arg(path));
    }
    return browser;
}

}  // namespace kestrova
