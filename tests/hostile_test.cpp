// Hostile servers and pages: every answer below must end in a clear log line, with no crash,
// no hang past the time-out, no half file under a final name and nothing outside the folder.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <thread>

#include "job/getdoc.h"
#include "job/part_file.h"
#include "tests/support/bytes.h"
#include "tests/support/completion_line.h"
#include "tests/support/fixtures.h"
#include "tests/support/platform.h"
#include "tests/support/scratch_disk.h"
#include "tests/support/scripted_server.h"
#include "tests/support/timeouts.h"
#include "tests/support/unwritable_folder.h"
#include "text/gbk.h"
#include "text/utf8_path.h"

namespace kestrova {
namespace {

using testing::FailedForm;
using testing::Failures;
using testing::kWindows;
using namespace std::string_literals;
using testing::HttpOk;
using testing::kForSlowDisks;
using testing::kForStallingServers;
using testing::kQuick;
using testing::ListingEntry;
using testing::ListingPage;
using testing::RawRequest;
using testing::RecordingSink;
using testing::Repeat;
using testing::Reply;
using testing::ScriptedServer;
using testing::TempFolder;
using Kind = Failure::Kind;
using Lines = std::vector<std::string>;

using Outcome = testing::JobRun;

Outcome RunJob(const std::string& url, const std::string& dir) {
    return testing::RunJob(url, dir, kForStallingServers);
}

// A listing of one form, the claims form, at /doc/form.doc, answered by `form`.
std::map<std::string, Reply> OneForm(Reply form) {
    return {{"/bgxz/",
             Reply{HttpOk(ListingPage(ListingEntry("08-01-15", "/doc/form.doc", "权利要求书")))}},
            {"/doc/form.doc", std::move(form)}};
}

constexpr const char* kFormFile = "权利要求书(20080115).doc";
// The form's title as the listing writes it.
const ByteText kClaimsForm = Utf8ToGbk("权利要求书").value();

// The run's failed forms: the one titled `title` with `failure`, or none when there is none.
void ExpectFailures(const JobReport& report, const ByteText& title,
                    std::optional<Failure::Kind> failure) {
    std::vector<FailedForm> expected;
    if (failure) expected.push_back({title, *failure});
    EXPECT_EQ(Failures(report), expected);
}

// Only the save folder may appear in the sandbox, and only final names or nothing in it.
void ExpectNothingStrayIn(const TempFolder& sandbox, const std::filesystem::path& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.path())) {
        EXPECT_EQ(entry.path(), folder) << "written outside the folder";
    }
    if (!std::filesystem::exists(folder)) return;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        EXPECT_FALSE(PathUtf8(entry.path()).ends_with(".part")) << entry.path();
    }
}

