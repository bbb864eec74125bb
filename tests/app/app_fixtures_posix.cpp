// The window tests' set-up on Linux, where the banner's browser is Qt WebEngine's.
#include <stdlib.h>

#include <QWebEngineView>

#include "app/frmmain.h"
#include "tests/app/app_fixtures.h"

namespace kestrova::testing {

void PrepareWindowTests(const std::filesystem::path& scratch) {
    // Listing the tests at build time needs no display either.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The button reads setproxy.ini from the user's config folder: point it at an empty one,
    // so that no user's proxy ever carries test traffic. Child processes inherit it. The
    // same private folder serves as Qt's runtime folder when there is none.
    const std::filesystem::path config = scratch / "config";
    std::filesystem::create_directory(config);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        ::setenv("XDG_RUNTIME_DIR", scratch.c_str(), 1);
    PrepareBrowserForTests();
}

void PrepareBrowserForTests() {
    // Chromium refuses to start as root with its sandbox on, and CI runs as root.
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    // No GPU; no background traffic; and whatever a page asks of any host but loopback (which
    // never goes through a proxy) goes to a closed local port instead of the network.
    QByteArray flags =
        "--disable-gpu --disable-background-networking --disable-component-update "
        "--disable-sync --no-first-run --proxy-server=http://127.0.0.1:9";
    const QByteArray given = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!given.isEmpty()) flags += ' ' + given;
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

HomePageLoad::HomePageLoad(Tfrmmain& window)
    : created_(
          QObject::connect(&window, &Tfrmmain::BrowserCreated, [loaded = loaded_](QWidget* view) {
              auto* browser = qobject_cast<QWebEngineView*>(view);
              if (browser == nullptr) return;
              // Ends with the browser.
              QObject::connect(browser, &QWebEngineView::loadFinished,
                               [loaded](bool ok) { *loaded = ok; });
          })) {}

HomePageLoad::~HomePageLoad() { QObject::disconnect(created_); }

bool HomePageLoad::Wait() const {
    return WaitUntil([&] { return *loaded_; });
}

}  // namespace kestrova::testing
