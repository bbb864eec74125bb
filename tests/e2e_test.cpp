// Whole runs of kestrova-get against a real nginx on loopback: the program as a user starts
// it, with real files on disk.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/fixtures.h"
#include "tests/support/kestrova_get.h"
#include "tests/support/locale.h"
#include "tests/support/real_servers.h"
#include "tests/support/scratch_disk.h"
#include "tests/support/scripted_server.h"
#include "tests/support/unwritable_folder.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ExpectLog;
using testing::ExpectSummary;
using testing::HttpOk;
using testing::HttpStatus;
using testing::kRunCap;
using testing::ListingEntry;
using testing::ListingPage;
using testing::Nginx;
using testing::PickFreePort;
using testing::ProgramRun;
using testing::RandomBytes;
using testing::RawRequest;
using testing::ReadFile;
using testing::Reply;
using testing::ScriptedServer;
using testing::SiteForm;
using testing::TempFolder;
using Lines = std::vector<std::string>;
using namespace std::string_literals;

// Compared as a prefix, so text after the first line of the usage may change freely. This much
// must match to the letter, the line break included.
constexpr const char* kUsageStart =
    "usage: kestrova-get [--layout auto|markers|html] [--parallel N] [--report FILE] URL "
    "FOLDER\n";

// kestrova-get with no settings but those under `config_home`.
ProgramRun RunGet(const Lines& args, const fs::path& config_home) {
    // The qualified name is needed: inside this function a plain RunGet would mean the function
    // itself, which hides the one in testing and takes no program path.
    return testing::RunGet(KESTROVA_GET_PATH, args, config_home);
}

// Text that is no JSON makes parse throw, which GoogleTest reports as a failure of the running
// test; the checks after it are then not reached.
json ReadJson(const fs::path& path) { return json::parse(ReadFile(path)); }

// The settings a run reads live in a folder of the test's own: nothing may be written
// beside the shared binary, and the user's own settings must not count.
class KestrovaGet : public ::testing::Test {
  protected:
    // GTEST_SKIP returns from SetUp, and GoogleTest then leaves out the test's body. Skipping
    // rather than deleting the file leaves the user's settings as they were.
    void SetUp() override {
        if (fs::exists(fs::path(KESTROVA_GET_PATH).parent_path() / "setproxy.ini")) {
            GTEST_SKIP() << "a setproxy.ini beside kestrova-get takes precedence over the "
                            "test's settings; remove it to run this test";
        }
    }
    ProgramRun Run(const Lines& args) const { return RunGet(args, config_.path()); }

    // GoogleTest makes a new fixture object for each test, so each test starts with its own folder
    // and sees no settings of another. Two runs within one test share it.
    TempFolder config_;
};

// Adds a site that nginx serves out of `www_`. The server is already running when a test writes
// its pages, so a page can hold the server's own address in its links.
class KestrovaGetWithSite : public KestrovaGet {
  protected:
    void SetUp() override {
        KestrovaGet::SetUp();
        // The skip in the base class returned from that SetUp only. Without this check nginx would
        // be started for a test whose body will not run.
        if (IsSkipped()) return;
        if (testing::NginxBinary().empty()) {
            GTEST_SKIP() << "nginx is not installed at /usr/sbin/nginx (./test.sh installs it)";
        }
        nginx_ = std::make_unique<Nginx>(www_.path());
    }

    // Declared before `nginx_` and therefore destroyed after it: the folder is still there for as
    // long as the server runs.
    TempFolder www_;
    // A pointer because the server can be started only once SetUp has made sure there is one; in a
    // skipped test it stays null.
    std::unique_ptr<Nginx> nginx_;
};

// A name expected in the save folder and the form whose bytes belong in it.
struct ExpectedFile {
    std::string name;
    // Points into the test's own vector of forms, which must neither grow nor go away while this
    // is in use.
    const SiteForm* form;
};

// Two runs into one folder: the first has to save every form byte for byte, the second has to find
// them all there and fetch none.
TEST_F(KestrovaGetWithSite, DownloadsEveryFormThenSkipsThemOnTheNextRun) {
    // Sizes from empty to 3 MB of random bytes, links of every kind. Relative links resolve
    // against the previous request: "2.doc" against /doc/1.doc, "../doc/4.doc" against
    // /big/3.doc; neither exists under the listing's folder.
    const std::vector<SiteForm> forms{
        {"08-01-15", "/doc/1.doc", "发明专利请求书", "doc/1.doc", RandomBytes(70001, 1)},
        {"09-12-01", "2.doc", "权利要求书", "doc/2.doc", "claims\r\n\x1A\0tail"s},
        {"10-02-03", nginx_->Url("/big/3.doc"), "说明书附图", "big/3.doc", RandomBytes(3 << 20, 3)},
        {"11-11-30", "../doc/4.doc", "实用新型专利请求书", "doc/4.doc", ""},
    };
    // A file is named by the title and the listing's date written out in eight digits: "08-01-15"
    // becomes 20080115. The forms stay in the page's order here, which is also the order of the
    // log.
    const std::vector<ExpectedFile> files{{"发明专利请求书(20080115).doc", &forms[0]},
                                          {"权利要求书(20091201).doc", &forms[1]},
                                          {"说明书附图(20100203).doc", &forms[2]},
                                          {"实用新型专利请求书(20111130).doc", &forms[3]}};
    testing::WriteSite(www_.path(), "bgxz/index.html", forms);
    const Lines start_lines{"开始下载发明专利请求书...", "开始下载权利要求书...",
                            "开始下载说明书附图...", "开始下载实用新型专利请求书..."};
    // 70001 + 14 + 3145728 + 0 = 3215743 bytes. The 14 of the claims form include a zero byte,
    // kept by the s suffix of its literal.
    std::size_t total = 0;
    for (const SiteForm& form : forms) total += form.bytes.size();
    TempFolder out;

    const ProgramRun first = Run({nginx_->Url("/bgxz/"), out.str()});
    EXPECT_EQ(first.exit_status, 0) << first.err;
    ExpectLog(first.out, start_lines);
    // The numbers are the forms listed, downloaded, skipped and failed, then the bytes downloaded.
    // Lines expected in front of the summary are given as a last argument where there are some.
    ExpectSummary(first.err, 4, 4, 0, 0, total);
    Lines names;
    for (const ExpectedFile& file : files) names.push_back(file.name);
    // `files` follows the page, while the folder's names are compared as a sorted list.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(out.Names(), names);  // and no temporary file left behind
    for (const ExpectedFile& file : files) {
        const std::string got = ReadFile(out.path() / file.name);
        // EXPECT_TRUE on the comparison, not EXPECT_EQ, which would print up to 3 MB of random
        // bytes on a failure; the two sizes say enough.
        EXPECT_TRUE(got == file.form->bytes)
            << file.name << ": " << got.size() << " bytes, expected " << file.form->bytes.size();
    }

    // A changed form on the site does not matter: a file that is there is never fetched.
    testing::WriteFile(www_.path() / "doc/2.doc", "changed on the site");
    const ProgramRun second = Run({nginx_->Url("/bgxz/"), out.str()});
    EXPECT_EQ(second.exit_status, 0) << second.err;
    // A form is announced even when its file is already there, so both logs are the same and only
    // the summary tells the runs apart.
    ExpectLog(second.out, start_lines);
    ExpectSummary(second.err, 4, 0, 4, 0, 0);
    EXPECT_EQ(out.Names(), names);
    // Still the bytes of the first run, not the text written to the site since.
    EXPECT_EQ(ReadFile(out.path() / files[1].name), forms[1].bytes);
}

