#include "app/frmmain.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>
#include <QWindow>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/default_folder.h"
#include "settings/platform.h"
#include "tests/app/app_fixtures.h"
#include "tests/support/fixtures.h"
#include "tests/support/platform.h"
#include "tests/support/unwritable_folder.h"
#include "text/utf8_path.h"

namespace kestrova {
namespace {

using namespace Qt::StringLiterals;
using namespace std::string_view_literals;

std::string Show(const QRect& r) {
    return QStringLiteral("(%1,%2 %3x%4)")
        .arg(r.x())
        .arg(r.y())
        .arg(r.width())
        .arg(r.height())
        .toStdString();
}

struct Placement {
    const char* name;
    QRect expected;  // within the parent
};

// Where every control is for a given outer width and client size. The docked parts share
// the client area; the fields in the panel stay put except for their right-hand ends.
std::vector<Placement> Layout(int outer_width, QSize client) {
    const int w = client.width();
    const int h = client.height();
    return {
        {"BannerStrip", {0, 0, w, 25}},
        {"WebBrowser1", {0, 0, w, 25}},
        {"Panel1", {0, 25, w, 64}},
        {"Bevel1", {0, 0, w, 2}},
        {"Label2", {8, 16, 48, 13}},
        {"edurl", {64, 8, outer_width - 130, 21}},
        {"Label1", {8, 40, 48, 13}},
        {"eddir", {64, 32, outer_width - 130, 21}},
        {"Button1", {outer_width - 60, 32, 51, 22}},
        {"Memo1", {0, 89, w, h - 89 - 19}},
        {"StatusBar1", {0, h - 19, w, 19}},
    };
}

void ExpectLayout(const Tfrmmain& window, const std::set<std::string>& absent = {}) {
    const int outer_width = window.frameGeometry().width();
    for (const auto& [name, expected] : Layout(outer_width, window.size())) {
        if (absent.contains(name)) continue;
        // Under Wine the system's browser control may have no engine: the strip stays empty.
        if (testing::kWindows && window.WebBrowser1() == nullptr && name == "WebBrowser1"sv) {
            continue;
        }
        const auto* control = window.findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(control, nullptr) << name;
        EXPECT_EQ(control->geometry(), expected)
            << name << " is at " << Show(control->geometry()) << ", expected " << Show(expected)
            << " (outer width " << outer_width << ")";
    }
}

// The banner's browser is made once the window has been drawn, and laid out in its strip by
// the events its arrival posts. Under Wine the system's browser control may not be made at
// all (it has no engine there): the window goes on without it, as without the module.
bool WaitForBrowser(const Tfrmmain& window) {
    if (!testing::WaitUntil([&] { return window.BannerSettled(); })) return false;
    QCoreApplication::sendPostedEvents();
    return testing::kWindows || window.WebBrowser1() != nullptr;
}

TEST(Window, OpensCentredAt399By273WithEveryControlInPlace) {
    Tfrmmain window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(WaitForBrowser(window));
    EXPECT_EQ(window.size(), QSize(399, 273));
    ExpectLayout(window);

    // Centred on the screen it opened on.
    const QRect screen = window.screen()->availableGeometry();
    EXPECT_LE(std::abs(window.frameGeometry().center().x() - screen.center().x()), 8);
    EXPECT_LE(std::abs(window.frameGeometry().center().y() - screen.center().y()), 16);
}

TEST(Window, FieldsFollowTheOuterWidth) {
    const QSize sizes[] = {{640, 480}, {450, 300}, {1000, 273}};
    Tfrmmain window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(WaitForBrowser(window));
    for (const QSize size : sizes) {
        SCOPED_TRACE(Show(QRect(QPoint(), size)));
        window.resize(size);
        ASSERT_TRUE(testing::WaitUntil([&] { return window.size() == size; }));
        ExpectLayout(window);
    }

    window.showMaximized();
    ASSERT_TRUE(testing::WaitUntil([&] { return window.isMaximized(); }));
    ASSERT_TRUE(testing::WaitUntil([&] { return window.width() > 399; }));
    SCOPED_TRACE("maximised");
    ExpectLayout(window);

    // Back to normal, and no smaller than the initial size.
    window.showNormal();
    window.resize(200, 100);
    ASSERT_TRUE(testing::WaitUntil([&] { return window.size() == QSize(399, 273); }));
    ExpectLayout(window);
}

TEST(Window, ShowsItsTitleLabelsAddressAndStatusTexts) {
    Tfrmmain window;
    EXPECT_EQ(window.windowTitle(), u"frmmain"_s);
    window.show();
    EXPECT_EQ(window.windowTitle(), u"Kestrova"_s);

    EXPECT_EQ(window.Label1->text(), u"保存目录"_s);
    EXPECT_EQ(window.Label2->text(), u"表格网址"_s);
    EXPECT_EQ(window.Button1->text(), u"开始"_s);
    EXPECT_EQ(window.edurl->text(), u"http://www.sipo.gov.cn/sipo2008/bgxz/"_s);
    EXPECT_EQ(
        window.Memo1->toPlainText(),
        u"本软件用于从SIPO网站批量下载专利申请表格到本地。\n有问题或者建议请加QQ群：12345678"_s);

    const auto* credit = window.StatusBar1->findChild<QLabel*>(u"StatusPanel0"_s);
    const auto* hint = window.StatusBar1->findChild<QLabel*>(u"StatusPanel1"_s);
    ASSERT_NE(credit, nullptr);
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(credit->text(), u"Kestrova"_s);
    EXPECT_EQ(hint->text(), u"网络代理设置请查看setproxy.ini文件"_s);
    // The hint takes what the credit leaves.
    EXPECT_LT(credit->geometry().right(), hint->geometry().left());
    EXPECT_GE(hint->geometry().right(), window.StatusBar1->width() - 8);
}

TEST(Window, TabOrderIsLogThenFolderAddressButton) {
    Tfrmmain window;
    window.show();
    ASSERT_TRUE(WaitForBrowser(window));
    std::vector<QString> order;
    QWidget* widget = window.Memo1;
    do {
        if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisibleTo(&window)) {
            order.push_back(widget->objectName());
        }
        widget = widget->nextInFocusChain();
    } while (widget != window.Memo1);
    EXPECT_EQ(order, (std::vector<QString>{u"Memo1"_s, u"eddir"_s, u"edurl"_s, u"Button1"_s}));
}

// The program's own warnings (they start with "kestrova:") that Qt's message handler sees while
// one of these lives; the rest pass on (under Wine, Qt warns of calls Wine lacks).
class Warnings {
  public:
    Warnings() : previous_(qInstallMessageHandler(&Handle)) { current_ = this; }
    ~Warnings() {
        qInstallMessageHandler(previous_);
        current_ = nullptr;
    }
    Warnings(const Warnings&) = delete;
    Warnings& operator=(const Warnings&) = delete;

