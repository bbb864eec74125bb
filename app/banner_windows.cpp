// The banner on Windows: the system's own web browser control, made by kestrova-banner.dll. The
// module has a C face (browser_windows/banner_control.h) because it carries no Qt: the window's
// Qt is linked into the program alone.
#include <windows.h>

#include <QCoreApplication>
#include <QCursor>
#include <QLibrary>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QUrl>
#include <QWidget>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "app/banner.h"
#include "app/banner_browser.h"
#include "app/browser_windows/banner_control.h"

namespace kestrova {
namespace {

// The module's functions, looked up once.
struct BannerControlApi {
    decltype(&kestrova_banner_create) create = nullptr;
    decltype(&kestrova_banner_resize) resize = nullptr;
    decltype(&kestrova_banner_navigate) navigate = nullptr;
    decltype(&kestrova_banner_flatten) flatten = nullptr;
    decltype(&kestrova_banner_destroy) destroy = nullptr;
    decltype(&kestrova_banner_home_page) home_page = nullptr;

    // False when any is missing.
    bool Resolve(QLibrary& module) {
        const auto find = [&module](auto& function, const char* name) {
            function =
                reinterpret_cast<std::remove_reference_t<decltype(function)>>(module.resolve(name));
            return function != nullptr;
        };
        return find(create, "kestrova_banner_create") && find(resize, "kestrova_banner_resize") &&
               find(navigate, "kestrova_banner_navigate") &&
               find(flatten, "kestrova_banner_flatten") &&
               find(destroy, "kestrova_banner_destroy") &&
               find(home_page, "kestrova_banner_home_page");
    }
};

// The browser view: a widget filling the strip, whose native child window holds the control.
// The control's events come back on the UI thread, from its message loop.
class BrowserControlView final : public QWidget {
  public:
    BrowserControlView(QWidget* strip, const BannerControlApi& api,
                       BannerBrowser::DownloadComplete download_complete)
        : QWidget(strip),
          api_(api),
          download_complete_(std::move(download_complete)),
          surface_(new QWidget(this)) {
        surface_->setAttribute(Qt::WA_NativeWindow);
        surface_->setObjectName(QStringLiteral("BrowserSurface"));
        control_ = api_.create(reinterpret_cast<HWND>(surface_->winId()), &OnDownloadComplete,
                               &OnRightPress, this);
    }
    ~BrowserControlView() override {
        if (control_ != nullptr) api_.destroy(control_);
    }
    BrowserControlView(const BrowserControlView&) = delete;
    BrowserControlView& operator=(const BrowserControlView&) = delete;

    [[nodiscard]] KestrovaBanner* control() const { return control_; }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        surface_->resize(event->size());
        if (control_ == nullptr) return;
        // The control sizes itself in the native window's pixels.
        const qreal scale = surface_->devicePixelRatioF();
        api_.resize(control_, qRound(event->size().width() * scale),
                    qRound(event->size().height() * scale));
    }

  private:
    static void OnDownloadComplete(void* context) {
        auto* view = static_cast<BrowserControlView*>(context);
        if (view->download_complete_) view->download_complete_();
    }

    // The control shows no menu of its own: the right click reaches the window as Qt's own
    // right press on the page, which the window answers with the maker's credit.
    static void OnRightPress(void* context) {
        auto* view = static_cast<BrowserControlView*>(context);
        const QPointF at = view->surface_->mapFromGlobal(QCursor::pos());
        QMouseEvent press(QEvent::MouseButtonPress, at, view->surface_->mapToGlobal(at),
                          Qt::RightButton, Qt::RightButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->surface_, &press);
    }

    const BannerControlApi& api_;
    BannerBrowser::DownloadComplete download_complete_;
    QWidget* const surface_;  // owned by this view
    KestrovaBanner* control_ = nullptr;
};

// Owned by the application object, so it lives as long as the views it makes.
class SystemBrowserBanner final : public QObject, public BannerBrowser {
  public:
    SystemBrowserBanner(std::unique_ptr<QLibrary> module, const BannerControlApi& api)
        : QObject(QCoreApplication::instance()), module_(std::move(module)), api_(api) {}

    QWidget* CreateView(QWidget* strip, DownloadComplete download_complete) override {
        auto view = std::make_unique<BrowserControlView>(strip, api_, std::move(download_complete));
        if (view->control() == nullptr) return nullptr;
        return view.release();
    }

    void Navigate(QWidget* view, const QUrl& address) override {
        const std::wstring target = Reachable(address).toStdWString();
        api_.navigate(Control(view), target.c_str());
    }

    void FlattenBrowserPage(QWidget* view, int border_choice) override {
        api_.flatten(Control(view), border_choice);
    }

  private:
    [[nodiscard]] static KestrovaBanner* Control(QWidget* view) {
        return static_cast<BrowserControlView*>(view)->control();
    }

    // The program's own pages (qrc:) are out of the control's reach; the module carries the
    // built-in banner page itself.
    [[nodiscard]] QString Reachable(const QUrl& address) const {
        if (address.scheme() != u"qrc") return address.toString(QUrl::FullyEncoded);
        std::wstring page(MAX_PATH + 64, L'\0');
        const int length = api_.home_page(page.data(), static_cast<int>(page.size()));
        page.resize(static_cast<std::size_t>(length));
        return QString::fromStdWString(page);
    }

    std::unique_ptr<QLibrary> module_;  // loaded for the rest of the process
    BannerControlApi api_;
};

}  // namespace

BannerBrowser* LoadBannerBrowser(const QString& path) {
    auto module = std::make_unique<QLibrary>(path);
    if (!module->load()) {
        WarnBannerMissing(QStringLiteral("cannot load %1: %2").arg(path, module->errorString()));
        return nullptr;
    }
    BannerControlApi api;
    if (!api.Resolve(*module)) {
        WarnBannerMissing(QStringLiteral("%1 is not the banner module").arg(path));
        return nullptr;
    }
    return new SystemBrowserBanner(std::move(module), api);
}

}  // namespace kestrova
