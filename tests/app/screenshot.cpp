// app_screenshot OUT.png: the window after a press against a loopback forms site, banner
// included, grabbed into a PNG for the documentation. Run under Xvfb for the real
// platform's rendering:
//   xvfb-run -a env QT_QPA_PLATFORM=xcb build/bin/app_screenshot docs/window.png
#include <curl/curl.h>

#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <cstdio>

#include "app/application.h"
#include "app/frmmain.h"
#include "tests/app/app_fixtures.h"
#include "tests/support/fixtures.h"

// Downloads ten small forms from a local site, then grabs the window with the finished log in it.
// Exit status 2 means wrong usage, 1 that a step failed or timed out, 0 that the picture was
// written.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: app_screenshot OUT.png\n", stderr);
        return 2;
    }
    kestrova::DropBrowserStartupNotes();
    kestrova::testing::PrepareBrowserForTests();
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
    kestrova::KestrovaApplication app(argc, argv);
    kestrova::KestrovaApplication::setApplicationName(QStringLiteral("Kestrova"));

    using namespace kestrova::testing;
    const TempFolder folder;
    FormsSite site;
    // The loop below runs over indexes 0 to 9, so this list and its bound have to change together.
    const char* titles[] = {"发明专利请求书",
                            "权利要求书",
                            "说明书",
                            "说明书附图",
                            "说明书摘要",
                            "摘要附图",
                            "实用新型专利请求书",
                            "外观设计专利请求书",
                            "意见陈述书",
                            "补正书"};
    std::string entries;
    for (int i = 0; i < 10; ++i) {
        const std::string href = "/doc/" + std::to_string(i) + ".doc";
        entries += ListingEntry("10-01-15", href, titles[i]);
        site.Serve(href, HttpOk("form"));
    }
    site.Serve("/sipo2008/bgxz/", HttpOk(ListingPage(entries)));

    kestrova::Tfrmmain window;
    const HomePageLoad home(window);
    window.show();
    // Waits for the home page as well as the window, so the banner is loaded before the picture is
    // taken.
    if (!QTest::qWaitForWindowExposed(&window) || !home.Wait()) return 1;
    window.edurl->setText(site.QUrl("/sipo2008/bgxz/"));
    window.eddir->setText(QString::fromStdString(folder.str()) + QStringLiteral("/20100115"));
    window.Button1->click();
    // The completion line has to be in the picture, and the job must be over before the site and
    // the folder go away.
    if (!WaitUntil(
            [&] { return window.Memo1->toPlainText().contains(QStringLiteral("下载完毕")); }) ||
        !WaitForJobsToEnd(window)) {
        return 1;
    }
    // Folder and address as a user would see them.
    window.edurl->setText(QStringLiteral("http://www.sipo.gov.cn/sipo2008/bgxz/"));
    window.eddir->setText(QStringLiteral("/home/clerk/Downloads/20100115"));
    // Lets pending events run, so the window has settled with the new texts before it is grabbed.
    QTest::qWait(50);
    // The format is named outright, so the output is a PNG whatever extension the argument has.
    return window.grab().save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