    [[nodiscard]] const QStringList& lines() const { return lines_; }

  private:
    // Only the UI thread logs while a window test runs.
    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (current_ != nullptr && type >= QtWarningMsg && text.startsWith(u"kestrova:")) {
            current_->lines_.push_back(text);
        } else if (current_ != nullptr && current_->previous_ != nullptr) {
            current_->previous_(type, context, text);
        }
    }

    static inline Warnings* current_ = nullptr;
    QtMessageHandler previous_;
    QStringList lines_;
};

TEST(Window, WithoutTheBannerModuleTheStripStaysEmpty) {
    const testing::TempFolder folder;
    const QString scratch = QString::fromStdString(PathUtf8(folder.path()));
    const QString suffix = testing::kWindows ? u".dll"_s : u".so"_s;
    QFile text(scratch + u"/not-a-library"_s + suffix);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("this is no shared library\n");
    text.close();
    const struct {
        const char* name;
        QString module;
    } modules[] = {
        {"missing", scratch + u"/kestrova-banner"_s + suffix},
        {"not a library", text.fileName()},
        {"a library of another kind",
         testing::kWindows
             ? u"C:/windows/system32/version.dll"_s
             : QLibraryInfo::path(QLibraryInfo::PluginsPath) + u"/platforms/libqoffscreen.so"_s},
    };
    for (const auto& [name, module] : modules) {
        SCOPED_TRACE(name);
        const Warnings warnings;
        Tfrmmain window(nullptr, module);
        QStringList credits;
        window.SetCreditPresenter([&](const QString& line) { credits.push_back(line); });
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // One line, naming the module, once the window has been drawn; and no more after.
        ASSERT_TRUE(testing::WaitUntil([&] { return !warnings.lines().isEmpty(); }));
        QTest::qWait(100);
        ASSERT_EQ(warnings.lines().size(), 1) << warnings.lines().join(u'\n').toStdString();
        EXPECT_TRUE(warnings.lines().front().contains(module))
            << warnings.lines().front().toStdString();
        EXPECT_FALSE(warnings.lines().front().contains(u'\n'));

        EXPECT_EQ(window.WebBrowser1(), nullptr);
        EXPECT_EQ(window.windowTitle(), u"Kestrova"_s);
        ExpectLayout(window, {"WebBrowser1"});
        // A right click on the empty strip is an ordinary click: no credit, no browser to ask.
        const QPoint strip = window.BannerStrip->mapTo(&window, QPoint(40, 12));
        QTest::mousePress(window.windowHandle(), Qt::RightButton, {}, strip);
        QTest::mouseRelease(window.windowHandle(), Qt::RightButton, {}, strip);
        EXPECT_TRUE(credits.isEmpty());
        // The rest of the window works as ever.
        window.Memo1->clear();
        window.AppendMessage(u"一行"_s);
        EXPECT_EQ(testing::LogLines(window), QStringList{u"一行"_s});
    }
}