// "lost.doc" resolves to /doc/lost.doc, where the site has no file. "3.doc" must then become
// /doc/3.doc, which works only if a failed request still serves as the base for the next link.
TEST_F(KestrovaGetWithSite, AMissingFormFailsAloneAndLeavesNoFile) {
    // The form after the missing one resolves against the missing one's address.
    const std::vector<SiteForm> forms{
        {"08-01-15", "/doc/1.doc", "发明专利请求书", "doc/1.doc", "form one"},
        {"09-12-01", "lost.doc", "权利要求书", "", ""},
        {"10-02-03", "3.doc", "说明书", "doc/3.doc", RandomBytes(5000, 7)},
    };
    testing::WriteSite(www_.path(), "bgxz/index.html", forms);
    TempFolder out;

    const ProgramRun run = Run({nginx_->Url("/bgxz/"), out.str()});
    // One failed form is enough for status 1, although the run went on and saved the others.
    EXPECT_EQ(run.exit_status, 1) << run.err;
    ExpectLog(run.out, {"开始下载发明专利请求书...", "开始下载权利要求书...",
                        "下载权利要求书出错！", "开始下载说明书..."});
    // "form one" has 8 bytes and the third form 5000; the failed form adds nothing, not even the
    // size of the error page.
    ExpectSummary(run.err, 3, 2, 0, 1, 8 + 5000, "failed: 权利要求书: HTTP status 404\n");
    EXPECT_EQ(out.Names(), (Lines{"发明专利请求书(20080115).doc", "说明书(20100203).doc"}));
    EXPECT_TRUE(ReadFile(out.path() / "说明书(20100203).doc") == forms[2].bytes);
}

// The page does list a form, but not the one titled 权利要求书. The layout is forced, since a run
// without the option may read a page as plain HTML, as the next test shows.
TEST_F(KestrovaGetWithSite, APageWithoutTheClaimsFormIsNoListingByTheMarkers) {
    testing::WriteSite(www_.path(), "bgxz/index.html",
                       {{"08-01-15", "/doc/1.doc", "说明书", "doc/1.doc", "form one"}});
    TempFolder out;
    TempFolder reports;
    // Kept out of the save folder, so that the check for an empty save folder is not upset by the
    // report itself.
    const fs::path report = reports.path() / "report.json";
    const ProgramRun run =
        Run({"--layout", "markers", "--report", report.string(), nginx_->Url("/bgxz/"), out.str()});
    EXPECT_EQ(run.exit_status, 1);
    ExpectLog(run.out, {"网络访问出错！"});
    ExpectSummary(run.err, 0, 0, 0, 0, 0,
                  "ended: not a forms page: " + nginx_->Url("/bgxz/") + "\n");
    EXPECT_TRUE(out.Names().empty());
    const json got = ReadJson(report);
    EXPECT_EQ(got["end"], "not a forms page");
    EXPECT_EQ(got["layout"], "markers");
    // The page was fetched and counts as one, though no form was taken from it.
    EXPECT_EQ(got["pages"], 1);
}

