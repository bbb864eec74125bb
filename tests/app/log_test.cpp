/*
 * Drives the main window against local test servers and checks the lines in its log and the files
 * it leaves on disk. The tests built on the Press fixture fill in address and folder, press
 * Button1 and wait until the expected completion lines show, because the jobs run beside the UI
 * thread and hand their lines over to it. Elapsed times are blanked before logs are compared.
 * Where two jobs or the user's typing must meet in a fixed order, a named gate holds a served
 * answer back until the test opens it. The last test leaves the button out and feeds the window's
 * log sink from a thread of its own.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "app/frmmain.h"
#include "app/log_sink.h"
#include "settings/platform.h"
#include "tests/app/app_fixtures.h"
#include "tests/support/environment.h"
#include "tests/support/fixtures.h"
#include "text/gbk.h"
#include "text/utf8_path.h"

namespace kestrova {
namespace {

using namespace Qt::StringLiterals;
using testing::FormsSite;
using testing::HttpOk;
using testing::IsCompletionLine;
using testing::ListingEntry;
using testing::ListingPage;
using testing::LogLines;
using testing::ReadFile;
using testing::TempFolder;
using testing::WaitForJobsToEnd;
using testing::WaitUntil;

// Goes through UTF-8, which is what fromStdString decodes, so Chinese folder names arrive intact
// whatever the locale.
QString Native(const std::filesystem::path& path) { return QString::fromStdString(PathUtf8(path)); }

// Waits for `count` completion lines in the log.
bool WaitForCompletions(const Tfrmmain& window, int count) {
    // Accepts more than `count`, so a job that finishes early does not fail the wait. A press
    // empties the log, so counting starts again from zero each time: after a second press, 1 means
    // the first completion since that press.
    return WaitUntil([&] {
        const QStringList lines = LogLines(window);
        return std::count_if(lines.begin(), lines.end(),
                             [](const QString& line) { return IsCompletionLine(line); }) >= count;
    });
}

// The log with every completion line's time replaced by N, for exact comparisons.
QStringList Normalised(const Tfrmmain& window) {
    QStringList lines = LogLines(window);
    for (QString& line : lines) {
        if (IsCompletionLine(line)) line = u"下载完毕,共费时N秒！"_s;
    }
    return lines;
}

// Gives each test a shown window, a forms site and an empty folder of its own.
class Press : public ::testing::Test {
  protected:
    // The tests send mouse and key events to the window's widgets, so it has to be on screen
    // first. If it does not appear, the fatal failure here skips the test body.
    void SetUp() override {
        window_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
    }
    // Runs after a failed ASSERT in the test body too, so a test that stops early still waits for
    // the jobs it started.
    void TearDown() override {
        // The folder and the site go after this; no job may still be using them.
        EXPECT_TRUE(WaitForJobsToEnd(window_));
    }

    // Destroyed in reverse order: the window goes first, while the site and the folder its jobs
    // use still exist.
    TempFolder folder_;
    FormsSite site_;
    Tfrmmain window_;
};

TEST_F(Press, DownloadsEveryFormAndLogsEachStep) {
    const std::string claims(100000, 'c');
    // The address is typed in Unicode and goes out as the GBK page would have written it.
    site_.Serve("/sipo2008/\xB1\xED\xB8\xF1/",
                HttpOk(ListingPage(ListingEntry("08-01-15", "/doc/1.doc", "发明专利请求书") +
                                   ListingEntry("09-12-01", "2.doc", "权利要求书") +
                                   ListingEntry("10-02-01", "/doc/3.doc", "说明书"))));
    // Dates move from the listing into the file names: 08-01-15 becomes 20080115 in the name
    // checked below.
    site_.Serve("/doc/1.doc", HttpOk("request form"));
    // A relative link resolves against the previous request, here the first form.
    site_.Serve("/doc/2.doc", HttpOk(claims));
    site_.Serve("/doc/3.doc", HttpOk("description"));
    window_.edurl->setText(site_.QUrl("/sipo2008/表格/"));
    // The test does not create this folder, so the forms can be found in it only if the run makes
    // it.
    window_.eddir->setText(Native(folder_.path() / Utf8Path("新建")));

    QTest::mouseClick(window_.Button1, Qt::LeftButton);
    ASSERT_TRUE(WaitForCompletions(window_, 1)) << window_.Memo1->toPlainText().toStdString();

    EXPECT_EQ(Normalised(window_), (QStringList{
                                       u"开始下载发明专利请求书..."_s,
                                       u"开始下载权利要求书..."_s,
                                       u"开始下载说明书..."_s,
                                       u"下载完毕,共费时N秒！"_s,
                                   }));
    // Repaints are held back while lines stream in, never for good.
    EXPECT_TRUE(WaitUntil([&] { return window_.Memo1->updatesEnabled(); }));
    const auto saved = folder_.path() / Utf8Path("新建");
    EXPECT_EQ(ReadFile(saved / Utf8Path("发明专利请求书(20080115).doc")), "request form");
    // Compared inside EXPECT_TRUE so that a mismatch does not print 100000 characters.
    EXPECT_TRUE(ReadFile(saved / Utf8Path("权利要求书(20091201).doc")) == claims);
    EXPECT_EQ(ReadFile(saved / Utf8Path("说明书(20100201).doc")), "description");
}

TEST_F(Press, AnAnswerFoldedOntoItsStatusLineFailsOnlyItsFormPressAfterPress) {
    // A header line folded onto the status line, as the first form of the job.
    site_.Serve("/bgxz/", HttpOk(ListingPage(ListingEntry("08-01-15", "/a.doc", "甲表") +
                                             ListingEntry("08-01-15", "/b.doc", "权利要求书"))));
    // The status says 200, yet the form must count as failed: an error line follows its start
    // line, and the job goes on to the next form.
    site_.Serve("/a.doc", "HTTP/1.1 200 OK\r\n X: y\r\nContent-Length: 6\r\n\r\n-foo-\n");
    site_.Serve("/b.doc", HttpOk("second"));
    window_.edurl->setText(site_.QUrl("/bgxz/"));
    window_.eddir->setText(Native(folder_.path()));

    // The second press finds 权利要求书 on disk and asks for 甲表 again.
    for (int press = 0; press < 2; ++press) {
        SCOPED_TRACE(press);
        QTest::mouseClick(window_.Button1, Qt::LeftButton);
        ASSERT_TRUE(WaitForCompletions(window_, 1)) << window_.Memo1->toPlainText().toStdString();
        EXPECT_EQ(Normalised(window_),
                  (QStringList{u"开始下载甲表..."_s, u"下载甲表出错！"_s,
                               u"开始下载权利要求书..."_s, u"下载完毕,共费时N秒！"_s}));
        // The completion line can show before the job is over. Waiting here keeps the next press
        // from running beside the previous job.
        ASSERT_TRUE(WaitForJobsToEnd(window_));
    }
    // A failed form must leave nothing under its final name, or a later press would take it for
    // one already on disk.
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / Utf8Path("甲表(20080115).doc")));
    EXPECT_EQ(ReadFile(folder_.path() / Utf8Path("权利要求书(20080115).doc")), "second");
}

TEST_F(Press, TextFromTheServerIsShownWithoutItsControlBytes) {
    // The title cannot be a file name either: the run ends at it, after its start line.
    site_.Serve("/bgxz/", HttpOk(ListingPage(ListingEntry("08-01-15", "/a.doc", "甲\x1b[2J\x7f表") +
                                             ListingEntry("08-01-15", "/b.doc", "权利要求书"))));
    window_.edurl->setText(site_.QUrl("/bgxz/"));
    window_.eddir->setText(Native(folder_.path()));
    QTest::mouseClick(window_.Button1, Qt::LeftButton);
    // No completion line comes in this run, so the wait is for the end of the job.
    ASSERT_TRUE(WaitForJobsToEnd(window_));
    // ESC and DEL each turn into a question mark, while the printable [2J between them stays. The
    // single line also shows that the second form was not started.
    EXPECT_EQ(LogLines(window_), QStringList{u"开始下载甲?[2J?表..."_s});
}

TEST_F(Press, SecondPressClearsTheLogAndBothJobsReport) {
    site_.Serve("/a", HttpOk(ListingPage(ListingEntry("08-01-01", "/a/1.doc", "甲一") +
                                         ListingEntry("08-01-02", "/a/2.doc", "甲二权利要求书"))));
    // Held at the gate "first job", so the first job is still in the middle of its run when the
    // button is pressed again.
    site_.Serve("/a/1.doc", HttpOk("a1"), "first job");
    site_.Serve("/a/2.doc", HttpOk("a2"));
    site_.Serve("/b", HttpOk(ListingPage(ListingEntry("08-02-01", "/b/1.doc", "乙一") +
                                         ListingEntry("08-02-02", "/b/2.doc", "乙二权利要求书"))));
    site_.Serve("/b/1.doc", HttpOk("b1"));
    site_.Serve("/b/2.doc", HttpOk("b2"));

    window_.edurl->setText(site_.QUrl("/a"));
    window_.eddir->setText(Native(folder_.path() / "a"));
    window_.Button1->click();
    // The first job now waits for its first form.
    ASSERT_TRUE(WaitUntil([&] { return LogLines(window_).contains(u"开始下载甲一..."_s); }));

    window_.edurl->setText(site_.QUrl("/b"));
    window_.eddir->setText(Native(folder_.path() / "b"));
    window_.Button1->click();
    // Read straight after the click, before events run again, so no line of the second job can
    // have arrived yet.
    EXPECT_EQ(window_.Memo1->toPlainText(), QString());
    ASSERT_TRUE(WaitForCompletions(window_, 1));

    // Opened only once the second job has completed, which keeps the lines of the two jobs from
    // mixing and makes the exact order below predictable. The start line of 甲一 is missing from it
    // because the second press cleared it.
    site_.Open("first job");
    ASSERT_TRUE(WaitForCompletions(window_, 2)) << window_.Memo1->toPlainText().toStdString();
    EXPECT_EQ(Normalised(window_), (QStringList{
                                       u"开始下载乙一..."_s,
                                       u"开始下载乙二权利要求书..."_s,
                                       u"下载完毕,共费时N秒！"_s,
                                       u"开始下载甲二权利要求书..."_s,
                                       u"下载完毕,共费时N秒！"_s,
                                   }));
    EXPECT_EQ(ReadFile(folder_.path() / "a" / Utf8Path("甲一(20080101).doc")), "a1");
    EXPECT_EQ(ReadFile(folder_.path() / "b" / Utf8Path("乙二权利要求书(20080202).doc")), "b2");
}

// Both cases expect the same log: a line break is added after unfinished text, and no empty line
// appears when the user has already pressed Enter.
TEST_F(Press, LinesGoAfterWhatTheUserTyped) {
    const struct {
        const char* name;
        bool enter;  // the user's text ends with a line break
    } cases[] = {{"note", false}, {"note then Enter", true}};
    site_.Serve("/doc/1.doc", HttpOk("claims"));
    window_.edurl->setText(site_.QUrl("/list"));
    for (const auto& [name, enter] : cases) {
        SCOPED_TRACE(name);
        const std::string gate = name;
        site_.Serve("/list",
                    HttpOk(ListingPage(ListingEntry("08-01-15", "/doc/1.doc", "权利要求书"))),
                    gate);
        // A folder for each case, so the second does not find the form already saved by the first.
        window_.eddir->setText(Native(folder_.path() / name));
        window_.Button1->click();

        // Typed while the listing is still on its way.
        QTest::keyClicks(window_.Memo1, u"call the office"_s);
        if (enter) QTest::keyClick(window_.Memo1, Qt::Key_Return);
        site_.Open(gate);

        ASSERT_TRUE(WaitForCompletions(window_, 1));
        EXPECT_EQ(Normalised(window_), (QStringList{
                                           u"call the office"_s,
                                           u"开始下载权利要求书..."_s,
                                           u"下载完毕,共费时N秒！"_s,
                                       }));
        ASSERT_TRUE(WaitForJobsToEnd(window_));
    }
}

TEST_F(Press, ReadsTheProxySettingsAnewAtEachPress) {
    if (std::filesystem::exists(ExecutableDirectory() / "setproxy.ini")) {
        GTEST_SKIP() << "a setproxy.ini beside the test program takes precedence";
    }
    // Starts out empty, so the first press finds no settings file under it and connects directly.
    const TempFolder config;
    const testing::ScopedEnvironment config_home("XDG_CONFIG_HOME", config.str());
    const std::string listing =
        HttpOk(ListingPage(ListingEntry("08-01-15", "/doc/1.doc", "权利要求书")));
    site_.Serve("/list", listing);
    site_.Serve("/doc/1.doc", HttpOk("direct"));
    FormsSite proxy;
    // A client asks an HTTP proxy for the full URL, so the proxy's answers are registered under
    // whole addresses instead of paths.
    proxy.Serve(site_.Url("/list"), listing);
    proxy.Serve(site_.Url("/doc/1.doc"), HttpOk("through the proxy"));
    window_.edurl->setText(site_.QUrl("/list"));

    window_.eddir->setText(Native(folder_.path() / "direct"));
    window_.Button1->click();
    ASSERT_TRUE(WaitForCompletions(window_, 1));
    EXPECT_FALSE(window_.proxy.proxyon);

    std::filesystem::create_directory(config.path() / "kestrova");
    testing::WriteFile(
        config.path() / "kestrova" / "setproxy.ini",
        "[proxyinf]\r\nsvr=127.0.0.1\r\nport=" + std::to_string(proxy.port()) + "\r\nflag=1\r\n");
    window_.eddir->setText(Native(folder_.path() / "proxied"));
    window_.Button1->click();
    ASSERT_TRUE(WaitForCompletions(window_, 1));
    EXPECT_TRUE(window_.proxy.proxyon);
    EXPECT_EQ(window_.proxy.proxysvr, "127.0.0.1");
    EXPECT_EQ(window_.proxy.proxyport, proxy.port());

    EXPECT_EQ(ReadFile(folder_.path() / "direct" / Utf8Path("权利要求书(20080115).doc")), "direct");
    EXPECT_EQ(ReadFile(folder_.path() / "proxied" / Utf8Path("权利要求书(20080115).doc")),
              "through the proxy");
    // Exactly the two requests of the first press: the second went to the proxy and did not touch
    // the site.
    EXPECT_EQ(site_.Targets(), (std::vector<std::string>{"/list", "/doc/1.doc"}));
}

// The hand-off when the window goes away under a job that waits for the log.
TEST(LogSink, ClosingReleasesAWorkerWaitingForTheLog) {
    // close() leaves the window object alive and its log readable, while reset() destroys it. A
    // waiting worker has to be released in both cases.
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "window destroyed" : "window closed");
        auto window = std::make_unique<Tfrmmain>();
        window->show();
        // A shared pointer, so the sink outlives the window in the destroyed case and the worker
        // can still call it.
        const std::shared_ptr<LogSink> sink = window->log_sink();
        std::promise<void> go;
        auto worker = std::async(std::launch::async, [sink, next = go.get_future()] {
            sink->Deliver("\xB5\xDA\xD2\xBB");  // 第一
            next.wait();
            sink->Deliver("\xB5\xDA\xB6\xFE");  // 第二
        });
        ASSERT_TRUE(WaitUntil([&] { return LogLines(*window).contains(u"第一"_s); }));
        // No events run from here on: the second line stays waiting in the hand-off.
        go.set_value();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Polls by yielding instead of through WaitUntil, which lets events run and would bring
        // the waiting line into the log.
        while (sink->lines_in_flight() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        ASSERT_EQ(sink->lines_in_flight(), 1u);

        if (destroy) {
            window.reset();
        } else {
            window->close();
        }
        // Ready means that the second Deliver has returned, although its line was not shown.
        ASSERT_EQ(worker.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        // Later lines return at once, and the queued one never reaches the log.
        sink->Deliver("\xB5\xDA\xC8\xFD");  // 第三
        // Gives events a chance to run, so a queued line that had survived the closing would show
        // up now.
        QTest::qWait(20);
        if (window) {
            EXPECT_FALSE(LogLines(*window).contains(u"第二"_s));
        }
    }
}

}  // namespace
}  // namespace kestrova
