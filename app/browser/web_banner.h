#pragma once

#include <QObject>

#include "app/banner_browser.h"

namespace kestrova {

// The banner module's one object: makes Qt WebEngine views for the banner strip.
class WebBanner : public QObject, public BannerBrowser {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID KESTROVA_BANNER_BROWSER_IID)
    Q_INTERFACES(kestrova::BannerBrowser)

  public:
    [[nodiscard]] QWidget* CreateView(QWidget* strip, DownloadComplete download_complete) override;
    void Navigate(QWidget* view, const QUrl& address) override;
    void FlattenBrowserPage(QWidget* view, int border_choice) override;
};

}  // namespace kestrova