// Today's kind of page, served by nginx as files: a UTF-8 list over two pages, one form dated
// only by its file's Last-Modified, one not dated at all (nginx always sends Last-Modified, so
// a form of no date comes from a page whose server does not: the job tests have it).
TEST_F(KestrovaGetWithSite, AWebPageIsReadAsAPersonReadsIt) {
    fs::create_directories(www_.path() / "forms");
    fs::create_directories(www_.path() / "files");
    // The two links take their titles from different places: the first from its own text, the
    // second from its title attribute, since its text says only "download". The last link leads to
    // the second page.
    testing::WriteFile(www_.path() / "forms/index.html",
                       "<!DOCTYPE html><meta charset=\"utf-8\"><ul>"
                       "<li><a href=\"/files/a.docx\">发明专利请求书</a> 2021-03-15</li>"
                       "<li><a href=\"/files/b.PDF\" title=\"费用减缓请求书\">下载</a></li></ul>"
                       "<a href=\"list_2.html\">下一页</a>");
    // Here the link's text is again no title, so the title and the date come from the other cells
    // of its row.
    testing::WriteFile(www_.path() / "forms/list_2.html",
                       "<table><tr><td>说明书</td><td>2019年7月1日</td>"
                       "<td><a href=\"../files/c.rtf\">点击下载</a></td></tr></table>");
    testing::WriteFile(www_.path() / "files/a.docx", "docx");
    testing::WriteFile(www_.path() / "files/b.PDF", "pdf");
    testing::WriteFile(www_.path() / "files/c.rtf", "rtf");
    // 2020-01-02 12:00 UTC.
    fs::last_write_time(www_.path() / "files/b.PDF",
                        fs::file_time_type::clock::from_sys(
                            std::chrono::sys_seconds(std::chrono::seconds(1577966400))));
    TempFolder out;
    TempFolder reports;
    const fs::path report = reports.path() / "report.json";
    // No layout is given: the run has to settle on "html" from the page itself.
    const ProgramRun run = Run({"--report", report.string(), nginx_->Url("/forms/"), out.str()});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    ExpectLog(run.out, {"按网页读取列表,共2页,3个文件", "开始下载发明专利请求书...",
                        "开始下载费用减缓请求书...", "开始下载说明书..."});
    // Each way of writing a date ends in the same eight digits: 2021-03-15 gives 20210315 and
    // 2019年7月1日 gives 20190701. The extension is put in small letters, so b.PDF is saved as .pdf.
    EXPECT_EQ(out.Names(), (Lines{"发明专利请求书(20210315).docx", "说明书(20190701).rtf",
                                  "费用减缓请求书(20200102).pdf"}));
    const json got = ReadJson(report);
    EXPECT_EQ(got["layout"], "html");
    EXPECT_EQ(got["pages"], 2);
    // The day of the file's Last-Modified. Noon UTC is the same day in every time zone less than
    // twelve hours away, so the stamp does not hang on the machine's zone.
    EXPECT_EQ(got["forms"][1]["stamp"], "20200102");
    // The address keeps the capitals of the link; only the saved name changes them.
    EXPECT_EQ(got["forms"][1]["address"], nginx_->Url("/files/b.PDF"));
    // The next run asks for nothing it has.
    const ProgramRun again = Run({nginx_->Url("/forms/"), out.str()});
    EXPECT_EQ(again.exit_status, 0) << again.err;
    ExpectSummary(again.err, 3, 0, 3, 0, 0);
}

TEST_F(KestrovaGetWithSite, AnAddressTypedInUtf8IsAskedForInGbk) {
    // The site's folder is named in GBK bytes, as its pages write links.
    const std::string gbk_folder = "\xCF\xC2\xD4\xD8";  // 下载
    testing::WriteSite(www_.path(), fs::path(gbk_folder) / "index.html",
                       {{"09-12-01", "1.doc", "权利要求书", gbk_folder + "/1.doc", "claims"}});
    TempFolder out;
    // The address goes in as UTF-8, while the folder on disk has the four GBK bytes as its name.
    // Asked for in UTF-8, nginx would find nothing there.
    const ProgramRun run = Run({nginx_->Url("/下载/"), out.str()});
    EXPECT_EQ(run.exit_status, 0) << run.out;
    EXPECT_EQ(ReadFile(out.path() / "权利要求书(20091201).doc"), "claims");
}

// Scripts read the summary, so its seconds have a full stop whatever the locale; the
// completion line, for people, may use the locale's comma.
TEST_F(KestrovaGet, TheSummarysSecondsHaveAFullStopUnderACommaLocale) {
    const TempFolder locales;
    if (!testing::BuildNumericLocale(locales.path(), "<U002C>")) {
        GTEST_SKIP() << "localedef cannot build a locale here";
    }
    // LC_ALL has to be removed because it would override LC_NUMERIC. LANG set to C keeps the rest
    // of the locale plain, and LOCPATH is where the C library looks for the locale just built.
    const testing::EnvironmentChanges comma{{"XDG_CONFIG_HOME", config_.str()},
                                            {"LOCPATH", locales.str()},
                                            {"LC_ALL", std::nullopt},
                                            {"LANG", "C"},
                                            {"LC_NUMERIC", testing::kBuiltLocale}};
    // Another program is asked first whether the comma is really in force. If the locale were not
    // found, the numbers would have a full stop anyway and the test would pass without having
    // tested anything.
    const ProgramRun check =
        testing::RunProgram({"/usr/bin/locale", "-k", "decimal_point"}, comma, kRunCap);
    if (check.out != "decimal_point=\",\"\n") {
        GTEST_SKIP() << "the built locale is not in use: " << check.out << check.err;
    }
    // Slow forms, so that the run takes long enough to have hundredths.
    Reply slow{HttpOk("form")};
    slow.delay_before = std::chrono::milliseconds(30);
    const ScriptedServer site(
        {{"/bgxz/", Reply{HttpOk(ListingPage(ListingEntry("08-01-15", "a.doc", "权利要求书")))}},
         {"/bgxz/a.doc", slow}});
    TempFolder out;
    const ProgramRun run =
        testing::RunProgram({KESTROVA_GET_PATH, site.Url("/bgxz/"), out.str()}, comma, kRunCap);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    ExpectSummary(run.err, 1, 1, 0, 0, 4);
}

// Runs that fail before the first form still print a summary, with the reason in front of it, and
// end with status 1.
TEST_F(KestrovaGet, RunsThatCannotStartSayWhyAndFail) {
    TempFolder tmp;
    testing::WriteFile(tmp.path() / "file", "x");
    // A free port on loopback: the connection is refused at once and no outside network is
    // touched.
    const std::string nobody = "http://127.0.0.1:" + std::to_string(PickFreePort()) + "/bgxz/";
    struct Case {
        const char* name;
        std::string folder;
        std::string out;
        std::string why;  // the line before the summary
    };
    // Nothing listens at the address: a run that checked the folder second would say
    // "network error" instead.
    const std::string under_file = (tmp.path() / "file" / "sub").string();
    const std::vector<Case> cases{
        {"folder under a regular file", under_file, "请输入保存目录！\n",
         "ended: unusable save folder: " + under_file +
             ": cannot make the folder: Not a directory\n"},
        {"empty folder", "", "请输入保存目录！\n",
         "ended: unusable save folder: no folder given\n"},
        {"listing unreachable", (tmp.path() / "out").string(), "网络访问出错！\n",
         "ended: the listing " + nobody + ": "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = Run({nobody, c.folder});
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.out, c.out);
        // Only the beginning is compared, because in the last case the system's own words for the
        // network error follow the address.
        EXPECT_TRUE(run.err.starts_with(c.why)) << run.err;
        // The line break in the pattern makes sure the summary starts a line of its own, below the
        // reason.
        EXPECT_NE(run.err.find("\nforms listed 0, downloaded 0"), std::string::npos) << run.err;
    }
}

