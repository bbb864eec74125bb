#pragma once

#include <QtPlugin>
#include <functional>

class QUrl;
class QWidget;

namespace kestrova {

// What the banner module (browser/) gives the window: a browser view made on request. The
// browser engine is linked into that module alone, so the window's own start never waits for
// the engine's libraries to be loaded and relocated.
class BannerBrowser {
  public:
    using DownloadComplete = std::function<void()>;

    BannerBrowser() = default;
    virtual ~BannerBrowser() = default;
    BannerBrowser(const BannerBrowser&) = delete;
    BannerBrowser& operator=(const BannerBrowser&) = delete;

    // A browser view owned by `strip`, with no scroll bars and nothing loaded yet;
    // `download_complete` runs each time a load into it ends, successful or not.
    [[nodiscard]] virtual QWidget* CreateView(QWidget* strip,
                                              DownloadComplete download_complete) = 0;

    // Loads `address` into a view this module made.
    virtual void Navigate(QWidget* view, const QUrl& address) = 0;

    // Makes the page in a view this module made sit flat in its strip: no scrolling, and no
    // border around the body when `border_choice` is 0 (any other choice gives the page back
    // its own border). Fails silently: a load without a body, or that is not HTML at all,
    // stays as it is and nothing is reported.
    virtual void FlattenBrowserPage(QWidget* view, int border_choice) = 0;
};

}  // namespace kestrova

#define KESTROVA_BANNER_BROWSER_IID "example.kestrova.BannerBrowser/1"
Q_DECLARE_INTERFACE(kestrova::BannerBrowser, KESTROVA_BANNER_BROWSER_IID)
