/*
 * Runs whole download jobs against scripted local servers and compares what the user would see in
 * the log with the job's report, the files left in a temporary folder and the requests the server
 * received. A test first sets up the server and the folder, then runs the job to its end through
 * RunJob, and only then reads the results. Two tests build the job by hand: one to give it proxy
 * settings, the other to start it on its own thread. The last part checks how the elapsed seconds
 * are written, under the plain numeric locale and under specially built ones.
 */
#include "job/getdoc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "job/part_file.h"
#include "tests/support/bytes.h"
#include "tests/support/completion_line.h"
#include "tests/support/environment.h"
#include "tests/support/fixtures.h"
#include "tests/support/locale.h"
#include "tests/support/scripted_server.h"
#include "tests/support/timeouts.h"
#include "text/gbk.h"
#include "text/utf8_path.h"

namespace kestrova {
namespace {

using testing::FailedForm;
using testing::Failures;
using testing::G;
using testing::HttpOk;
using testing::HttpStatus;
using testing::IsCompletionLine;
using testing::kQuick;
using testing::ListingEntry;
using testing::ListingPage;
using testing::RawRequest;
using testing::ReadFile;
using testing::RecordingSink;
using testing::Reply;
using testing::ScriptedServer;
using testing::TempFolder;
using Lines = std::vector<std::string>;

// The listing at /bgxz/ with three forms, and the forms themselves. Relative links resolve
// against the previous request: "2.doc" follows "/doc/1.doc", not the listing.
std::map<std::string, Reply> ThreeForms() {
    // The third link gives /doc/3.doc from /doc/2.doc and from /bgxz/ alike. The second is the
    // telling one: resolved against the listing it would be /bgxz/2.doc, which has no route here.
    const std::string page = ListingPage(ListingEntry("08-01-15", "/doc/1.doc", "发明专利请求书") +
                                         ListingEntry("09-12-01", "2.doc", "权利要求书") +
                                         ListingEntry("10-02-03", "../doc/3.doc", "说明书"));
    return {{"/bgxz/", Reply{HttpOk(page)}},
            {"/doc/1.doc", Reply{HttpOk("form one")}},
            {"/doc/2.doc", Reply{HttpOk("form two")}},
            {"/doc/3.doc", Reply{HttpOk("form three")}}};
}

using testing::JobRun;

// Fixes the time limits for this file, so that a test names only the address and the folder.
JobRun RunJob(const std::string& url, const std::string& dir) {
    return testing::RunJob(url, dir, kQuick);
}

TEST(Job, UnusableFolderIsTheOnlyMessage) {
    ScriptedServer server(ThreeForms());
    TempFolder tmp;
    // A plain file standing where a folder is needed makes both the path itself and a path below
    // it unusable.
    testing::WriteFile(tmp.path() / "file", "x");
    struct Case {
        std::string dir;
        std::string why;  // the report's reason
    };
    // A folder of nothing but blanks, tabs and line ends is trimmed to nothing, so it gives the
    // same reason as an empty one.
    const std::vector<Case> cases{
        {"", "no folder given"},
        {" \t\r\n", "no folder given"},
        {PathUtf8(tmp.path() / "file" / "sub"), "cannot make the folder: Not a directory"},
        {PathUtf8(tmp.path() / "file"), "cannot make the folder: Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir);
        const JobRun run = RunJob(server.Url("/bgxz/"), c.dir);
        EXPECT_EQ(run.lines, Lines{"请输入保存目录！"});
        EXPECT_EQ(run.report.end, JobReport::End::kFolderUnusable);
        ASSERT_TRUE(run.report.end_failure);
        EXPECT_EQ(run.report.end_failure->detail, c.why);
    }
    // Checked after all four runs: the folder is tried before the listing is asked for, so an
    // unusable one costs no request.
    EXPECT_TRUE(server.requests().empty());
}

TEST(Job, ProxySettingsWithAProblemAskForNothing) {
    ScriptedServer server(ThreeForms());
    TempFolder tmp;
    // Apart from `problem`, the settings name the running server itself as the proxy. A job that
    // went ahead in spite of the problem would therefore show up among that server's requests.
    ProxySettings proxy{"127.0.0.1:" + std::to_string(server.port()), server.port(), "", "", true};
    proxy.problem = "setproxy.ini: the proxy server holds a port";
    auto sink = std::make_shared<RecordingSink>();
    // Built directly, since RunJob has no parameter for proxy settings. The test keeps its own
    // share of the sink to read the lines afterwards.
    getdoc job(server.Url("/bgxz/"), tmp.str(), sink, proxy, kQuick);
    const JobReport report = job.Execute();
    EXPECT_EQ(sink->Lines(), Lines{"网络访问出错！"});
    EXPECT_EQ(report.end, JobReport::End::kListingFailed);
    ASSERT_TRUE(report.listing_failure);
    EXPECT_EQ(report.listing_failure->detail, proxy.problem);
    EXPECT_TRUE(server.requests().empty());
}

TEST(Job, DownloadsEveryFormIntoADeepTrimmedFolder) {
    ScriptedServer server(ThreeForms());
    TempFolder tmp;
    // None of the three levels exists yet, so the job has to create the whole chain.
    const auto folder = tmp.path() / "a" / "b" / "c";
    // The blanks around the path are not part of it. Left in, they would lead to a different
    // folder, and the reads below would find nothing.
    const JobRun run = RunJob(server.Url("/bgxz/"), " \t" + PathUtf8(folder) + " \r\n");
    ASSERT_EQ(run.lines.size(), 4u);
    EXPECT_EQ(Lines(run.lines.begin(), run.lines.end() - 1),
              (Lines{"开始下载发明专利请求书...", "开始下载权利要求书...", "开始下载说明书..."}));
    EXPECT_TRUE(IsCompletionLine(run.lines.back())) << run.lines.back();
    EXPECT_EQ(ReadFile(folder / Utf8Path("发明专利请求书(20080115).doc")), "form one");
    EXPECT_EQ(ReadFile(folder / Utf8Path("权利要求书(20091201).doc")), "form two");
    EXPECT_EQ(ReadFile(folder / Utf8Path("说明书(20100203).doc")), "form three");
    // Counts every entry in the folder, so a temporary file left beside the three forms would be
    // noticed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 3);
    // The listing and the three forms, four requests, all travel over one kept-alive connection.
    EXPECT_EQ(server.connections(), 1);
}

TEST(Job, ExistingFilesAreSkippedAfterTheirStartLine) {
    ScriptedServer server(ThreeForms());
    TempFolder tmp;
    // The content differs from what the server would send, so a file that was overwritten could
    // not pass for one that was skipped.
    testing::WriteFile(tmp.path() / Utf8Path("权利要求书(20091201).doc"), "mine");
    const JobRun run = RunJob(server.Url("/bgxz/"), tmp.str());
    EXPECT_EQ(run.lines.size(), 4u);
    // The start line is written before the file is found on disk, so the log has as many lines as
    // a run that fetches everything.
    EXPECT_EQ(run.lines[1], "开始下载权利要求书...");
    EXPECT_EQ(ReadFile(tmp.path() / Utf8Path("权利要求书(20091201).doc")), "mine");
    EXPECT_EQ(server.requests().size(), 3u);  // the listing and two forms
    EXPECT_EQ(run.report.Count().skipped, 1u);
    EXPECT_EQ(run.report.Count().downloaded, 2u);
}

TEST(Job, AnUnusableListingLogsTheNetworkErrorAndSavesNothing) {
    struct Case {
        const char* name;
        Reply listing;
        bool completion_line;
        std::size_t requests = 1;
    };
    // The first case is a good answer whose content is unusable: the run goes on to its completion
    // line after the error. In the other three no page arrives at all, so the error is the only
    // line. The dropped connection is a passing reason and is tried three times, while the refused
    // redirect and the 404 are asked for once.
    const std::vector<Case> cases{
        {"page without the claims form",
         Reply{HttpOk(ListingPage(ListingEntry("08-01-15", "a.doc", "说明书")))}, true},
        {"redirect to another scheme",
         Reply{HttpStatus(302, "Found", "", "Location: ftp://127.0.0.1/elsewhere\r\n")}, false},
        {"not found", Reply{HttpStatus(404, "Not Found")}, false},
        {"connection dropped",
         Reply{"HTTP/1.1 200 OK\r\nContent-Length: 900\r\n\r\n<html>", {}, true}, false, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server({{"/bgxz/", c.listing}});
        TempFolder tmp;
        const JobRun run = RunJob(server.Url("/bgxz/"), tmp.str());
        ASSERT_EQ(run.lines.size(), c.completion_line ? 2u : 1u);
        EXPECT_EQ(run.lines[0], "网络访问出错！");
        if (c.completion_line) {
            EXPECT_TRUE(IsCompletionLine(run.lines[1]));
        }
        EXPECT_EQ(server.requests().size(), c.requests);
        EXPECT_TRUE(tmp.Names().empty());
    }
    TempFolder tmp;
    // Here nothing is expected to listen at the address, so the failure comes before any answer
    // and has to be logged in the same way.
    EXPECT_EQ(RunJob("http://127.0.0.1:1/bgxz/", tmp.str()).lines, Lines{"网络访问出错！"});
}

TEST(Job, AFailedFormLeavesNoFileAndIsFetchedAgainNextRun) {
    auto routes = ThreeForms();
    routes["/doc/2.doc"] = Reply{HttpStatus(404, "Not Found", "gone")};
    // Eleven of the promised 100 bytes arrive before the connection closes, so the form counts as
    // failed even though its status was 200.
    routes["/doc/3.doc"] =
        Reply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhalf a form", {}, true};
    ScriptedServer server(routes);
    TempFolder tmp;
    const JobRun first = RunJob(server.Url("/bgxz/"), tmp.str());
    // The completion line is left out of the comparison and checked by its pattern instead.
    EXPECT_EQ(Lines(first.lines.begin(), first.lines.end() - 1),
              (Lines{"开始下载发明专利请求书...", "开始下载权利要求书...", "下载权利要求书出错！",
                     "开始下载说明书...", "下载说明书出错！"}));
    EXPECT_TRUE(IsCompletionLine(first.lines.back()));
    // The half form has left nothing under its final name and no temporary file either.
    EXPECT_EQ(tmp.Names(), Lines{"发明专利请求书(20080115).doc"});
    // Each failure keeps its title and why.
    EXPECT_EQ(Failures(first.report),
              (std::vector<FailedForm>{{G("权利要求书"), Failure::Kind::kHttpStatus},
                                       {G("说明书"), Failure::Kind::kConnection}}));

    // The first run made six requests: the listing, form one, form two once and form three three
    // times. The second makes five, because form one is now on disk.
    const JobRun second = RunJob(server.Url("/bgxz/"), tmp.str());
    EXPECT_EQ(second.report.Count().skipped, 1u);
    EXPECT_EQ(Failures(second.report).size(), 2u);
    // The skipped form is not asked for; the cut one is asked for three times a run.
    EXPECT_EQ(server.requests().size(), 6u + 5u);
}

TEST(Job, RelativeLinksResolveTheSameWhateverIsOnDisk) {
    // Form A lives in another folder; B's link is relative to A's, whether A is fetched or
    // skipped.
    const std::string page = ListingPage(ListingEntry("08-01-15", "/other/a.doc", "甲表") +
                                         ListingEntry("08-01-15", "b.doc", "权利要求书"));
    // Each form's body is the target it was asked for under, so the saved file itself records how
    // its link was resolved.
    ScriptedServer server([&](const RawRequest& request) {
        return request.Target() == "/bgxz/" ? Reply{HttpOk(page)} : Reply{HttpOk(request.Target())};
    });
    for (const bool a_on_disk : {false, true}) {
        SCOPED_TRACE(a_on_disk ? "A already on disk" : "A fetched");
        TempFolder tmp;
        // The name has to match what the job would build, date included, or form A would be
        // fetched and both rounds would test the same thing.
        if (a_on_disk) testing::WriteFile(tmp.path() / Utf8Path("甲表(20080115).doc"), "kept");
        RunJob(server.Url("/bgxz/"), tmp.str());
        // Resolved against the listing, the link would have given "/bgxz/b.doc".
        EXPECT_EQ(ReadFile(tmp.path() / Utf8Path("权利要求书(20080115).doc")), "/other/b.doc");
    }
}

// A form's redirects change where that one form comes from, never where the links after it
// lead: the same listing asks for the same documents whatever the hops or the disk hold.
TEST(Job, AFormsRedirectMovesNoLaterLink) {
    struct Case {
        const char* name;
        // A function, because the ports are known only once the servers are running.
        std::function<std::string(int other_port, int closed_port)> location;
        std::string redirect_body;
        std::optional<std::string> first;  // what form one holds, nullopt when it fails
        // Set in just those cases where `first` is empty, and read only there.
        std::optional<Failure::Kind> failure = std::nullopt;
    };
    const std::vector<Case> cases{
        {"to another host",
         [](int other, int) {
             return "http://127.0.0.1:" + std::to_string(other) + "/files/a.doc?id=1";
         },
         "", "form one, elsewhere"},
        {"with a body too large to drain",
         [](int other, int) {
             return "http://127.0.0.1:" + std::to_string(other) + "/files/a.doc?id=1";
         },
         std::string(std::size_t{200} * 1024, 'b'), "form one, elsewhere"},
        {"to a host that refuses",
         [](int, int closed) { return "http://127.0.0.1:" + std::to_string(closed) + "/a.doc"; },
         "", std::nullopt, Failure::Kind::kConnection},
        {"to https, refused",
         [](int, int closed) { return "https://127.0.0.1:" + std::to_string(closed) + "/a.doc"; },
         "", std::nullopt, Failure::Kind::kConnection},
        {"without an address", [](int, int) { return std::string(); }, "", std::nullopt,
         Failure::Kind::kRedirect},
    };
    int closed_port = 0;
    {
        // Starts a server just to learn a port, then lets it go at the end of this block. A
        // connection to that port should then be refused.
        const ScriptedServer gone([](const RawRequest&) { return Reply{HttpOk("")}; });
        closed_port = gone.port();
    }
    // Answers any address with its home page, as many file servers do.
    ScriptedServer other([](const RawRequest& request) {
        // The query is part of the match, so a redirect followed without "?id=1" would save the
        // home page. A later link sent to this host by mistake would also come back as a home page
        // with status 200, and so be caught by the content of the file, not by an error.
        return Reply{
            HttpOk(request.Target() == "/files/a.doc?id=1" ? "form one, elsewhere" : "home page")};
    });
    // All three links are relative. Resolved against /bgxz/1.doc they stay under /bgxz/, while
    // resolved against the redirect's goal they would land under /files/ on the other host.
    const std::string page = ListingPage(ListingEntry("08-01-15", "1.doc", "甲表") +
                                         ListingEntry("08-01-15", "2.doc", "权利要求书") +
                                         ListingEntry("08-01-15", "3.doc", "丙表"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string location = c.location(other.port(), closed_port);
        ScriptedServer site([&](const RawRequest& request) {
            const std::string target = request.Target();
            if (target == "/bgxz/") return Reply{HttpOk(page)};
            if (target == "/bgxz/1.doc") {
                return Reply{
                    HttpStatus(302, "Found", c.redirect_body, "Location: " + location + "\r\n")};
            }
            // Naming the target in the body ties each saved file to the address it was really
            // fetched from.
            return Reply{HttpOk("form at " + target)};
        });
        // Gives the targets from index `from` onwards, so that the second run can be looked at
        // alone.
        const auto targets = [&site](std::size_t from) {
            Lines out;
            // Takes one copy of the requests, so that the size and the elements belong to the same
            // moment.
            const auto requests = site.requests();
            for (std::size_t i = from; i < requests.size(); ++i)
                out.push_back(requests[i].Target());
            return out;
        };

        TempFolder first_run;
        const JobRun run = RunJob(site.Url("/bgxz/"), first_run.str());
        // Holds in the failing cases too: a form lost to its redirect stops neither the run nor
        // the forms after it.
        EXPECT_EQ(ReadFile(first_run.path() / Utf8Path("权利要求书(20080115).doc")),
                  "form at /bgxz/2.doc");
        EXPECT_EQ(ReadFile(first_run.path() / Utf8Path("丙表(20080115).doc")),
                  "form at /bgxz/3.doc");
        const auto one = first_run.path() / Utf8Path("甲表(20080115).doc");
        // A redirect that leads to a document saves it under the first form's usual name. One that
        // leads nowhere leaves no file, not even the body of the redirect itself.
        if (c.first) {
            EXPECT_EQ(ReadFile(one), *c.first);
            EXPECT_TRUE(Failures(run.report).empty());
        } else {
            EXPECT_FALSE(std::filesystem::exists(one));
            ASSERT_EQ(Failures(run.report).size(), 1u);
            EXPECT_EQ(Failures(run.report)[0].kind, *c.failure);
            // Only a redirect that was not followed may say so.
            EXPECT_EQ(run.report.forms[0].failure->detail.find("is a redirect"), std::string::npos);
        }

        // With form one on disk, the rest are asked for exactly as before.
        const std::size_t before = site.requests().size();
        // A second, empty folder, so that forms two and three are fetched again while form one is
        // skipped.
        TempFolder second_run;
        testing::WriteFile(second_run.path() / Utf8Path("甲表(20080115).doc"), "kept");
        RunJob(site.Url("/bgxz/"), second_run.str());
        // Form one is not asked for, so its redirect is not met at all, and yet the links after it
        // lead to the same addresses.
        EXPECT_EQ(targets(before), (Lines{"/bgxz/", "/bgxz/2.doc", "/bgxz/3.doc"}));
    }
}

TEST(Job, AFormThatCannotBeCreatedEndsTheJobAtOnce) {
    struct Case {
        const char* name;
        std::string first_entry;
        std::function<void(const std::filesystem::path&)> prepare;
    };
    // Each case makes the file impossible to create in its own way: a slash in a title would point
    // into a folder that is not there, a folder already has the name, or 300 characters exceed the
    // 255 bytes that common file systems allow for one name.
    const std::vector<Case> cases{
        {"separator in the title", ListingEntry("08-01-15", "1.doc", "请求书/附页"), nullptr},
        {"a directory with the target's name", ListingEntry("08-01-15", "1.doc", "请求书"),
         [](const std::filesystem::path& dir) {
             std::filesystem::create_directory(dir / Utf8Path("请求书(20080115).doc"));
         }},
        {"name too long for the file system",
         ListingEntry("08-01-15", "1.doc", std::string(300, 'x')), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(
            {{"/bgxz/", Reply{HttpOk(ListingPage(
                            c.first_entry + ListingEntry("09-12-01", "2.doc", "权利要求书")))}},
             {"/bgxz/1.doc", Reply{HttpOk("one")}},
             {"/bgxz/2.doc", Reply{HttpOk("two")}}});
        TempFolder tmp;
        // An empty std::function tests false, so the cases without any preparation skip the call,
        // which would otherwise throw.
        if (c.prepare) c.prepare(tmp.path());
        const JobRun run = RunJob(server.Url("/bgxz/"), tmp.str());
        // The start line stands alone, with neither a failure line for the form nor a completion
        // line, unlike a form whose download fails.
        ASSERT_EQ(run.lines.size(), 1u);
        EXPECT_TRUE(run.lines[0].starts_with("开始下载"));
        EXPECT_EQ(run.report.end, JobReport::End::kEndedEarly);
        // Only the listing was asked for, which shows that the file is opened before its form is
        // requested and that the second form is given up as well.
        EXPECT_EQ(server.requests().size(), 1u);
    }
}

TEST(Job, ATemporaryFileHeldByAnotherJobEndsTheJob) {
    ScriptedServer server(ThreeForms());
    TempFolder tmp;
    // Held as another job holds it: open, and locked against a second writer.
    const Result<PartFile> held = PartFile::Open(tmp.str() + "/发明专利请求书(20080115).doc");
    ASSERT_TRUE(held.ok());
    const JobRun run = RunJob(server.Url("/bgxz/"), tmp.str());
    EXPECT_EQ(run.lines, Lines{"开始下载发明专利请求书..."});
    EXPECT_EQ(run.report.end, JobReport::End::kEndedEarly);
    // The other job's file is left to it.
    EXPECT_EQ(tmp.Names(), Lines{PartPathFor("发明专利请求书(20080115).doc")});
}

TEST(Job, ATemporaryFileLeftByAKilledRunIsTakenOver) {
    ScriptedServer server(ThreeForms());
    TempFolder tmp;
    const auto final_path = tmp.path() / Utf8Path("发明专利请求书(20080115).doc");
    // The old content is longer than the eight bytes of "form one", so a file that was reused
    // without being cut would keep a tail of stale text.
    testing::WriteFile(Utf8Path(PartPathFor(PathUtf8(final_path))),
                       "stale bytes of an earlier run, longer");
    const JobRun run = RunJob(server.Url("/bgxz/"), tmp.str());
    EXPECT_EQ(run.report.Count().downloaded, 3u);
    EXPECT_EQ(ReadFile(final_path), "form one");
    // Exactly the three forms: the temporary file has been turned into the final one, not left
    // beside it.
    EXPECT_EQ(tmp.Names().size(), 3u);
}

// Notes the thread each line arrives on.
class ThreadRecordingSink : public RecordingSink {
  public:
    // The thread is noted before the line is passed on, so once WaitFor has seen a line, its
    // thread is already in the list. The lock is let go before the base class is called, so it is
    // not held during that call.
    void Deliver(ByteView line) override {
        {
            const std::lock_guard lock(mutex_);
            threads_.push_back(std::this_thread::get_id());
        }
        RecordingSink::Deliver(line);
    }
    // Hands out a copy, so the caller can go through it without holding the lock.
    [[nodiscard]] std::vector<std::thread::id> Threads() const {
        const std::lock_guard lock(mutex_);
        return threads_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::thread::id> threads_;
};

TEST(Job, StartedJobRunsOnItsOwnThreadAndReports) {
    // The listing is answered once Start has returned, or after a second (well within the
    // client's patience): a Start that ran the job itself returns with the job done.
    std::promise<void> started;
    // Shared, so that the handler may wait on it for more than one request to the listing.
    std::shared_future<void> start_returned = started.get_future().share();
    const auto routes = ThreeForms();
    ScriptedServer server([&](const RawRequest& request) {
        // Only the listing waits. The result of the wait is not used, since the answer goes out
        // either way and the number of lines tells the two cases apart.
        if (request.Target() == "/bgxz/") start_returned.wait_for(std::chrono::seconds(1));
        const auto route = routes.find(request.Target());
        return route == routes.end() ? Reply{HttpStatus(404, "Not Found")} : route->second;
    });
    TempFolder tmp;
    auto sink = std::make_shared<ThreadRecordingSink>();
    // The job is handed over entirely and the test keeps no pointer to it; what it does afterwards
    // is seen only through the shared sink.
    getdoc::Start(
        std::make_unique<getdoc>(server.Url("/bgxz/"), tmp.str(), sink, ProxySettings{}, kQuick));
    // Read before the promise is set. Until then the listing is held back, so a job on another
    // thread cannot have written a start line, whereas a Start that did the work itself would
    // already have left four.
    const std::size_t lines_when_start_returned = sink->Lines().size();
    started.set_value();

    ASSERT_TRUE(sink->WaitFor("下载完毕", 20));
    EXPECT_EQ(lines_when_start_returned, 0u);
    EXPECT_EQ(sink->Lines().size(), 4u);
    const std::vector<std::thread::id> threads = sink->Threads();
    // Guards the calls to `front()` below, which need at least one entry.
    ASSERT_FALSE(threads.empty());
    EXPECT_NE(threads.front(), std::this_thread::get_id());
    EXPECT_EQ(std::count(threads.begin(), threads.end(), threads.front()),
              static_cast<std::ptrdiff_t>(threads.size()))
        << "every line of one job comes from the same thread";
}

TEST(FormatSeconds, RoundsHalfToEvenAtHundredthsAndDropsTrailingZeros) {
    // 0.125 and 0.375 are exact in binary, so they are true ties and go to the even digit: 0.12
    // and 0.38. 59.999 rounds to 60.00 and then loses its zeros and the point, leaving "60", and
    // 2.004 becomes "2" in the same way.
    const std::pair<double, const char*> cases[] = {
        {2.004, "2"},    {12.345678, "12.35"}, {3.5, "3.5"},   {0.0, "0"},
        {0.125, "0.12"}, {0.375, "0.38"},      {59.999, "60"}, {123456.7, "123456.7"},
    };
    for (const auto& [seconds, text] : cases) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(FormatSeconds(seconds), text);
    }
}

// Builds a UTF-8 locale whose decimal separator is `separator` (a <Uxxxx> name) into `folder`
// and makes it the numeric locale until destroyed; false when localedef cannot run here.
class NumericLocale {
  public:
    // Returning early leaves `active_` false and the environment untouched, so the caller can tell
    // that the locale was not built.
    NumericLocale(const std::filesystem::path& folder, const std::string& separator) {
        if (!testing::BuildNumericLocale(folder, separator)) return;
        // LOCPATH has to be set before setlocale is called, because that is where the C library
        // looks for the locale just built.
        path_.emplace("LOCPATH", PathUtf8(folder));
        // setlocale gives null when it cannot load the locale, and the numeric locale then stays
        // as it was.
        active_ = std::setlocale(LC_NUMERIC, testing::kBuiltLocale) != nullptr;
    }
    // The body runs before the members are destroyed, so the numeric locale is back to "C" while
    // `path_` still exists. Without this reset the separator would carry over into later tests, as
    // the locale belongs to the whole process.
    ~NumericLocale() { std::setlocale(LC_NUMERIC, "C"); }
    // A copy would put the locale back when it was destroyed, while the first object still counted
    // as active.
    NumericLocale(const NumericLocale&) = delete;
    NumericLocale& operator=(const NumericLocale&) = delete;
    [[nodiscard]] bool active() const { return active_; }

  private:
    // Optional, because the variable is set only once the locale has been built.
    std::optional<testing::ScopedEnvironment> path_;
    bool active_ = false;
};

TEST(FormatSeconds, ASeparatorOfSeveralBytesIsWrittenInGbkOrAsAFullStop) {
    struct Case {
        const char* separator;
        const char* shown;
    };
    // The first expected text is split into two literals because a hexadecimal escape takes in
    // every hex digit after it: written together, \xAE5 would be read as one character. The two
    // bytes A3 AE are the separator in GBK, between the digits 3 and 5.
    const Case cases[] = {
        {"<UFF0E>",
         "3\xA3\xAE"
         "5"},               // the full-width full stop has a GBK form
        {"<U066B>", "3.5"},  // the Arabic decimal separator has none
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.separator);
        // Declared before the locale and so destroyed after it, which keeps the files in place as
        // long as the locale is in use.
        TempFolder folder;
        NumericLocale locale(folder.path(), c.separator);
        // Skipping returns from the whole test, so the separators after this one are not tried
        // either.
        if (!locale.active()) GTEST_SKIP() << "localedef cannot build a locale here";
        EXPECT_EQ(FormatSeconds(3.5), c.shown);
    }
}

}  // namespace
}  // namespace kestrova