// Status 2 stands for a mistake in the arguments, apart from the 1 of a run that failed. The
// address and the folder are well formed, so that nothing but the mistake keeps a job from
// starting.
TEST_F(KestrovaGet, HelpGoesToStdoutAndWrongArgumentsToStderrWithStatusTwo) {
    TempFolder tmp;
    const std::string url = "http://127.0.0.1:" + std::to_string(PickFreePort()) + "/bgxz/";
    const std::string folder = (tmp.path() / "out").string();
    struct Case {
        const char* name;
        Lines args;
        int exit_status;
    };
    // Where an option lacks its value, the address stands in the value's place and too few
    // arguments are left. The number for --parallel must be plain digits from 1 to 16: 0, 17, "4x"
    // and "+4" are all refused.
    const std::vector<Case> cases{
        {"help", {"--help"}, 0},
        {"no arguments", {}, 2},
        {"unknown option", {"--x"}, 2},
        {"unknown option before the arguments", {"--x", url, folder}, 2},
        {"option in place of the address", {"--x", folder}, 2},
        {"option in place of the folder", {url, "--x"}, 2},
        {"address only", {url}, 2},
        {"one argument too many", {url, folder, "more"}, 2},
        {"report without its file", {"--report", url, folder}, 2},
        {"report with an empty file name", {"--report", "", url, folder}, 2},
        {"report after the arguments", {url, folder, "--report", "r.json"}, 2},
        {"an unknown layout", {"--layout", "xml", url, folder}, 2},
        {"layout without its name", {"--layout", url, folder}, 2},
        {"layout twice", {"--layout", "html", "--layout", "html", url, folder}, 2},
        {"report twice", {"--report", "a.json", "--report", "b.json", url, folder}, 2},
        {"parallel without its number", {"--parallel", url, folder}, 2},
        {"parallel 0", {"--parallel", "0", url, folder}, 2},
        {"parallel over 16", {"--parallel", "17", url, folder}, 2},
        {"parallel not a number", {"--parallel", "4x", url, folder}, 2},
        {"parallel signed", {"--parallel", "+4", url, folder}, 2},
        {"parallel twice", {"--parallel", "2", "--parallel", "2", url, folder}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = Run(c.args);
        EXPECT_EQ(run.exit_status, c.exit_status);
        // Help asked for goes to stdout; usage after a mistake goes to stderr.
        const std::string& usage = c.exit_status == 0 ? run.out : run.err;
        // The stream that should have stayed silent. Usage printed to both would pass the first
        // check and fail here.
        const std::string& other = c.exit_status == 0 ? run.err : run.out;
        EXPECT_TRUE(usage.starts_with(kUsageStart)) << usage;
        EXPECT_EQ(other, "");
        // A job would have made the folder, so its absence shows that none ran.
        EXPECT_FALSE(fs::exists(folder)) << "a job ran";
    }
}

// A listing page served with the forms at the given targets; anything else is a 404.
std::map<std::string, Reply> Site(const std::string& entries,
                                  const std::map<std::string, std::string>& forms) {
    // The listing is at /bgxz/, so an entry's link "a.doc" has to be given in `forms` as
    // "/bgxz/a.doc". An entry listed but left out of `forms` is how the tests make a form fail.
    std::map<std::string, Reply> routes{{"/bgxz/", Reply{HttpOk(ListingPage(entries))}}};
    for (const auto& [target, bytes] : forms) routes[target] = Reply{HttpOk(bytes)};
    return routes;
}

// Runs twice into one folder, each time against another server. Nothing but the files in the
// folder links the two runs, so what is new or updated has to be worked out from their names.
TEST_F(KestrovaGet, TheReportSaysWhichFormsAreNewUpdatedSkippedOrFailed) {
    TempFolder out;
    TempFolder reports;
    // Only the literal title "表*" is that form's: this file is another form's.
    out.Write("表x(20080101).doc", "another form");
    {
        // In a block of its own, so that the first server is gone before the second run starts.
        const ScriptedServer first(Site(ListingEntry("08-01-01", "a.doc", "说明书") +
                                            ListingEntry("08-01-01", "b.doc", "权利要求书"),
                                        {{"/bgxz/a.doc", "A old"}, {"/bgxz/b.doc", "B"}}));
        const ProgramRun run = Run({first.Url("/bgxz/"), out.str()});
        EXPECT_EQ(run.exit_status, 0) << run.err;
        // These lines come after the summary, in the listing's order.
        EXPECT_TRUE(run.err.ends_with("new: 说明书 (20080101)\nnew: 权利要求书 (20080101)\n"))
            << run.err;
    }

    // A copy the clerk made is no earlier edition of the form.
    out.Write("说明书(副本).doc", "a copy");
    // A republished, B unchanged, C new, D gone from the site.
    const ScriptedServer second(Site(ListingEntry("10-01-01", "a2.doc", "说明书") +
                                         ListingEntry("08-01-01", "b.doc", "权利要求书") +
                                         ListingEntry("09-05-05", "c.doc", "说明书附图") +
                                         ListingEntry("08-06-20", "d.doc", "意见陈述书") +
                                         ListingEntry("08-01-01", "e.doc", "表*"),
                                     {{"/bgxz/a2.doc", "A new!"},
                                      {"/bgxz/b.doc", "B"},
                                      {"/bgxz/c.doc", "C"},
                                      {"/bgxz/e.doc", "E"}}));
    const fs::path report = reports.path() / "report.json";
    const ProgramRun run = Run({"--report", report.string(), second.Url("/bgxz/"), out.str()});
    EXPECT_EQ(run.exit_status, 1) << run.err;  // a form failed
    // Three files were fetched: "A new!" with 6 bytes, "C" and "E" with 1 each. 权利要求书 is skipped
    // because the first run saved it under the same date.
    ExpectSummary(run.err, 5, 3, 1, 1, 6 + 1 + 1, "failed: 意见陈述书: HTTP status 404\n");
    // The form that was skipped and the one that failed get no line. "表*" counts as new although
    // 表x(20080101).doc is there, which it would not if the star were taken as a pattern.
    EXPECT_TRUE(
        run.err.ends_with("updated: 说明书 20080101 -> 20100101\n"
                          "new: 说明书附图 (20090505)\n"
                          "new: 表* (20080101)\n"))
        << run.err;
    EXPECT_EQ(reports.Names(), Lines{"report.json"});  // no temporary file left beside it

    const json got = ReadJson(report);
    EXPECT_EQ(got["listing"], second.Url("/bgxz/"));
    EXPECT_EQ(got["end"], "completed");
    // A local time with its offset in digits; a bare time or a "Z" at the end would not match.
    const std::regex iso_time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)");
    for (const char* field : {"started", "ended"}) {
        EXPECT_TRUE(std::regex_match(got[field].get<std::string>(), iso_time)) << got[field];
    }
    EXPECT_EQ(got["counts"]["listed"], 5);
    EXPECT_EQ(got["counts"]["downloaded"], 3);
    EXPECT_EQ(got["counts"]["skipped"], 1);
    EXPECT_EQ(got["counts"]["failed"], 1);
    EXPECT_EQ(got["counts"]["bytes"], 8);
    EXPECT_TRUE(got["counts"]["seconds"].is_number());
    // Compared whole, so a field too many fails as well as one missing. A reason belongs to the
    // failed form only, previous_stamps to the downloaded ones, empty when no earlier edition was
    // there. The empty list has to be written json::array(), since {} would be null.
    const json forms = json::array({
        {{"title", "说明书"},
         {"stamp", "20100101"},
         {"address", second.Url("/bgxz/a2.doc")},
         {"outcome", "downloaded"},
         {"bytes", 6},
         {"attempts", 1},
         {"previous_stamps", {"20080101"}}},
        {{"title", "权利要求书"},
         {"stamp", "20080101"},
         {"address", second.Url("/bgxz/b.doc")},
         {"outcome", "skipped"},
         {"bytes", 0},
         {"attempts", 0}},
        {{"title", "说明书附图"},
         {"stamp", "20090505"},
         {"address", second.Url("/bgxz/c.doc")},
         {"outcome", "downloaded"},
         {"bytes", 1},
         {"attempts", 1},
         {"previous_stamps", json::array()}},
        {{"title", "意见陈述书"},
         {"stamp", "20080620"},
         {"address", second.Url("/bgxz/d.doc")},
         {"outcome", "failed"},
         {"reason", "HTTP status 404"},
         {"bytes", 0},
         {"attempts", 1}},
        {{"title", "表*"},
         {"stamp", "20080101"},
         {"address", second.Url("/bgxz/e.doc")},
         {"outcome", "downloaded"},
         {"bytes", 1},
         {"attempts", 1},
         {"previous_stamps", json::array()}},
    });
    EXPECT_EQ(got["forms"], forms) << got["forms"].dump(2);
}