TEST(HostileAnswers, FramingAndConnectionFaultsFailTheFormAndLeaveNoFile) {
    struct Case {
        const char* name;
        Reply form;
        std::optional<Kind> failure;  // how the form must fail; none: it is saved
        std::string body = "";        // what the file holds when saved
    };
    const std::string head = "HTTP/1.1 200 OK\r\n";
    const auto closing = [](std::string answer) { return Reply{std::move(answer), {}, true}; };
    // Where libcurl refuses a head before it reaches the answer reader, the failure is kNetwork
    // with libcurl's words; a chunk size it cannot read it reports as a receive error, which
    // reads as a lost connection (and is tried again).
    const std::vector<Case> cases{
        {"content-length shorter than the body: the length wins",
         {head + "Content-Length: 3\r\n\r\nhello"},
         std::nullopt,
         "hel"},
        {"content-length longer than the body", closing(head + "Content-Length: 9\r\n\r\nhello"),
         Kind::kConnection},
        {"content-length not a number", closing(head + "Content-Length: crap\r\n\r\nhello"),
         Kind::kNetwork},
        {"content-length negative", closing(head + "Content-Length: -6\r\n\r\nhello"),
         Kind::kNetwork},
        {"content-length 2^63", closing(head + "Content-Length: 9223372036854775808\r\n\r\nhello"),
         Kind::kRefusedAnswer},
        {"two conflicting content-lengths",
         closing(head + "Content-Length: 5\r\nContent-Length: 3\r\n\r\nhello"),
         Kind::kRefusedAnswer},
        {"chunk size not hex",
         closing(head + "Transfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n"),
         Kind::kConnection},
        {"chunk size huge",
         closing(head + "Transfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFF\r\nhello\r\n"),
         Kind::kConnection},
        {"chunk size negative",
         closing(head + "Transfer-Encoding: chunked\r\n\r\n-5\r\nhello\r\n0\r\n\r\n"),
         Kind::kConnection},
        {"head without its blank line", closing(head + "Content-Length: 5\r\n"), Kind::kConnection},
        {"NUL in a header", closing(head + "X-A: a\0b\r\nContent-Length: 1\r\n\r\nz"s),
         Kind::kNetwork},
        {"header line over 16384 bytes",
         closing(head + "X-A: " + std::string(17000, 'a') + "\r\nContent-Length: 1\r\n\r\nz"),
         Kind::kRefusedAnswer},
        {"HTTP/0.9 answer", closing("just the document\r\n"), Kind::kNetwork},
        // libcurl reads 404 here; the line after it is a header, not a second status line.
        {"a 404 whose head holds a line like a 200 status line",
         {"HTTP/1.1 404 Not Found\r\nHTTP/1.1 200 OK: x\r\nContent-Length: 4\r\n\r\nform"},
         Kind::kHttpStatus},
        {"bad status line", closing("HTTP/1.1 OK\r\nContent-Length: 1\r\n\r\nz"), Kind::kNetwork},
        {"1xx without a final answer", closing("HTTP/1.1 100 Continue\r\n\r\n"), Kind::kConnection},
        {"reset in the middle of the body",
         {head + "Content-Length: 100\r\n\r\nsome", {}, false, false, true},
         Kind::kConnection},
        {"stall before the answer", {"", {}, false, true}, Kind::kTimedOut},
        {"stall in the middle of the body",
         {head + "Content-Length: 100\r\n\r\nsome", {}, false, true},
         Kind::kTimedOut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(OneForm(c.form));
        TempFolder sandbox;
        const auto folder = sandbox.path() / "forms";
        const Outcome out = RunJob(server.Url("/bgxz/"), PathUtf8(folder));
        ASSERT_GE(out.lines.size(), 2u);
        EXPECT_EQ(out.lines[0], "开始下载权利要求书...");
        ExpectFailures(out.report, kClaimsForm, c.failure);
        if (!c.failure) {
            EXPECT_EQ(testing::ReadFile(folder / Utf8Path(kFormFile)), c.body);
        } else {
            EXPECT_EQ(out.lines[1], "下载权利要求书出错！");
            EXPECT_FALSE(std::filesystem::exists(folder / Utf8Path(kFormFile)));
        }
        EXPECT_TRUE(out.lines.back().starts_with("下载完毕"));
        ExpectNothingStrayIn(sandbox, folder);
    }
}

// Each answer comes as the first form of a job, with a second form after it on the same
// connection: whatever the first answer does to the client, the second still arrives.
TEST(HostileAnswers, AnswersThatMustNotBeStoredFailAloneAndTheJobGoesOn) {
    struct Case {
        const char* name;
        std::string answer;
        std::optional<Kind> failure;  // how the first form must fail; none: it is saved
        std::string body = "";        // what the first file holds when saved
        bool close_after = false;     // the server closes after the answer
    };
    const std::string head = "HTTP/1.1 200 OK\r\n";
    std::string big_head = head;
    while (big_head.size() <= std::size_t{300} * 1024)
        big_head += "X-Filler: " + std::string(100, 'f') + "\r\n";
    // libcurl refuses a line folded onto the status line itself (kNetwork, with its words).
    const std::vector<Case> cases{
        {"first header line folded onto the status line",
         head + " X: y\r\nContent-Length: 6\r\n\r\n-foo-\n", Kind::kNetwork},
        {"first header line folded, LF line ends",
         "HTTP/1.1 200 OK\n\tX: y\nContent-Length: 6\n\n-foo-\n", Kind::kNetwork},
        {"transfer coding after chunked",
         head + "Transfer-Encoding: chunked, another\r\n\r\n2\r\nhi\r\n0\r\n\r\n",
         Kind::kRefusedAnswer},
        {"chunked twice, then another coding",
         head + "Transfer-Encoding: chunked, chunked, another\r\n\r\n2\r\nhi\r\n0\r\n\r\n",
         Kind::kRefusedAnswer},
        {"unknown transfer coding",
         head + "Transfer-Encoding: identityx\r\nContent-Length: 2\r\n\r\nhi",
         Kind::kRefusedAnswer},
        {"identity codings with a length",
         head + "Transfer-Encoding: identity, identity\r\nContent-Length: 2\r\n\r\nhi",
         std::nullopt, "hi", true},
        {"bare CR inside a header line",
         head + "Server: test-server/\rfake\r\nContent-Length: 2\r\n\r\nhi", Kind::kRefusedAnswer},
        {"head over 300 KiB", big_head + "Content-Length: 2\r\n\r\nhi", Kind::kRefusedAnswer},
        {"both a length and chunked",
         head + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n",
         Kind::kRefusedAnswer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(
            {{"/bgxz/",
              Reply{HttpOk(ListingPage(ListingEntry("08-01-15", "/a.doc", "甲表") +
                                       ListingEntry("08-01-15", "/b.doc", "权利要求书")))}},
             {"/a.doc", Reply{c.answer, {}, c.close_after}},
             {"/b.doc", Reply{HttpOk("second")}}});
        TempFolder sandbox;
        const auto folder = sandbox.path() / "forms";
        const Outcome out = RunJob(server.Url("/bgxz/"), PathUtf8(folder));
        const Lines expected_failure{"开始下载甲表...", "下载甲表出错！", "开始下载权利要求书..."};
        const Lines expected_success{"开始下载甲表...", "开始下载权利要求书..."};
        ASSERT_GE(out.lines.size(), 3u);
        EXPECT_EQ(Lines(out.lines.begin(), out.lines.end() - 1),
                  c.failure ? expected_failure : expected_success);
        EXPECT_TRUE(out.lines.back().starts_with("下载完毕"));
        ExpectFailures(out.report, Utf8ToGbk("甲表").value(), c.failure);
        if (!c.failure) {
            EXPECT_EQ(testing::ReadFile(folder / Utf8Path("甲表(20080115).doc")), c.body);
        } else {
            EXPECT_FALSE(std::filesystem::exists(folder / Utf8Path("甲表(20080115).doc")));
        }
        EXPECT_EQ(testing::ReadFile(folder / Utf8Path(kFormFile)), "second");
        // A refused answer leaves the connection in an unknown state: it is not used again.
        if (c.failure) {
            EXPECT_EQ(server.connections(), 2);
        }
        ExpectNothingStrayIn(sandbox, folder);
    }
}

TEST(HostileAnswers, AWebPageAnsweredForAFormFailsIt) {
    struct Case {
        const char* name;
        std::string answer;
        std::optional<Kind> failure;  // how the form must fail; none: it is saved
        std::string body = "";        // what the file holds when saved
    };
    const std::string head = "HTTP/1.1 200 OK\r\n";
    const std::vector<Case> cases{
        {"a web page for the form",
         head + "Content-Type: text/html; charset=utf-8\r\nContent-Length: 33\r\n\r\n"
                " \r\n<!DOCTYPE HTML><title>x</title>",
         Kind::kNotADocument},
        {"a web page after a byte order mark",
         head + "Content-Type: TEXT/HTML\r\nContent-Length: 14\r\n\r\n\xEF\xBB\xBF<html>login",
         Kind::kNotADocument},
        {"text/html that is no page",
         head + "Content-Type: text/html\r\nContent-Length: 4\r\n\r\nPK\x03\x04", std::nullopt,
         "PK\x03\x04"},
        {"a page's bytes under a document's type",
         head + "Content-Type: application/msword\r\nContent-Length: 6\r\n\r\n<html>", std::nullopt,
         "<html>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(OneForm(Reply{c.answer}));
        TempFolder sandbox;
        const Outcome out = RunJob(server.Url("/bgxz/"), sandbox.str());
        ExpectFailures(out.report, kClaimsForm, c.failure);
        if (!c.failure) {
            EXPECT_EQ(testing::ReadFile(sandbox.path() / Utf8Path(kFormFile)), c.body);
        } else {
            // A server's error or login page, answered with 200, is kept nowhere.
            EXPECT_EQ(sandbox.Names(), std::vector<std::string>{});
        }
    }
}

TEST(HostileAnswers, ThousandsOfHeadersAndATrickleStillEnd) {
    std::string many = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 5000; ++i) many += "X-Header-" + std::to_string(i) + ": v\r\n";
    many += "Content-Length: 2\r\n\r\nok";
    ScriptedServer headers(OneForm(Reply{many}));
    TempFolder sandbox;
    const Outcome out = RunJob(headers.Url("/bgxz/"), sandbox.str());
    EXPECT_TRUE(out.lines.back().starts_with("下载完毕"));

    // A byte every 25 ms is slow but alive: the answer takes over twice the idle limit and is
    // not cut off.
    const std::string slow_body(60, 's');
    Reply slow{HttpOk(slow_body)};
    slow.byte_interval = std::chrono::milliseconds(25);
    ScriptedServer trickle(OneForm(slow));
    TempFolder folder;
    const Outcome slow_out = RunJob(trickle.Url("/bgxz/"), folder.str());
    EXPECT_EQ(slow_out.report.Count().downloaded, 1u);
    EXPECT_EQ(testing::ReadFile(folder.path() / Utf8Path(kFormFile)), slow_body);
}

// Each answer sets 10,000 cookies of its own names: each next request carries only the 50 last
// set, in the order set, and every form is saved.
TEST(HostileAnswers, TenThousandCookiesAnAnswerLeaveABoundedCookieLine) {
    constexpr int kForms = 3;
    constexpr int kCookies = 10'000;
    const auto set_cookies = [](int answer) {
        std::string lines;
        for (int i = 0; i < kCookies; ++i) {
            lines +=
                "Set-Cookie: " + std::to_string(answer) + "_" + std::to_string(i) + "=1;Path=/\r\n";
        }
        return lines;
    };
    const auto last_fifty = [](int answer) {
        std::string line;
        for (int i = kCookies - 50; i < kCookies; ++i) {
            line += (line.empty() ? "" : "; ") + std::to_string(answer) + "_" + std::to_string(i) +
                    "=1";
        }
        return line;
    };
    std::string entries;
    std::map<std::string, Reply> routes;
    for (int form = 1; form <= kForms; ++form) {
        const std::string path = "/f" + std::to_string(form) + ".doc";
        entries +=
            ListingEntry("08-01-15", path, form == 1 ? "权利要求书" : "表" + std::to_string(form));
        routes[path] = Reply{HttpOk("form", set_cookies(form))};
    }
    routes["/bgxz/"] = Reply{HttpOk(ListingPage(entries), set_cookies(0))};
    ScriptedServer server(routes);
    TempFolder folder;
    const Outcome out = RunJob(server.Url("/bgxz/"), folder.str());
    EXPECT_EQ(out.report.Count().downloaded, static_cast<std::size_t>(kForms));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), std::size_t{kForms + 1});
    for (int form = 1; form <= kForms; ++form) {
        SCOPED_TRACE(form);
        EXPECT_EQ(requests[static_cast<std::size_t>(form)].HeaderLines().back(),
                  "Cookie: " + last_fifty(form - 1));
    }
}