TEST(Window, EveryControlHasAnAccessibleNameAndDescription) {
    Tfrmmain window;
    window.show();
    ASSERT_TRUE(WaitForBrowser(window));
    // Screen readers name the fields by their captions.
    const struct {
        const char* control;
        QString name;
        QString description;
    } controls[] = {
        {"eddir", u"保存目录"_s, u"下载的表格保存到这个文件夹"_s},
        {"edurl", u"表格网址"_s, u"列出全部表格的网页地址"_s},
        {"Button1", u"开始"_s, u"把表格网址列出的全部表格下载到保存目录"_s},
        {"Memo1", u"下载日志"_s, u"下载进度；每次按开始时清空"_s},
        {"BannerStrip", u"横幅"_s, u"制作者的网页横幅；右键点击显示制作者信息"_s},
        {"WebBrowser1", u"横幅"_s, u"制作者的网页横幅；右键点击显示制作者信息"_s},
        {"StatusPanel0", u"Kestrova"_s, u"制作者"_s},
        {"StatusPanel1", u"网络代理设置请查看setproxy.ini文件"_s, u"网络代理设置所在的文件"_s},
    };
    for (const auto& [control, name, description] : controls) {
        SCOPED_TRACE(control);
        auto* widget = window.findChild<QWidget*>(QString::fromLatin1(control));
        if (testing::kWindows && widget == nullptr && control == "WebBrowser1"sv) continue;
        ASSERT_NE(widget, nullptr);
        // What the accessibility bridge (AT-SPI on Linux) hands to screen readers.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Name), name);
        EXPECT_EQ(accessible->text(QAccessible::Description), description);
    }
    // The fields' captions point at them too.
    EXPECT_EQ(window.Label1->buddy(), window.eddir);
    EXPECT_EQ(window.Label2->buddy(), window.edurl);

    // Nothing that Tab reaches goes unnamed.
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisibleTo(&window)) {
            EXPECT_FALSE(
                QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name).isEmpty())
                << widget->objectName().toStdString();
        }
    }
}

// Share of the pixels that differ clearly between two pictures of the same size.
double DifferentPixels(const QImage& a, const QImage& b) {
    const QImage left = a.convertToFormat(QImage::Format_RGB32);
    const QImage right = b.convertToFormat(QImage::Format_RGB32);
    if (left.size() != right.size() || left.isNull()) return 1.0;
    qint64 differing = 0;
    for (int y = 0; y < left.height(); ++y) {
        for (int x = 0; x < left.width(); ++x) {
            const QRgb p = left.pixel(x, y);
            const QRgb q = right.pixel(x, y);
            const int distance = std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                                 std::abs(qBlue(p) - qBlue(q));
            if (distance > 48) ++differing;
        }
    }
    return static_cast<double>(differing) / (static_cast<double>(left.width()) * left.height());
}