// The server keeps its own count of requests, which is compared with the attempts the program
// reports.
TEST_F(KestrovaGet, AFormTriedAgainSaysHowManyAttemptsWereMade) {
    // 说明书 is always busy; 权利要求书 is busy once, then answers.
    std::mutex mutex;
    // How often each address was asked for. The server's handler fills it while the test's own
    // thread may read it, so it is used only under `mutex`.
    std::map<std::string, int> asked;
    const ScriptedServer site([&](const RawRequest& request) {
        const std::string target = request.Target();
        int times = 0;
        {
            const std::lock_guard lock(mutex);
            // Copied out under the lock, so that the answer below is chosen by this request's own
            // number even if another comes in meanwhile.
            times = ++asked[target];
        }
        if (target == "/bgxz/") {
            return Reply{HttpOk(ListingPage(ListingEntry("08-01-01", "a.doc", "说明书") +
                                            ListingEntry("08-01-01", "b.doc", "权利要求书")))};
        }
        // The first request for b.doc falls through to the 503 below, the second gets the form.
        if (target == "/bgxz/b.doc" && times > 1) return Reply{HttpOk("B")};
        return Reply{HttpStatus(503, "Service Unavailable")};
    });
    TempFolder out;
    TempFolder reports;
    const fs::path report = reports.path() / "report.json";
    const ProgramRun run = Run({"--report", report.string(), site.Url("/bgxz/"), out.str()});
    EXPECT_EQ(run.exit_status, 1) << run.err;
    // The log is the same as with no attempt repeated.
    ExpectLog(run.out, {"开始下载说明书...", "下载说明书出错！", "开始下载权利要求书..."});
    // The failed form is counted once, not once for each attempt. The number of attempts is added
    // to its line here, while in the report the reason stays bare and the number has a field of
    // its own.
    ExpectSummary(run.err, 2, 1, 0, 1, 1, "failed: 说明书: HTTP status 503 (3 attempts)\n");
    EXPECT_EQ(out.Names(), Lines{"权利要求书(20080101).doc"});
    const json got = ReadJson(report);
    ASSERT_EQ(got["forms"].size(), 2U) << got.dump(2);
    EXPECT_EQ(got["forms"][0]["attempts"], 3);
    EXPECT_EQ(got["forms"][0]["reason"], "HTTP status 503");
    // One busy answer and one good one; a form that came through in the end still shows that it
    // was tried again.
    EXPECT_EQ(got["forms"][1]["attempts"], 2);
    EXPECT_EQ(got["listing_attempts"], 1);
    // The server is still running, so the lock is needed here too.
    const std::lock_guard lock(mutex);
    EXPECT_EQ(asked,
              (std::map<std::string, int>{{"/bgxz/", 1}, {"/bgxz/a.doc", 3}, {"/bgxz/b.doc", 2}}));
}

