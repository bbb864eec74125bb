#include "app/frmmain.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <QDate>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>
#include <filesystem>
#include <string>
#include <vector>

#include "app/save_folder.h"
#include "settings/platform.h"
#include "tests/app/app_fixtures.h"
#include "tests/support/fixtures.h"

namespace kestrova {
namespace {

using namespace Qt::StringLiterals;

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

void ExpectLayout(const Tfrmmain& window) {
    const int outer_width = window.frameGeometry().width();
    for (const auto& [name, expected] : Layout(outer_width, window.size())) {
        const auto* control = window.findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(control, nullptr) << name;
        EXPECT_EQ(control->geometry(), expected)
            << name << " is at " << Show(control->geometry()) << ", expected " << Show(expected)
            << " (outer width " << outer_width << ")";
    }
}

TEST(Window, InitialLayout) {
    Tfrmmain window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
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

TEST(Window, Captions) {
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

TEST(Window, SaveFolderIsTodayBesideTheProgram) {
    const QString before = QDate::currentDate().toString(u"yyyyMMdd"_s);
    Tfrmmain window;
    EXPECT_EQ(window.eddir->text(), QString());
    window.show();
    const QString after = QDate::currentDate().toString(u"yyyyMMdd"_s);
    // The test program's folder (build/bin) is writable, as a program run from its
    // unpacked folder is.
    const QString program = QFile::decodeName(ExecutableDirectory().c_str());
    EXPECT_TRUE(window.eddir->text() == program + u'/' + before ||
                window.eddir->text() == program + u'/' + after)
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
        {writable.path(), QFile::decodeName(writable.path().c_str()) + u"/20080115"_s},
        {writable.path() / "gone", u"/home/clerk/Downloads/20080115"_s},
        {{}, u"/home/clerk/Downloads/20080115"_s},
    };
    for (const auto& [program, expected] : cases) {
        EXPECT_EQ(DefaultSaveFolder(program, downloads, day), expected) << program;
    }

    // An installed program's folder: read-only for the user (root may write anywhere).
    if (::geteuid() != 0) {
        const std::filesystem::path installed = writable.path() / "bin";
        std::filesystem::create_directory(installed);
        std::filesystem::permissions(
            installed, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        EXPECT_EQ(DefaultSaveFolder(installed, downloads, day),
                  u"/home/clerk/Downloads/20080115"_s);
    }
}

}  // namespace
}  // namespace kestrova
