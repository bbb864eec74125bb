// Whole runs of kestrova-get.exe, the Windows build, under Wine, beside whole runs of the Linux
// kestrova-get against the same real servers on loopback: the Windows build must save the same
// files, print the same lines and write the same report.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/fixtures.h"
#include "tests/support/kestrova_get.h"
#include "tests/support/locale.h"
#include "tests/support/real_servers.h"
#include "tests/support/scripted_server.h"
#include "text/utf8_path.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Contents;
using testing::EnvironmentChanges;
using testing::Nginx;
using testing::ProgramRun;
using testing::RandomBytes;
using testing::ReadFile;
using testing::ReportFacts;
using testing::SiteForm;
using testing::TempFolder;
using testing::WithoutSeconds;
using Lines = std::vector<std::string>;
using namespace std::string_literals;

// Wine's first start in a prefix makes the prefix, which takes a while.
constexpr auto kWineCap = std::chrono::seconds(180);

// A Linux path as a Windows program under Wine names it: on drive Z:, which Wine maps to /.
std::string WindowsPath(const fs::path& path) {
    std::string windows = "Z:" + path.string();
    std::replace(windows.begin(), windows.end(), '/', '\\');
    return windows;
}

// The command that runs a Windows program under Wine through scripts/wine-run.sh, in the
// prefix the build names (KESTROVA_WINEPREFIX, when set, names another).
Lines UnderWine(const Lines& argv) {
    Lines command{KESTROVA_WINE_RUN, std::string("--prefix=") + KESTROVA_WINE_PREFIX};
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

ProgramRun RunUnderWine(const Lines& argv, const EnvironmentChanges& environment) {
    return testing::RunToEnd(UnderWine(argv), environment, kWineCap);
}

// Wine starts processes of its own (services, devices) with the first program of a session,
// and they inherit that program's output. Started here with the output going to a file: were
// a run's pipes held by them, the run would never seem to end while a kept wineserver keeps
// them alive.
void StartWineSession() {
    const TempFolder folder;
    testing::ChildProcess session(UnderWine({"cmd", "/c", "exit"}), folder.path() / "session.log");
    const auto until = std::chrono::steady_clock::now() + kWineCap;
    while (session.Running() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Wine takes the Windows user's locale, and with it the system's code page and the decimal
// separator, from the Unix locale, which need not be installed: the ones a test names are
// built when it first asks. "C.UTF-8" is Wine's English one (code page 1252).
class WineLocales {
  public:
    // The environment of a run in `locale` ("zh_CN.UTF-8"); nullopt when it cannot be built.
    [[nodiscard]] std::optional<EnvironmentChanges> For(const std::string& locale) {
        const std::string language = locale.substr(0, locale.find('.'));
        if (locale != "C.UTF-8" && !built_.contains(language)) {
            built_[language] = testing::BuildLocale(folder_.path(), language);
        }
        if (locale != "C.UTF-8" && !built_[language]) return std::nullopt;
        return EnvironmentChanges{
            {"LOCPATH", folder_.str()}, {"LC_ALL", locale}, {"LANG", std::nullopt}};
    }

  private:
    TempFolder folder_;
    std::map<std::string, bool> built_;
};

// kestrova-get.exe copied into a folder of its own, so that whatever lies beside it is the
// test's. An empty setproxy.ini lies there unless a test takes it away: the settings under
// %APPDATA% then never count.
class WindowsGet {
  public:
    WindowsGet() {
        fs::copy_file(KESTROVA_WINDOWS_GET, program());
        SetSettingsBeside("");
    }
    [[nodiscard]] fs::path program() const { return folder_.path() / "kestrova-get.exe"; }
    // Writes setproxy.ini beside the program, or removes it.
    void SetSettingsBeside(const std::optional<std::string>& text) const {
        if (text) {
            testing::WriteFile(folder_.path() / "setproxy.ini", *text);
        } else {
            fs::remove(folder_.path() / "setproxy.ini");
        }
    }
    [[nodiscard]] ProgramRun Run(const Lines& args, const EnvironmentChanges& environment = {
                                                        {"LC_ALL", "C.UTF-8"}}) const {
        Lines argv{program().string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunUnderWine(argv, environment);
    }

  private:
    TempFolder folder_;
};

// The folder Windows keeps the user's roaming settings in (%APPDATA%) in the Wine prefix, as a
// Linux path: asked of Wine itself, so that neither the prefix's place nor the user's name is
// guessed.
fs::path WineAppData() {
    const ProgramRun echo = RunUnderWine({"cmd", "/c", "echo %APPDATA%"}, {});
    const std::string windows = echo.out.substr(0, echo.out.find_first_of("\r\n"));
    const ProgramRun unix = RunUnderWine({"winepath", "-u", windows}, {});
    return unix.out.substr(0, unix.out.find_first_of("\r\n"));
}

// Removes a file, and its folder when that is left empty, when the test ends, however it ends.
class RemovedAtEnd {
  public:
    explicit RemovedAtEnd(fs::path path) : path_(std::move(path)) {}
    ~RemovedAtEnd() {
        std::error_code ignored;
        fs::remove(path_, ignored);
        fs::remove(path_.parent_path(), ignored);
    }
    RemovedAtEnd(const RemovedAtEnd&) = delete;
    RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;

  private:
    fs::path path_;
};

Lines Names(const std::map<std::string, std::string>& contents) {
    Lines names;
    for (const auto& [name, bytes] : contents) names.push_back(name);
    return names;
}

// Both builds' output of one run, as a test compares them.
void ExpectSameOutput(const ProgramRun& windows, const ProgramRun& linux) {
    EXPECT_EQ(windows.exit_status, linux.exit_status) << windows.err;
    EXPECT_EQ(WithoutSeconds(windows.out), WithoutSeconds(linux.out));
    EXPECT_EQ(WithoutSeconds(windows.err), WithoutSeconds(linux.err));
    // Lines end in LF alone, through a pipe as on Linux.
    EXPECT_EQ(windows.out.find('\r'), std::string::npos);
    EXPECT_EQ(windows.err.find('\r'), std::string::npos);
}

class WindowsBuild : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        StartWineSession();
        locales_ = new WineLocales;  // for the suite: TearDownTestSuite deletes it
    }
    static void TearDownTestSuite() {
        delete locales_;
        locales_ = nullptr;
    }

    void SetUp() override {
        if (testing::NginxBinary().empty()) {
            GTEST_SKIP() << "nginx is not installed at /usr/sbin/nginx (./test.sh installs it)";
        }
        nginx_ = std::make_unique<Nginx>(www_.path());
    }

    [[nodiscard]] ProgramRun RunLinux(const Lines& args) const {
        return testing::RunGet(KESTROVA_GET_PATH, args, config_.path());
    }

    static WineLocales* locales_;
    TempFolder config_;
    TempFolder www_;
    std::unique_ptr<Nginx> nginx_;
    WindowsGet windows_;
};

WineLocales* WindowsBuild::locales_ = nullptr;

// One site saved by both builds into folders named in Chinese, with a listing whose address is
// typed in Chinese too: the same names (the titles' GBK bytes read as code page 936), the same
// bytes, the same lines and the same report; and the next run skips every saved form. The
// Windows build runs on an English and on a Chinese Windows, whose code pages differ.
TEST_F(WindowsBuild, SavesTheSameFilesPrintsTheSameLinesAndWritesTheSameReport) {
    const std::string gbk_folder = "\xCF\xC2\xD4\xD8";  // 下载
    const std::vector<SiteForm> forms{
        {"08-01-15", "1.doc", "发明专利请求书", gbk_folder + "/1.doc", RandomBytes(70001, 1)},
        {"09-12-01", "2.doc", "权利要求书", gbk_folder + "/2.doc", "claims\r\n\x1A\0tail"s},
        // Second bytes 0x5C and 0x7C, which are '\' and '|' on their own.
        {"10-02-03", "/doc/3.doc", "誠亅（附页）", "doc/3.doc", "\\|"},
        {"10-02-04", "../doc/big.doc", "说明书附图", "doc/big.doc", RandomBytes(3 << 20, 3)},
        {"11-11-30", "4.doc", "实用新型专利请求书", "doc/4.doc", ""},
        {"12-01-01", "lost.doc", "意见陈述书", "", ""},
    };
    testing::WriteSite(www_.path(), fs::path(gbk_folder) / "index.html", forms);
    const std::string url = nginx_->Url("/下载/");
    const std::string folder = "表格 下载";
    const auto prepare = [&](const TempFolder& root) {
        // An earlier edition of one form, so that the run has an update to tell.
        root.Write(folder + "/说明书附图(20080101).doc", "earlier");
        return root.path() / Utf8Path(folder);
    };

    const TempFolder linux_root;
    const TempFolder linux_reports;
    const fs::path linux_out = prepare(linux_root);
    const ProgramRun linux_first =
        RunLinux({"--report", (linux_reports.path() / "r.json").string(), url, linux_out.string()});
    EXPECT_EQ(linux_first.exit_status, 1) << linux_first.err;  // the lost form
    const ProgramRun linux_second = RunLinux({url, linux_out.string()});
    const std::map<std::string, std::string> linux_saved = Contents(linux_out);
    EXPECT_EQ(Names(linux_saved),
              (Lines{"发明专利请求书(20080115).doc", "实用新型专利请求书(20111130).doc",
                     "权利要求书(20091201).doc", "誠亅（附页）(20100203).doc",
                     "说明书附图(20080101).doc", "说明书附图(20100204).doc"}));

    for (const char* locale : {"C.UTF-8", "zh_CN.UTF-8"}) {
        SCOPED_TRACE(locale);
        const std::optional<EnvironmentChanges> environment = locales_->For(locale);
        if (!environment) {
            ADD_FAILURE() << "localedef cannot build " << locale;
            continue;
        }
        const TempFolder root;
        const TempFolder reports;
        const fs::path out = prepare(root);
        const ProgramRun first = windows_.Run(
            {"--report", WindowsPath(reports.path() / "r.json"), url, WindowsPath(out)},
            *environment);
        ExpectSameOutput(first, linux_first);
        EXPECT_EQ(root.Names(), Lines{folder});
        const std::map<std::string, std::string> saved = Contents(out);
        EXPECT_EQ(Names(saved), Names(linux_saved));
        EXPECT_TRUE(saved == linux_saved) << "the files' bytes differ";
        EXPECT_EQ(ReportFacts(reports.path() / "r.json"),
                  ReportFacts(linux_reports.path() / "r.json"));

        const ProgramRun second = windows_.Run({url, WindowsPath(out)}, *environment);
        ExpectSameOutput(second, linux_second);
        EXPECT_TRUE(Contents(out) == saved) << "the second run changed the files";
    }
}

// setproxy.ini beside kestrova-get.exe is read first; without it, the one in
// %APPDATA%\Kestrova of the Windows user. Either sends the run through tinyproxy, with the
// credentials it asks for.
TEST_F(WindowsBuild, ReadsSetproxyIniBesideTheProgramElseUnderAppData) {
    if (testing::TinyproxyBinary().empty()) {
        GTEST_SKIP() << "tinyproxy is not installed at /usr/bin/tinyproxy (./test.sh installs it)";
    }
    const testing::Tinyproxy proxy("kestrova", "Tp-s3cret.42");
    testing::WriteSite(www_.path(), "bgxz/index.html",
                       {{"08-01-15", "/doc/1.doc", "发明专利请求书", "doc/1.doc", "form one"},
                        {"09-12-01", "2.doc", "权利要求书", "doc/2.doc", "form two"}});
    const std::string settings =
        "[proxyinf]\r\nsvr=127.0.0.1\r\nport=" + std::to_string(proxy.port()) +
        "\r\nuser=kestrova\r\npass=Tp-s3cret.42\r\nflag=1\r\n";
    const Lines requests{"GET " + nginx_->Url("/bgxz/") + " HTTP/1.1",
                         "GET " + nginx_->Url("/doc/1.doc") + " HTTP/1.1",
                         "GET " + nginx_->Url("/doc/2.doc") + " HTTP/1.1"};
    const fs::path app_data_file = WineAppData() / "Kestrova" / "setproxy.ini";
    const RemovedAtEnd app_data_settings(app_data_file);
    struct Case {
        const char* name;
        std::optional<std::string> beside;  // setproxy.ini beside the program, or none
        bool in_app_data;
    };
    const Case cases[] = {
        {"beside the program", settings, false},
        {"under %APPDATA%, none beside the program", std::nullopt, true},
        // The one beside the program wins even when it sets no proxy.
        {"beside the program and under %APPDATA%", "", true},
    };
    std::size_t proxied = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        windows_.SetSettingsBeside(c.beside);
        if (c.in_app_data) {
            fs::create_directories(app_data_file.parent_path());
            testing::WriteFile(app_data_file, settings);
        }
        const TempFolder out;
        const ProgramRun run = windows_.Run({nginx_->Url("/bgxz/"), WindowsPath(out.path())});
        EXPECT_EQ(run.exit_status, 0) << run.err << proxy.LogTail();
        EXPECT_EQ(out.Names(), (Lines{"发明专利请求书(20080115).doc", "权利要求书(20091201).doc"}));
        if (c.beside != "") proxied += requests.size();
        EXPECT_EQ(proxy.Requests().size(), proxied) << proxy.LogTail();
    }
    // The listing first; its forms after it in either order, since they download side by side.
    const Lines all = proxy.Requests();
    Lines first_run(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(
                                                   std::min(all.size(), requests.size())));
    if (first_run.size() > 1) std::sort(first_run.begin() + 1, first_run.end());
    EXPECT_EQ(first_run, requests);
}

// HTTPS through Windows' own TLS (Schannel), trusting the test authority that SSL_CERT_FILE
// names: the good site is saved, a self-signed one refused, as by the Linux build. Schannel has
// no folder of certificates: SSL_CERT_DIR, which many Linux set-ups export, must not matter.
// The sites are asked for by name: libcurl 7.88 matches Schannel's certificates against DNS
// names only, never against an IP address.
TEST_F(WindowsBuild, SavesOverHttpsTrustingTheGivenAuthority) {
    const TempFolder authority;
    testing::MakeTestAuthority(authority.path());
    const testing::TlsNginx tls(www_.path(), authority.path());
    testing::WriteSite(
        www_.path(), "bgxz/index.html",
        {{"09-12-01", "/doc/2.doc", "权利要求书", "doc/2.doc", RandomBytes(5000, 2)}});
    const std::string ca_file = WindowsPath(authority.path() / "ca.crt");
    struct Case {
        const char* name;
        testing::TlsSite site;
        std::optional<std::string> ca_folder;  // SSL_CERT_DIR
        Lines files;
    };
    const Case cases[] = {
        {"certificate of the trusted authority",
         testing::TlsSite::kGood,
         std::nullopt,
         {"权利要求书(20091201).doc"}},
        {"SSL_CERT_DIR set as well",
         testing::TlsSite::kGood,
         WindowsPath(authority.path()),
         {"权利要求书(20091201).doc"}},
        {"self-signed certificate", testing::TlsSite::kSelfSigned, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempFolder out;
        std::string url = tls.HttpsUrl(c.site, "/bgxz/");
        url.replace(url.find("127.0.0.1"), 9, "localhost");
        const ProgramRun windows = windows_.Run(
            {url, WindowsPath(out.path())},
            {{"LC_ALL", "C.UTF-8"}, {"SSL_CERT_FILE", ca_file}, {"SSL_CERT_DIR", c.ca_folder}});
        EXPECT_EQ(out.Names(), c.files) << windows.err;
        const TempFolder linux_out;
        const ProgramRun linux =
            testing::RunToEnd({KESTROVA_GET_PATH, url, linux_out.str()},
                              {{"XDG_CONFIG_HOME", config_.str()},
                               {"LC_ALL", "C"},
                               {"SSL_CERT_FILE", (authority.path() / "ca.crt").string()},
                               {"SSL_CERT_DIR", authority.str()}});
        EXPECT_EQ(windows.exit_status, linux.exit_status);
        EXPECT_EQ(WithoutSeconds(windows.out), WithoutSeconds(linux.out));
    }
}

// Where the site offers HTTP/2, kestrova-get.exe's forms in flight are streams of the listing's
// connection too (Schannel negotiates h2 by ALPN; scripts/patches/curl-schannel-alpn.patch),
// and what it says, saves and reports is what a run one by one does.
TEST_F(WindowsBuild, FormsInFlightOverHttpsAreStreamsOfOneHttp2Connection) {
    const TempFolder authority;
    testing::MakeTestAuthority(authority.path());
    const testing::TlsNginx tls(www_.path(), authority.path());
    const std::vector<SiteForm> forms = testing::WriteNumberedForms(www_.path(), 30);
    std::string url = tls.HttpsUrl(testing::TlsSite::kGood, "/bgxz/index.html");
    url.replace(url.find("127.0.0.1"), 9, "localhost");  // Schannel matches DNS names only
    const EnvironmentChanges environment{
        {"LC_ALL", "C.UTF-8"}, {"SSL_CERT_FILE", WindowsPath(authority.path() / "ca.crt")}};
    const TempFolder reports;
    const TempFolder one_by_one;
    const ProgramRun serial =
        windows_.Run({"--parallel", "1", "--report", WindowsPath(reports.path() / "1.json"), url,
                      WindowsPath(one_by_one.path())},
                     environment);
    const std::size_t serial_requests = tls.AccessLogOf(testing::TlsSite::kGood).size();
    const TempFolder out;
    const ProgramRun run = windows_.Run(
        {"--report", WindowsPath(reports.path() / "n.json"), url, WindowsPath(out.path())},
        environment);
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_EQ(serial.exit_status, 0) << serial.err;
    EXPECT_EQ(WithoutSeconds(run.out), WithoutSeconds(serial.out));
    EXPECT_EQ(WithoutSeconds(run.err), WithoutSeconds(serial.err));
    EXPECT_EQ(ReportFacts(reports.path() / "n.json"), ReportFacts(reports.path() / "1.json"));
    testing::ExpectSavedForms(out, forms);
    const Lines all = tls.AccessLogOf(testing::TlsSite::kGood);
    ASSERT_EQ(all.size(), serial_requests + 31);
    const Lines log(all.begin() + static_cast<std::ptrdiff_t>(serial_requests), all.end());
    for (const std::string& line : log) {
        EXPECT_NE(line.find(" HTTP/2.0\""), std::string::npos) << line;
    }
    EXPECT_EQ(testing::LoggedConnections(log).size(), 1U) << log.front();
}

// Scripts read the summary, so its seconds have a full stop on a German Windows too; the
// completion line, for people, has the user's comma.
TEST_F(WindowsBuild, TheSummarysSecondsHaveAFullStopUnderACommaLocale) {
    const std::optional<EnvironmentChanges> german = locales_->For("de_DE.UTF-8");
    if (!german) GTEST_SKIP() << "localedef cannot build de_DE.UTF-8 here";
    // Slow forms, so that the run takes long enough to have hundredths.
    testing::Reply slow{testing::HttpOk("form")};
    slow.delay_before = std::chrono::milliseconds(30);
    const testing::ScriptedServer site(
        {{"/bgxz/", testing::Reply{testing::HttpOk(testing::ListingPage(
                        testing::ListingEntry("08-01-15", "a.doc", "权利要求书")))}},
         {"/bgxz/a.doc", slow}});
    const TempFolder out;
    const ProgramRun run = windows_.Run({site.Url("/bgxz/"), WindowsPath(out.path())}, *german);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    testing::ExpectSummary(run.err, 1, 1, 0, 0, 4);
    const Lines lines = testing::SplitLines(run.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(
        std::regex_match(lines.back(), std::regex("下载完毕,共费时[0-9]+(,[0-9]{1,2})?秒！")))
        << lines.back();
}

// Windows hands a program its arguments as UTF-16: help, mistakes and an address typed in
// Chinese read the same as on Linux, and the address goes out in GBK.
TEST_F(WindowsBuild, ArgumentsReadTheSameAsOnLinux) {
    const testing::ScriptedServer site([](const testing::RawRequest&) {
        return testing::Reply{testing::HttpStatus(404, "Not Found")};
    });
    const std::string chinese = site.Url("/表格/");
    const struct {
        const char* name;
        Lines args;
        bool with_folder;  // a save folder after the arguments
    } cases[] = {
        {"help", {"--help"}, false},
        {"no arguments", {}, false},
        {"unknown option", {"--x", chinese, "out"}, false},
        {"report without its file", {"--report", chinese, "out"}, false},
        {"address only, in Chinese", {chinese}, false},
        {"a Chinese address the site does not have", {chinese}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempFolder out;
        Lines windows_args = c.args;
        Lines linux_args = c.args;
        if (c.with_folder) {
            windows_args.push_back(WindowsPath(out.path()));
            linux_args.push_back(out.str());
        }
        ExpectSameOutput(windows_.Run(windows_args), RunLinux(linux_args));
    }
    const std::vector<testing::RawRequest> requests = site.requests();
    ASSERT_EQ(requests.size(), 2U);
    for (const testing::RawRequest& request : requests) {
        EXPECT_EQ(request.Target(), "/\xB1\xED\xB8\xF1/");
    }
}

}  // namespace
}  // namespace kestrova