// Each of the first three forms uses up its three attempts before it counts as failed. The third
// failure in a row ends the run, and the fourth form is not tried.
TEST_F(KestrovaGet, ASiteThatIsDownEndsTheRunAfterThreeFormsInARow) {
    const ScriptedServer site([](const RawRequest& request) {
        if (request.Target() == "/bgxz/") {
            return Reply{HttpOk(ListingPage(ListingEntry("08-01-01", "a.doc", "说明书") +
                                            ListingEntry("08-01-01", "b.doc", "权利要求书") +
                                            ListingEntry("08-01-01", "c.doc", "说明书附图") +
                                            ListingEntry("08-01-01", "d.doc", "摘要")))};
        }
        return Reply{HttpStatus(503, "Service Unavailable")};
    });
    TempFolder out;
    TempFolder reports;
    const fs::path report = reports.path() / "report.json";
    const ProgramRun run = Run({"--report", report.string(), site.Url("/bgxz/"), out.str()});
    EXPECT_EQ(run.exit_status, 1) << run.err;
    // Four listed but only three failed: the form not reached is in none of the other counts. The
    // "ended" line follows the failures and names the form at which the run stopped.
    ExpectSummary(run.err, 4, 0, 0, 3, 0,
                  "failed: 说明书: HTTP status 503 (3 attempts)\n"
                  "failed: 权利要求书: HTTP status 503 (3 attempts)\n"
                  "failed: 说明书附图: HTTP status 503 (3 attempts)\n"
                  "ended: 说明书附图: the site is down: 3 forms in a row failed, the last with "
                  "HTTP status 503\n");
    const json got = ReadJson(report);
    EXPECT_EQ(got["end"], "ended early");
    EXPECT_EQ(got["reason"],
              "the site is down: 3 forms in a row failed, the last with HTTP status 503");
    // An assertion that stops the test, because the next line reads the fourth entry.
    ASSERT_EQ(got["forms"].size(), 4U) << got.dump(2);
    EXPECT_EQ(got["forms"][3]["outcome"], "not reached");
    EXPECT_TRUE(out.Names().empty());
}

TEST_F(KestrovaGet, AReportOfARunThatEndedEarlyListsTheFormsNotReached) {
    // A folder in the way of the second form's name: no file can be made there.
    TempFolder out;
    // The folder has exactly the name b.doc would be saved under.
    fs::create_directory(out.path() / "权利要求书(20080101).doc");
    TempFolder reports;
    const ScriptedServer site(Site(ListingEntry("08-01-01", "a.doc", "说明书") +
                                       ListingEntry("08-01-01", "b.doc", "权利要求书") +
                                       ListingEntry("09-05-05", "c.doc", "说明书附图"),
                                   {{"/bgxz/a.doc", "A"}}));
    const fs::path report = reports.path() / "report.json";
    // The program inherits the umask from this process. With 022 a file made with the usual 0666
    // comes out as 0644, which the last check expects. The old mask is put back right after the
    // run.
    const mode_t umask_before = ::umask(022);
    const ProgramRun run = Run({"--report", report.string(), site.Url("/bgxz/"), out.str()});
    ::umask(umask_before);
    EXPECT_EQ(run.exit_status, 1) << run.err;
    // Why the run ended, before the summary, which counts every listed form.
    ExpectSummary(run.err, 3, 1, 0, 0, 1,
                  "ended: 权利要求书: a folder holds the form's name: Is a directory\n");
    const json got = ReadJson(report);
    EXPECT_EQ(got["end"], "ended early");
    EXPECT_EQ(got["counts"]["listed"], 3);
    ASSERT_EQ(got["forms"].size(), 3U) << got.dump(2);
    const std::vector<std::string> outcomes{"downloaded", "not reached", "not reached"};
    // Both the second and the third form are "not reached", but the reason belongs to the second
    // alone.
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        EXPECT_EQ(got["forms"][i]["outcome"], outcomes[i]) << i;
        EXPECT_EQ(got["forms"][i].contains("reason"), i == 1) << i;  // where it stopped
    }
    // A form that was not asked for still has its full address in the report.
    EXPECT_EQ(got["forms"][2]["address"], site.Url("/bgxz/c.doc"));
    // Made like any file of the user's, not private to the process.
    EXPECT_EQ(fs::status(report).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                    fs::perms::group_read | fs::perms::others_read);
}