// The completion line with its seconds, which differ from run to run, as kSeconds.
constexpr const char* kSeconds = "下载完毕,共费时…秒！";
Lines WithoutSeconds(Lines lines) {
    for (std::string& line : lines) {
        if (testing::IsCompletionLine(line)) line = kSeconds;
    }
    return lines;
}

TEST(HostilePages, MalformedListingsEndWithExactlyTheirLogLines) {
    struct Case {
        const char* name;
        std::string page;
        Lines lines;  // every line; the completion line's seconds as kSeconds
    };
    std::string many;
    for (int i = 0; i < 100'000; ++i)
        many += "<li><a class=a01>T" + std::to_string(i) + "</a></li>";
    const std::vector<Case> cases{
        {"no markers at all", "<html>nothing here</html>", {"网络访问出错！", kSeconds}},
        {"region start only",
         "<div class=\"more3 a07\"></div>" + ListingEntry("08-01-15", "a", "权利要求书"),
         {"网络访问出错！", kSeconds}},
        {"nested and unbalanced <li>",
         ListingPage("<li><li><li>" + ListingEntry("08-01-15", "a", "权利要求书") + "</li></li>"),
         {"开始下载权利要求书...", "下载权利要求书出错！", kSeconds}},
        {"100,000 entries without links",
         ListingPage(many + ListingEntry("", "", "权利要求书")),
         {kSeconds}},
        {"NUL bytes in the page",
         ListingPage("<li>\0</li>"s + "<li><a class=a01>A\0B</a href=\"x\"></li>"s +
                     ListingEntry("", "", "权利要求书")),
         // A NUL cannot be in a file name: the form's file cannot be made, the run ends.
         {"开始下载A\0B..."s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server([&](const RawRequest& request) {
            return request.Target() == "/bgxz/" ? Reply{HttpOk(c.page)}
                                                : Reply{testing::HttpStatus(404, "Not Found")};
        });
        TempFolder sandbox;
        const Outcome out = RunJob(server.Url("/bgxz/"), sandbox.str());
        EXPECT_EQ(WithoutSeconds(out.lines), c.lines);
    }
}

TEST(HostilePages, AnEndlessListingIsRefusedBeforeItFillsMemory) {
    // Announced as endless (no length, no chunks): read until close, which never comes
    // before the limit.
    std::string huge = "HTTP/1.1 200 OK\r\n\r\n";
    huge += ListingPage("");
    huge.resize(HttpClient::kDefaultTextLimit + std::size_t{1024} * 1024, 'x');
    ScriptedServer server({{"/bgxz/", Reply{huge, {}, true}}});
    TempFolder sandbox;
    EXPECT_EQ(RunJob(server.Url("/bgxz/"), sandbox.str()).lines, Lines{"网络访问出错！"});
}

TEST(HostilePages, TitlesThatCannotBeFileNamesEndTheRunAndOthersAreSaved) {
    struct Case {
        const char* name;
        std::string title;  // UTF-8 as the page means it
        bool saved;         // false: the job ends after the start line, at this form
        std::string file;
        Kind why = Kind::kBadName;  // the unsaved ones
    };
    const std::vector<Case> cases{
        {"parent folder", "../x", false, ""},
        {"absolute path", "/etc/x", false, ""},
        {"Windows parent folder", "..\\x", false, ""},
        // Linux counts a name's bytes, Windows its UTF-16 units.
        {"name over 255 bytes in UTF-8, within 255 UTF-16 units", Repeat("表", 90), kWindows,
         Repeat("表", 90) + "(20080115).doc", Kind::kDisk},
        {"name over 255 UTF-16 units", Repeat("表", 250), false, "", Kind::kDisk},
        // A control byte would reach terminals, scripts and notifications raw.
        {"control character inside",
         std::string("a\x01"
                     "b"),
         false, ""},
        {"escape sequence", std::string("a\x1b]0;owned\x07b"), false, ""},
        {"line feed", std::string("a\nfailed: b"), false, ""},
        {"delete", std::string("a\x7f"), false, ""},
        {"GBK second byte 0x5C", "誠", true, "誠(20080115).doc"},
        {"GBK second byte 0x7C", "亅", true, "亅(20080115).doc"},
        // What Windows cannot hold in a name is refused there, never written elsewhere; Linux
        // holds it.
        {"colon, a stream of another file on NTFS", "a:b", !kWindows, "a:b(20080115).doc"},
        // (A '<' ends the title on the page.)
        {"characters Windows refuses", "a>b\"c|d?e*f", !kWindows, "a>b\"c|d?e*f(20080115).doc"},
        {"device name before a dot", "nul.x", !kWindows, "nul.x(20080115).doc"},
        {"device name and blanks before a dot", "Com1 .x", !kWindows, "Com1 .x(20080115).doc"},
        {"a device's name with more after it is a name", "con", true, "con(20080115).doc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(
            {{"/bgxz/",
              Reply{HttpOk(ListingPage(ListingEntry("08-01-15", "/f.doc", c.title) +
                                       ListingEntry("08-01-15", "/g.doc", "权利要求书")))}},
             {"/f.doc", Reply{HttpOk("f")}},
             {"/g.doc", Reply{HttpOk("g")}}});
        TempFolder sandbox;
        const auto folder = sandbox.path() / "forms";
        const Outcome out = RunJob(server.Url("/bgxz/"), PathUtf8(folder));
        EXPECT_EQ(out.report.Count().listed, 2u);
        if (c.saved) {
            EXPECT_EQ(testing::ReadFile(folder / Utf8Path(c.file)), "f");
            EXPECT_EQ(out.report.Count().downloaded, 2u);
        } else {
            EXPECT_EQ(out.lines.size(), 1u);
            EXPECT_EQ(out.report.end, JobReport::End::kEndedEarly);
            const FormRecord* at = out.report.EndedAt();
            ASSERT_NE(at, nullptr);
            EXPECT_EQ(at, &out.report.forms.front());
            EXPECT_EQ(at->failure->kind, c.why);
        }
        ExpectNothingStrayIn(sandbox, folder);
    }
}

TEST(HostilePages, InvalidGbkTitleEndsTheJob) {
    ScriptedServer server(
        {{"/bgxz/", Reply{HttpOk(ListingPage("<li><a href=\"/f.doc\" class=a01>\xFF\xFE</a></li>" +
                                             ListingEntry("08-01-15", "/g.doc", "权利要求书")))}}});
    TempFolder sandbox;
    const Outcome out = RunJob(server.Url("/bgxz/"), sandbox.str());
    EXPECT_EQ(out.lines.size(), 1u);
    EXPECT_TRUE(sandbox.Names().empty());
}

TEST(HostilePages, LinksThatAreNeitherHttpNorHttpsFail) {
    const std::vector<std::string> links{"file:///etc/passwd", "ftp://127.0.0.1/a",
                                         "javascript:alert(1)"};
    for (const auto& link : links) {
        SCOPED_TRACE(link);
        ScriptedServer server(
            {{"/bgxz/", Reply{HttpOk(ListingPage(ListingEntry("08-01-15", link, "权利要求书")))}}});
        TempFolder sandbox;
        const Outcome out = RunJob(server.Url("/bgxz/"), sandbox.str());
        ASSERT_EQ(out.lines.size(), 3u);
        EXPECT_EQ(out.lines[1], "下载权利要求书出错！");
        EXPECT_EQ(Failures(out.report),
                  (std::vector<FailedForm>{{kClaimsForm, Failure::Kind::kUnsupported}}));
        EXPECT_TRUE(sandbox.Names().empty());
        EXPECT_EQ(server.requests().size(), 1u);
    }
}

TEST(HostilePages, LinkBytesGoOutWithoutBreakingTheRequest) {
    ScriptedServer server([](const RawRequest& request) {
        if (request.Target() == "/bgxz/") {
            return Reply{HttpOk(ListingPage(
                "<li><a href=\"/a\r\nX-Evil: 1\xB1\xED.doc\" class=a01>" +
                std::string("\xC8\xA8\xC0\xFB\xD2\xAA\xC7\xF3\xCA\xE9") + "</a></li>"))};
        }
        return Reply{HttpOk("doc")};
    });
    TempFolder sandbox;
    const Outcome out = RunJob(server.Url("/bgxz/"), sandbox.str());
    EXPECT_EQ(out.report.Count().downloaded, 1u);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].Target(), "/a%0D%0AX-Evil:%201\xB1\xED.doc");
    EXPECT_EQ(requests[1].HeaderLines().size(), 3u);
}

TEST(HostileDisk, AReadOnlyFolderEndsTheJobWithoutAFile) {
    TempFolder sandbox;
    const testing::UnwritableFolder ro(sandbox.path() / "ro");
    if (!ro.why_not().empty()) GTEST_SKIP() << ro.why_not();
    ScriptedServer server(OneForm(Reply{HttpOk("form")}));
    EXPECT_EQ(RunJob(server.Url("/bgxz/"), PathUtf8(ro.path())).lines,
              Lines{"开始下载权利要求书..."});
    EXPECT_EQ(RunJob(server.Url("/bgxz/"), PathUtf8(ro.path() / "new")).lines,
              Lines{"请输入保存目录！"});
}

TEST(HostileDisk, AFullDiskFailsTheFormAndLeavesNoFile) {
    TempFolder sandbox;
    const auto folder = sandbox.path() / "full";
    const testing::TinyMount tiny(folder, "size=64k");
    if (!tiny.mounted()) GTEST_SKIP() << tiny.why_not();
    ScriptedServer server(OneForm(Reply{HttpOk(std::string(std::size_t{512} * 1024, 'x'))}));
    const Outcome out = RunJob(server.Url("/bgxz/"), PathUtf8(folder));
    EXPECT_EQ(out.lines.size(), 3u);
    EXPECT_EQ(out.lines[1], "下载权利要求书出错！");
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_EQ(Failures(out.report), (std::vector<FailedForm>{{kClaimsForm, Failure::Kind::kDisk}}));
    EXPECT_EQ(out.report.forms[0].failure->error_number, ENOSPC);
}

TEST(HostileDisk, AFormTheDiskCannotKeepFailsAndGetsNoFinalName) {
    TempFolder sandbox;
    const testing::ThinDisk disk(sandbox.path());
    if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
    ScriptedServer server(OneForm(Reply{HttpOk(std::string(16 << 20, 'x'))}));
    const Outcome out = testing::RunJob(server.Url("/bgxz/"), PathUtf8(disk.path()), kForSlowDisks);
    ASSERT_EQ(out.lines.size(), 3u);
    EXPECT_EQ(out.lines[1], "下载权利要求书出错！");
    EXPECT_FALSE(std::filesystem::exists(disk.path() / Utf8Path(kFormFile)));
    EXPECT_EQ(Failures(out.report), (std::vector<FailedForm>{{kClaimsForm, Failure::Kind::kDisk}}));
}

TEST(HostileDisk, FormsSyncedTogetherStillFailOneByOne) {
    TempFolder sandbox;
    const testing::ThinDisk disk(sandbox.path());
    if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
    // Three forms of 3 MiB arrive within one gathering time: together they cannot fit.
    std::string entries;
    std::map<std::string, Reply> routes;
    for (int i = 0; i < 3; ++i) {
        const std::string path = "/f" + std::to_string(i) + ".doc";
        entries += ListingEntry("08-01-15", path, i == 0 ? "权利要求书" : "表" + std::to_string(i));
        routes[path] = Reply{HttpOk(std::string(3 << 20, static_cast<char>('a' + i)))};
    }
    routes["/bgxz/"] = Reply{HttpOk(ListingPage(entries))};
    ScriptedServer server(routes);
    const Outcome out = testing::RunJob(server.Url("/bgxz/"), PathUtf8(disk.path()), kForSlowDisks);
    EXPECT_GE(out.report.Count().failed, 1u);
    EXPECT_EQ(out.report.Count().failed + out.report.Count().downloaded, 3u);
    EXPECT_TRUE(out.lines.back().starts_with("下载完毕"));
}

TEST(HostileDisk, AFileThatAppearsWhileTheFormArrivesIsKept) {
    TempFolder folder;
    ScriptedServer server([&](const RawRequest& request) {
        if (request.Target() == "/bgxz/") {
            return Reply{
                HttpOk(ListingPage(ListingEntry("08-01-15", "/doc/form.doc", "权利要求书")))};
        }
        // The form's temporary file is open by now; the user saves a file under its name.
        testing::WriteFile(folder.path() / Utf8Path(kFormFile), "the user's own");
        return Reply{HttpOk("downloaded")};
    });
    const Outcome out = RunJob(server.Url("/bgxz/"), folder.str());
    EXPECT_EQ(testing::ReadFile(folder.path() / Utf8Path(kFormFile)), "the user's own");
    EXPECT_EQ(folder.Names(), Lines{kFormFile});
    EXPECT_EQ(out.report.Count().skipped, 1u);
    EXPECT_EQ(out.report.Count().downloaded, 0u);
    EXPECT_TRUE(out.lines.back().starts_with("下载完毕"));
}

TEST(HostileDisk, AListingNamingOneFormTwiceFetchesItOnce) {
    ScriptedServer server(
        {{"/bgxz/", Reply{HttpOk(ListingPage(ListingEntry("08-01-15", "/a.doc", "权利要求书") +
                                             ListingEntry("08-01-15", "/b.doc", "权利要求书")))}},
         {"/a.doc", Reply{HttpOk("first")}},
         {"/b.doc", Reply{HttpOk("second")}}});
    TempFolder folder;
    const Outcome out = RunJob(server.Url("/bgxz/"), folder.str());
    EXPECT_EQ(testing::ReadFile(folder.path() / Utf8Path(kFormFile)), "first");
    EXPECT_EQ(out.report.Count().downloaded, 1u);
    EXPECT_EQ(out.report.Count().skipped, 1u);
    EXPECT_EQ(folder.Names(), Lines{kFormFile});
}

// Jobs side by side, one by one or several forms at once: each form ends up in the folder
// once, whole, written by one job; a job that meets a form another job is writing stops
// there, and never holds back a form it is not going to write.
TEST(Concurrency, EightJobsOnOneListingLeaveEveryFormWholeInOneFolder) {
    std::map<std::string, Reply> routes;
    std::string entries = ListingEntry("08-01-15", "/doc/0.doc", "权利要求书");
    routes["/doc/0.doc"] = Reply{HttpOk(std::string(30000, '0')), std::chrono::milliseconds(20)};
    for (int i = 1; i < 12; ++i) {
        const std::string path = "/doc/" + std::to_string(i) + ".doc";
        entries += ListingEntry("08-01-15", path, "表格" + std::to_string(i));
        routes[path] = Reply{HttpOk(std::string(30000 + i, static_cast<char>('a' + i))),
                             std::chrono::milliseconds(20)};
    }
    routes["/bgxz/"] = Reply{HttpOk(ListingPage(entries))};
    ScriptedServer server(routes);
    for (const HttpConcurrency concurrency : {HttpConcurrency{}, HttpConcurrency::Default()}) {
        SCOPED_TRACE(concurrency.connections);
        TempFolder folder;
        std::vector<std::shared_ptr<RecordingSink>> sinks;
        std::vector<std::thread> jobs;
        for (int j = 0; j < 8; ++j) {
            sinks.push_back(std::make_shared<RecordingSink>());
            jobs.emplace_back([&, sink = sinks.back()] {
                getdoc(server.Url("/bgxz/"), folder.str(), sink, ProxySettings{}, kQuick,
                       concurrency)
                    .Execute();
            });
        }
        for (auto& job : jobs) job.join();

        for (int i = 0; i < 12; ++i) {
            SCOPED_TRACE(i);
            const std::string name =
                (i == 0 ? std::string("权利要求书") : "表格" + std::to_string(i)) +
                "(20080115).doc";
            const std::string expected = i == 0
                                             ? std::string(30000, '0')
                                             : std::string(30000 + i, static_cast<char>('a' + i));
            EXPECT_TRUE(testing::ReadFile(folder.path() / Utf8Path(name)) == expected);
        }
        EXPECT_EQ(folder.Names().size(), 12u);  // no temporary file left
        for (const auto& sink : sinks) {
            const Lines lines = sink->Lines();
            ASSERT_FALSE(lines.empty());
            // Each job either finished or stopped at a form another job was writing.
            EXPECT_TRUE(lines.back().starts_with("下载完毕") ||
                        lines.back().starts_with("开始下载"));
        }
    }
}

}  // namespace
}  // namespace kestrova