// Share of the pixels that are dark: text and lines.
double DarkPixels(const QImage& picture) {
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    qint64 dark = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) < 96) ++dark;
        }
    }
    return static_cast<double>(dark) / (static_cast<double>(image.width()) * image.height());
}

// What reaches the display, not only what Qt paints into its own buffers: the window below
// the banner, grabbed from the screen, is what its controls draw, and that is not blank.
// KESTROVA_SCREENSHOT names a PNG file to keep the picture in.
TEST(Window, ShowsItsControlsOnScreen) {
    Tfrmmain window;
    window.show();
    window.raise();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(WaitForBrowser(window));
    const QRect below_banner(0, window.Panel1->y(), window.width(),
                             window.height() - window.Panel1->y());
    const QImage drawn = window.grab(below_banner).toImage();
    QImage shown;
    const bool matches = testing::WaitUntil(
        [&] {
            const QPoint at = window.mapToGlobal(below_banner.topLeft());
            shown = window.screen()
                        ->grabWindow(0, at.x(), at.y(), below_banner.width(), below_banner.height())
                        .toImage();
            return DifferentPixels(drawn, shown) < 0.02;
        },
        std::chrono::seconds(5));
    if (const QByteArray keep = qgetenv("KESTROVA_SCREENSHOT"); !keep.isEmpty()) {
        window.screen()
            ->grabWindow(0, window.frameGeometry().x(), window.frameGeometry().y(),
                         window.frameGeometry().width(), window.frameGeometry().height())
            .save(QString::fromLocal8Bit(keep));
    }
    EXPECT_TRUE(matches) << DifferentPixels(drawn, shown) * 100 << "% of the pixels differ";
    // Labels, fields, the button and the log's welcome text: some of it dark, most of it not.
    const double dark = DarkPixels(shown);
    EXPECT_GT(dark, 0.005);
    EXPECT_LT(dark, 0.5);
}

TEST(Window, SaveFolderIsTodayBesideTheProgram) {
    const QString before = QDate::currentDate().toString(u"yyyyMMdd"_s);
    Tfrmmain window;
    EXPECT_EQ(window.eddir->text(), QString());
    window.show();
    const QString after = QDate::currentDate().toString(u"yyyyMMdd"_s);
    // The test program's folder (build/bin) is writable, as a program run from its
    // unpacked folder is.
    // In the system's own spelling.
    const QString program = QString::fromStdString(PathUtf8(ExecutableDirectory()));
    EXPECT_TRUE(window.eddir->text() == QDir::toNativeSeparators(program + u'/' + before) ||
                window.eddir->text() == QDir::toNativeSeparators(program + u'/' + after))
        << window.eddir->text().toStdString();
}

TEST(Window, SaveFolderFallsBackToDownloads) {
    const testing::TempFolder writable;
    const QDate day(2008, 1, 15);
    const QString downloads = u"/home/clerk/Downloads"_s;
    const struct {
        std::filesystem::path program;
        QString expected;
    } cases[] = {
        {writable.path(), QString::fromStdString(PathUtf8(writable.path())) + u"/20080115"_s},
        {writable.path() / "gone", u"/home/clerk/Downloads/20080115"_s},
        {{}, u"/home/clerk/Downloads/20080115"_s},
    };
    for (const auto& [program, expected] : cases) {
        EXPECT_EQ(DefaultSaveFolder(program, downloads, day), expected) << program;
    }

    // An installed program's folder, which the user cannot write to.
    const testing::UnwritableFolder installed(writable.path() / "bin");
    if (!installed.why_not().empty()) GTEST_SKIP() << installed.why_not();
    EXPECT_EQ(DefaultSaveFolder(installed.path(), downloads, day),
              u"/home/clerk/Downloads/20080115"_s);
}

}  // namespace
}  // namespace kestrova