// Writing to a pipe whose reader has gone raises SIGPIPE, which ends a process by default. The run
// has to live through it, save the remaining forms and write its report.
TEST_F(KestrovaGet, AClosedOutputEndsNeitherTheRunNorItsReport) {
    // The second form is slow, so that the reader of `| head -2` has gone when the third
    // form's line comes.
    struct Case {
        const char* name;
        // How many lines are read from each stream before it is closed: 0 closes it at once,
        // nullopt reads it to the end.
        testing::OutputReading reading;
        bool third_form_missing;
        int exit_status;
    };
    const std::vector<Case> cases{
        {"stdout read for two lines, as by head -2",
         {.out_lines = 2, .err_lines = std::nullopt},
         false,
         0},
        {"stderr closed at once", {.out_lines = std::nullopt, .err_lines = 0}, false, 0},
        {"both closed at once, a form failed", {.out_lines = 0, .err_lines = 0}, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> forms{{"/bgxz/a.doc", "A"}, {"/bgxz/b.doc", "B"}};
        // Without an address for it the third form gets a 404, which makes the run end with status
        // 1.
        if (!c.third_form_missing) forms["/bgxz/c.doc"] = "C";
        std::map<std::string, Reply> routes =
            Site(ListingEntry("08-01-01", "a.doc", "说明书") +
                     ListingEntry("08-01-01", "b.doc", "权利要求书") +
                     ListingEntry("08-01-01", "c.doc", "说明书附图"),
                 forms);
        routes["/bgxz/b.doc"].delay_before = std::chrono::milliseconds(300);
        const ScriptedServer site(routes);
        TempFolder out;
        TempFolder reports;
        const fs::path report = reports.path() / "report.json";
        // Calls the support function directly, because the fixture's Run has no way to pass how
        // the output is read.
        const ProgramRun run = testing::RunGet(
            KESTROVA_GET_PATH, {"--report", report.string(), site.Url("/bgxz/"), out.str()},
            config_.path(), c.reading);
        EXPECT_EQ(run.exit_status, c.exit_status) << run.err;  // -1: killed by SIGPIPE
        if (c.reading.out_lines == 2) {
            EXPECT_EQ(run.out, "开始下载说明书...\n开始下载权利要求书...\n");
        }
        // The summary can be checked only where stderr was read to its end.
        if (!c.reading.err_lines) ExpectSummary(run.err, 3, 3, 0, 0, 3);
        // Every form saved got its final name; no temporary file is left.
        Lines names{"权利要求书(20080101).doc", "说明书(20080101).doc"};
        if (!c.third_form_missing) names.emplace_back("说明书附图(20080101).doc");
        EXPECT_EQ(out.Names(), names);
        EXPECT_EQ(reports.Names(), Lines{"report.json"});
        // A missing report has already failed the check above. Going on here keeps the read from
        // throwing, so that the remaining cases still run.
        if (!fs::exists(report)) continue;
        const json got = ReadJson(report);
        EXPECT_EQ(got["end"], "completed");
        EXPECT_EQ(got["counts"]["downloaded"], c.third_form_missing ? 2 : 3);
    }
}

TEST_F(KestrovaGet, TextFromTheServerNeverReachesTheTerminalRaw) {
    // An ESC sequence that would retitle a terminal, a line feed that would forge a line.
    TempFolder out;
    TempFolder reports;
    // The title has three control characters: ESC, BEL and a line feed.
    const std::string title = "a\x1b]0;owned\x07\nfailed: b";
    const ScriptedServer site(Site(
        ListingEntry("08-01-01", "a.doc", title) + ListingEntry("08-01-01", "b.doc", "权利要求书"),
        {{"/bgxz/a.doc", "A"}, {"/bgxz/b.doc", "B"}}));
    const fs::path report = reports.path() / "report.json";
    const ProgramRun run = Run({"--report", report.string(), site.Url("/bgxz/"), out.str()});
    EXPECT_EQ(run.exit_status, 1) << run.err;
    // Each control character is shown as one "?", so the text stays on one line and "failed: b"
    // cannot pass for a line of the program's own.
    EXPECT_EQ(run.out, "开始下载a?]0;owned??failed: b...\n");
    // Such a title ends the run at the first form, so the good form behind it is not fetched
    // either: 2 listed, nothing downloaded, nothing counted as failed.
    ExpectSummary(run.err, 2, 0, 0, 0, 0,
                  "ended: a?]0;owned??failed: b: the title or date cannot be a file name\n");
    EXPECT_TRUE(out.Names().empty());
    EXPECT_EQ(ReadJson(report)["forms"][0]["title"], title);  // kept whole, JSON-escaped
}

// Shows the changes held in a saved report, without a run. Whatever is not a report gives one line
// on stderr, nothing on stdout and status 1.
TEST_F(KestrovaGet, ChangesOfSomethingThatIsNoReportSayWhatItIs) {
    TempFolder files;
    // The second form was skipped and has no stamp. It must neither give a line nor make the
    // report unreadable.
    const std::string report =
        R"({"forms": [{"title": "说明书", "stamp": "20100115", "outcome": "downloaded",)"
        R"( "previous_stamps": ["20080620"]}, {"title": "表", "outcome": "skipped"}]})";
    testing::WriteFile(files.path() / "report.json", report);
    testing::WriteFile(files.path() / "junk.json", "\x89PNG\r\n\x1a\n\xff\x00");
    testing::WriteFile(files.path() / "empty.json", "");
    // Valid JSON, but "forms" is an object where a report has a list.
    testing::WriteFile(files.path() / "other.json", R"({"forms": {"title": "说明书"}})");
    testing::WriteFile(files.path() / "odd.json",
                       R"({"forms": [{"title": 7, "outcome": "downloaded"}]})");
    // Read, a named pipe would wait for a writer for ever.
    ASSERT_EQ(::mkfifo((files.path() / "pipe.json").c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string file;
        std::string out;
        std::pair<std::string, std::string> err;  // before the file's path, after it
    };
    // The message is kept in two halves because the file's path, known only inside the loop,
    // stands between them.
    const std::pair<std::string, std::string> no_report{"kestrova-get: ",
                                                        " is not a report file\n"};
    const std::vector<Case> cases{
        {"a report", "report.json", "updated: 说明书 20080620 -> 20100115\n", {}},
        {"a folder", ".", "", no_report},
        {"a named pipe", "pipe.json", "", no_report},
        {"bytes that are no JSON", "junk.json", "", no_report},
        {"an empty file", "empty.json", "", no_report},
        {"JSON of another shape", "other.json", "", no_report},
        {"a title that is no text", "odd.json", "", no_report},
        {"nothing there",
         "missing.json",
         "",
         {"kestrova-get: cannot read the report ", ": No such file or directory\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (files.path() / c.file).string();
        const ProgramRun run = Run({"--changes", path});
        // An empty first half marks the case that succeeds.
        EXPECT_EQ(run.exit_status, c.err.first.empty() ? 0 : 1);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err.first.empty() ? "" : c.err.first + path + c.err.second);
    }
}

TEST_F(KestrovaGet, ChangesOfAForgedReportShowNoControlCharacterRaw) {
    // A report is a file anybody may have written: its texts are shown as a run's are, with
    // C1 controls and bidirectional overrides and isolates as "?" too.
    TempFolder files;
    const std::string report = R"({"forms": [{"title": "说明书\u202e\u0085x", )"
                               R"("stamp": "2010\u009b31m0115", "outcome": "downloaded", )"
                               R"("previous_stamps": ["2008\u20660620"]}]})";
    testing::WriteFile(files.path() / "report.json", report);
    const ProgramRun run = Run({"--changes", (files.path() / "report.json").string()});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    // One "?" for each character, not for each byte: U+202E is three bytes in UTF-8 but gives a
    // single mark. The stamps are cleaned in the same way as the title.
    EXPECT_EQ(run.out, "updated: 说明书??x 2008?0620 -> 2010?31m0115\n");
}

// The path is checked before anything is fetched. A refusal gives status 2, like a wrong argument,
// an empty stdout and one line that says why.
TEST_F(KestrovaGet, AReportPathThatWouldDestroyOrFailIsRefusedBeforeTheRun) {
    TempFolder sandbox;
    const fs::path out = sandbox.path() / "out";
    const fs::path reports = sandbox.path() / "reports";
    fs::create_directories(out);
    fs::create_directories(reports);
    const std::string form = (out / "说明书(20100115).doc").string();
    testing::WriteFile(form, "the form");
    testing::WriteFile(reports / "old.json", "{}");
    // The target is relative and so resolves beside the link, to old.json. A report written to the
    // link's name would take the place of the link.
    fs::create_symlink("old.json", reports / "link.json");
    // A named pipe stands for every file that is not a regular one; /dev/null itself is not
    // used, since a kestrova-get that took it would replace it for the whole machine.
    const fs::path pipe = reports / "pipe.json";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Not every machine can set such a folder up. why_not() is empty when it worked, and only then
    // is the case for it added below.
    const testing::UnwritableFolder read_only(sandbox.path() / "read-only");
    const ScriptedServer site(
        Site(ListingEntry("08-01-01", "b.doc", "权利要求书"), {{"/bgxz/b.doc", "B"}}));
    struct Case {
        const char* name;
        std::string report;
        std::string why;  // empty: the report is written there
    };
    // The temporary name is that of the very form the site lists, reached through "..": the
    // folders must be compared as places, not as spelt. The last two cases are allowed, even one
    // in the save folder and one over an earlier report.
    std::vector<Case> cases{
        {"a named pipe", pipe.string(),
         "it is not a regular file but a device, a pipe or a socket"},
        {"a folder", reports.string(), "it is a folder"},
        {"a link", (reports / "link.json").string(),
         "it is a link, which the report would replace"},
        {"a form in the save folder", form,
         "it ends in .doc, as a document does; a report is JSON"},
        {"a document elsewhere, in capitals", (reports / "notes.PDF").string(),
         "it ends in .pdf, as a document does; a report is JSON"},
        {"a form's temporary name in the save folder, spelt another way",
         (reports / ".." / "out" / "权利要求书(20080101).doc.part").string(),
         "a form of the run could take that name in the save folder"},
        {"a folder that does not exist", (reports / "no such folder" / "r.json").string(),
         "its folder does not exist"},
        {"a name ending in a separator", (reports / "new").string() + "/",
         "it names a folder, not a file"},
        {"another name in the save folder", (out / "run.json").string(), ""},
        {"an earlier report", (reports / "old.json").string(), ""},
    };
    if (read_only.why_not().empty()) {
        cases.push_back({"a folder that cannot be written", (read_only.path() / "r.json").string(),
                         "no file can be made in its folder: Read-only file system"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = Run({"--report", c.report, site.Url("/bgxz/"), out.string()});
        // An allowed path: the run has to complete and leave its report there. In the second such
        // run the form is already saved, which does not matter here.
        if (c.why.empty()) {
            EXPECT_EQ(run.exit_status, 0) << run.err;
            EXPECT_EQ(ReadJson(c.report)["end"], "completed");
            continue;
        }
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.out, "") << "the run started";
        // The path is repeated just as it was given, with ".." or a trailing separator left in it.
        EXPECT_EQ(run.err,
                  "kestrova-get: the report cannot go to " + c.report + ": " + c.why + "\n");
    }
    // Nothing that was there has been replaced, and nothing was left beside it.
    EXPECT_EQ(ReadFile(form), "the form");
    EXPECT_TRUE(fs::is_symlink(reports / "link.json"));
    EXPECT_TRUE(fs::is_fifo(pipe));
    std::vector<std::string> in_reports;
    for (const auto& entry : fs::directory_iterator(reports)) {
        in_reports.push_back(entry.path().filename().string());
    }
    std::sort(in_reports.begin(), in_reports.end());
    // old.json is still there under its name but now holds a real report. The names refused, such
    // as "new" and notes.PDF, were never made, nor was any file left from trying out the folder.
    EXPECT_EQ(in_reports, (Lines{"link.json", "old.json", "pipe.json"}));
}

TEST_F(KestrovaGet, AReportThatCannotBeWrittenFailsTheRunAndSaysSo) {
    // The report's folder has room for a new name but not for its bytes.
    TempFolder out;
    TempFolder sandbox;
    const fs::path reports = sandbox.path() / "full";
    const testing::TinyMount tiny(reports, "size=64k");
    // Mounting may not be possible for the user or the machine; the test then says why and is
    // skipped.
    if (!tiny.mounted()) GTEST_SKIP() << tiny.why_not();
    {
        std::ofstream filler(reports / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        // Writes blocks of 4096 until the 64 KB are used up. The flush after each block sends it
        // to the file system at once, so the full disk shows in the stream's state and ends the
        // loop.
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
            filler.flush();
        }
    }
    const ScriptedServer site(
        Site(ListingEntry("08-01-01", "b.doc", "权利要求书"), {{"/bgxz/b.doc", "B"}}));
    const std::string report = (reports / "report.json").string();
    const ProgramRun run = Run({"--report", report, site.Url("/bgxz/"), out.str()});
    // Every form was saved, yet the status is 1: a caller who asked for a report must be able to
    // tell that there is none.
    EXPECT_EQ(run.exit_status, 1);
    // The message is the last thing on stderr, after the summary, because the report is written
    // when the run is over.
    EXPECT_TRUE(run.err.ends_with("kestrova-get: cannot write the report " + report +
                                  ": it cannot be written: No space left on device\n"))
        << run.err;
    EXPECT_EQ(ReadFile(out.path() / "权利要求书(20080101).doc"), "B");  // the run itself went on
    EXPECT_FALSE(fs::exists(report));
    // The half-written file under the temporary name has to be removed too, or it would go on
    // taking up space on the full disk.
    EXPECT_FALSE(fs::exists(report + ".part"));
}

}  // namespace
}  // namespace kestrova
