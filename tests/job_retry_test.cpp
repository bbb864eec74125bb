// Forms and listings that fail for a passing reason are tried again; others are not.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "job/getdoc.h"
#include "tests/support/completion_line.h"
#include "tests/support/fixtures.h"
#include "tests/support/scripted_server.h"
#include "tests/support/timeouts.h"
#include "text/gbk.h"
#include "text/utf8_path.h"

namespace kestrova {
namespace {

using testing::HttpOk;
using testing::HttpStatus;
using testing::IsCompletionLine;
using testing::JobRun;
using testing::kForStallingServers;
using testing::ListingEntry;
using testing::ListingPage;
using testing::RawRequest;
using testing::ReadFile;
using testing::Reply;
using testing::RunJob;
using testing::ScriptedServer;
using testing::TempFolder;
using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Added to the scripted answers so that a further attempt has to open a new connection.
constexpr const char* kCloses = "Connection: close\r\n";
// Fourteen bytes, fewer than the 50 that Broken sends, so leftovers of a broken attempt would
// change both the length and the content of the saved file.
const std::string kForm = "the whole form";
// The listing's "10-02-03" becomes 20100203 in the file name.
const std::string kSaved = "权利要求书(20100203).doc";

Reply Good() { return Reply{HttpOk(kForm, kCloses)}; }
// `headers` goes in front of the closing header, so each header passed must end in its own CRLF.
Reply Status(int status, std::string_view headers = "") {
    return Reply{HttpStatus(status, "Busy", "", std::string(headers) + kCloses)};
}
// More bytes than the good answer has, so that any left behind would show in the file.
Reply Broken(std::string_view framing, bool reset) {
    // The CRLF after `framing` ends the head when the framing is a single header: 50 bytes then
    // follow where 90 were promised. For the chunked case the framing already holds the blank line
    // and the chunk size 40, so the same CRLF ends the size line instead. Hexadecimal 40 is 64,
    // and the body stops 14 bytes inside the chunk.
    Reply reply{"HTTP/1.1 200 OK\r\n" + std::string(framing) + "\r\n" + std::string(50, 'x')};
    // Exactly one of the two is set, so the client sees either an orderly close or a connection
    // reset.
    reply.close_after = !reset;
    reply.reset_after = reset;
    return reply;
}
Reply Dropped() { return Reply{"", {}, true}; }
// Two of the promised 90 bytes arrive and then nothing more, so it is the client's own time limit
// that ends the attempt.
Reply Stalled() {
    return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 90\r\n\r\nxx", {}, false, true};
}

// A listing naming one form, 权利要求书, whose requests are answered by `form` in turn (the last
// reply again once the others are used up); the listing's by `listing` likewise. Every answer
// closes its connection, so each request the server sees is one attempt of the job's, never
// libcurl's own retry of a kept-alive connection found dead.
class FlakySite {
  public:
    // `form` must hold at least one reply, since Answer takes an index from the size of the script
    // and an empty one would wrap it round.
    explicit FlakySite(std::vector<Reply> form, std::vector<Reply> listing = {})
        : form_(std::move(form)), listing_(std::move(listing)) {
        // With no script for the listing, a good page is served each time, so that only the form's
        // replies decide how the run goes.
        if (listing_.empty()) listing_.push_back(Reply{HttpOk(Page(), kCloses)});
    }

    [[nodiscard]] std::string Url() const { return server_.Url("/bgxz/"); }
    // Returns a copy made under the lock. The lookup uses `find`, so a target nobody asked for
    // gives an empty list instead of gaining an entry.
    [[nodiscard]] std::vector<Clock::time_point> Arrivals(const std::string& target) const {
        std::lock_guard lock(mutex_);
        const auto found = arrivals_.find(target);
        return found == arrivals_.end() ? std::vector<Clock::time_point>{} : found->second;
    }

  private:
    static std::string Page() {
        return ListingPage(ListingEntry("10-02-03", "/doc/1.doc", "权利要求书"));
    }

    // Notes the arrival before choosing the reply, so the number of arrivals is also the number of
    // the attempt. With two replies, the third request picks index min(3, 2) - 1 = 1, the last one
    // again. The lock covers both steps, and keeps the map whole while a test reads it through
    // Arrivals.
    Reply Answer(const RawRequest& request) {
        std::lock_guard lock(mutex_);
        auto& arrivals = arrivals_[request.Target()];
        arrivals.push_back(Clock::now());
        const std::vector<Reply>& script = request.Target() == "/bgxz/" ? listing_ : form_;
        return script[std::min(arrivals.size(), script.size()) - 1];
    }

    std::vector<Reply> form_;
    std::vector<Reply> listing_;
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<Clock::time_point>> arrivals_;
    // Declared last, so that the scripts, the mutex and the map exist before the server can call
    // Answer, and are destroyed only after the server. The handler holds `this`, so the site has
    // to stay where it was built.
    ScriptedServer server_{[this](const RawRequest& request) { return Answer(request); }};
};

TEST(Retries, AFormThatFailedForAPassingReasonIsSavedWholeOnALaterAttempt) {
    struct Case {
        const char* name;
        std::vector<Reply> form;
    };
    // In each script only the last reply is good, so its length is also the number of attempts
    // expected: three for the form dropped twice, two for the one reset once.
    const std::vector<Case> cases{
        {"dropped twice without an answer", {Dropped(), Dropped(), Good()}},
        {"reset in the middle of the body", {Broken("Content-Length: 90\r\n", true), Good()}},
        {"closed short of its length", {Broken("Content-Length: 90\r\n", false), Good()}},
        {"closed inside a chunk", {Broken("Transfer-Encoding: chunked\r\n\r\n40", false), Good()}},
        {"503", {Status(503), Good()}},
        {"429", {Status(429), Good()}},
        {"a proxy's 502 twice", {Status(502), Status(502), Good()}},
        {"a proxy's 504", {Status(504), Good()}},
        {"stalled once", {Stalled(), Good()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new site for each case starts the script at its first reply and the arrival counts at
        // zero.
        FlakySite site(c.form);
        TempFolder tmp;
        const JobRun run = RunJob(site.Url(), tmp.str(), kForStallingServers);
        // The log never shows the attempts that failed.
        ASSERT_EQ(run.lines.size(), 2u);
        EXPECT_EQ(run.lines[0], "开始下载权利要求书...");
        EXPECT_TRUE(IsCompletionLine(run.lines[1]));
        ASSERT_EQ(run.report.forms.size(), 1u);
        EXPECT_EQ(run.report.forms[0].outcome, FormRecord::Outcome::kDownloaded);
        // The report and the server count separately. Comparing both with the script shows that no
        // attempt went unreported and none was made after the good answer.
        EXPECT_EQ(run.report.forms[0].attempts, static_cast<int>(c.form.size()));
        // Only the bytes of the attempt that succeeded count: 14, not 64, after a broken one that
        // sent 50.
        EXPECT_EQ(run.report.forms[0].bytes, kForm.size());
        EXPECT_EQ(site.Arrivals("/doc/1.doc").size(), c.form.size());
        // Byte for byte: nothing of a broken attempt stays in the file.
        EXPECT_EQ(tmp.Names(), Lines{kSaved});
        EXPECT_EQ(ReadFile(tmp.path() / Utf8Path(kSaved)), kForm);
    }
}

TEST(Retries, AFormIsTriedOnlyAsOftenAsItsFailureAllows) {
    struct Case {
        const char* name;
        Reply form;
        Failure::Kind kind;
        std::size_t requests;
    };
    // The counts fall into three groups. An answer that another try would not change gets one
    // request, as does a Retry-After of 61 seconds, which is longer than the job will wait. A busy
    // or dropped connection gets three. A stall gets two, since each of those attempts costs a
    // full time limit.
    const std::vector<Case> cases{
        {"404", Status(404), Failure::Kind::kHttpStatus, 1},
        {"401", Status(401), Failure::Kind::kHttpStatus, 1},
        {"407", Status(407), Failure::Kind::kHttpStatus, 1},
        {"500", Status(500), Failure::Kind::kHttpStatus, 1},
        {"framing read two ways",
         Reply{"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\nabc",
               {},
               true},
         Failure::Kind::kRefusedAnswer, 1},
        {"redirect refused", Status(302, "Location: ftp://127.0.0.1/form\r\n"),
         Failure::Kind::kRedirect, 1},
        {"a Retry-After over a minute", Status(503, "Retry-After: 61\r\n"),
         Failure::Kind::kHttpStatus, 1},
        {"always 503", Status(503), Failure::Kind::kHttpStatus, 3},
        {"always dropped", Dropped(), Failure::Kind::kConnection, 3},
        {"always stalled", Stalled(), Failure::Kind::kTimedOut, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A script of one reply repeats it for every request, so the form fails in the same way
        // however often it is tried.
        FlakySite site({c.form});
        TempFolder tmp;
        const JobRun run = RunJob(site.Url(), tmp.str(), kForStallingServers);
        ASSERT_EQ(run.lines.size(), 3u);
        EXPECT_EQ(run.lines[0], "开始下载权利要求书...");
        EXPECT_EQ(run.lines[1], "下载权利要求书出错！");
        EXPECT_TRUE(IsCompletionLine(run.lines[2]));
        ASSERT_EQ(run.report.forms.size(), 1u);
        const FormRecord& form = run.report.forms[0];
        EXPECT_EQ(form.outcome, FormRecord::Outcome::kFailed);
        EXPECT_EQ(form.failure->kind, c.kind);
        EXPECT_EQ(form.attempts, static_cast<int>(c.requests));
        // Checked at the server as well, because the log shows a single failure line whether one
        // attempt was made or three.
        EXPECT_EQ(site.Arrivals("/doc/1.doc").size(), c.requests);
        EXPECT_TRUE(tmp.Names().empty());
    }
}

TEST(Retries, WaitsOneThenFourSecondsOrTheLongerRetryAfter) {
    // Seconds of 100 ms: the waits are 200 ms (Retry-After: 2), then 400 ms.
    const HttpTimeouts timeouts{seconds(5), seconds(1), milliseconds(100)};
    // The first Retry-After of 2 is longer than the job's own wait of 1, so it decides. The
    // second, of 1, is shorter than the own wait of 4, so the 4 stands.
    FlakySite site({Status(503, "Retry-After: 2\r\n"), Status(503, "Retry-After: 1\r\n"), Good()});
    TempFolder tmp;
    const JobRun run = RunJob(site.Url(), tmp.str(), timeouts);
    ASSERT_EQ(run.report.forms.size(), 1u);
    EXPECT_EQ(run.report.forms[0].outcome, FormRecord::Outcome::kDownloaded);
    EXPECT_EQ(run.report.forms[0].attempts, 3);
    const auto arrivals = site.Arrivals("/doc/1.doc");
    ASSERT_EQ(arrivals.size(), 3u);
    // Only lower bounds are checked: a loaded machine may stretch a wait, but no wait may be cut
    // short.
    EXPECT_GE(arrivals[1] - arrivals[0], milliseconds(200));
    EXPECT_GE(arrivals[2] - arrivals[1], milliseconds(400));
}

TEST(Retries, TheListingIsTriedAgainByTheSameRule) {
    {
        // The listing is busy once, then dropped, then good, while the form is good from the
        // start. The three attempts counted below therefore belong to the listing alone.
        FlakySite site(
            {Good()},
            {Status(503), Reply{Dropped()},
             Reply{HttpOk(ListingPage(ListingEntry("10-02-03", "/doc/1.doc", "权利要求书")),
                          kCloses)}});
        TempFolder tmp;
        const JobRun run = RunJob(site.Url(), tmp.str(), kForStallingServers);
        EXPECT_EQ(run.report.end, JobReport::End::kCompleted);
        EXPECT_EQ(run.report.listing_attempts, 3);
        EXPECT_EQ(tmp.Names(), Lines{kSaved});
    }
    // A 404 is final for the listing too: one request, one error line, and no completion line.
    FlakySite site({Good()}, {Status(404)});
    TempFolder tmp;
    const JobRun run = RunJob(site.Url(), tmp.str(), kForStallingServers);
    EXPECT_EQ(run.lines, Lines{"网络访问出错！"});
    EXPECT_EQ(run.report.listing_attempts, 1);
    EXPECT_EQ(site.Arrivals("/bgxz/").size(), 1u);
}

TEST(Retries, ARefusedConnectionIsTriedThreeTimes) {
    // The listing comes from the scripted server, but its link leads to port 1 of the same
    // machine, where a connection is expected to be refused. No server sees those attempts, so
    // only the report can tell their number.
    ScriptedServer server(
        {{"/bgxz/", Reply{HttpOk(ListingPage(
                        ListingEntry("10-02-03", "http://127.0.0.1:1/1.doc", "权利要求书")))}}});
    TempFolder tmp;
    const JobRun run = RunJob(server.Url("/bgxz/"), tmp.str(), kForStallingServers);
    ASSERT_EQ(run.report.forms.size(), 1u);
    EXPECT_EQ(run.report.forms[0].failure->kind, Failure::Kind::kConnection);
    EXPECT_EQ(run.report.forms[0].attempts, 3);
}

TEST(Retries, AResolverNotUpYetIsTriedThreeTimes) {
    // Names under .invalid are reserved never to resolve, so each attempt fails at the lookup,
    // which is reported as a connection failure.
    ScriptedServer server(
        {{"/bgxz/", Reply{HttpOk(ListingPage(ListingEntry(
                        "10-02-03", "http://kestrova-test.invalid/1.doc", "权利要求书")))}}});
    TempFolder tmp;
    const JobRun run = RunJob(server.Url("/bgxz/"), tmp.str(), kForStallingServers);
    ASSERT_EQ(run.report.forms.size(), 1u);
    EXPECT_EQ(run.report.forms[0].failure->kind, Failure::Kind::kConnection);
    EXPECT_EQ(run.report.forms[0].attempts, 3);
}

// Three forms in a row that used up their attempts for a passing reason say the site is down:
// the run ends there, and the forms after them are left for the next run.
TEST(Retries, ThreeFormsInARowFailingForAPassingReasonEndTheRun) {
    struct Case {
        const char* name;
        std::vector<int> statuses;  // of forms 1 to 5, each answering so every time
        std::size_t came_to;        // forms the run came to
        bool ended = true;
    };
    // What counts is an unbroken row of three. In the second and third cases a 200 or a 404 starts
    // the count anew, leaving rows of at most two. In the last case the row is forms 2 to 4, whose
    // statuses differ but are all passing reasons, so the run ends at form 4.
    const std::vector<Case> cases{
        {"all busy", {503, 503, 503, 503, 503}, 3},
        {"a success between", {503, 503, 200, 503, 503}, 5, false},
        {"a 404 is no passing reason", {503, 404, 503, 503, 200}, 5, false},
        {"busy from the second", {200, 429, 502, 504, 200}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string entries;
        // One entry has to be titled 权利要求书, since a listing without that form is treated as
        // unusable.
        for (int i = 1; i <= 5; ++i) {
            entries += ListingEntry("10-02-03", "/doc/" + std::to_string(i) + ".doc",
                                    i == 1 ? "权利要求书" : "表" + std::to_string(i));
        }
        ScriptedServer server([&](const RawRequest& request) {
            const std::string target = request.Target();
            if (target == "/bgxz/") return Reply{HttpOk(ListingPage(entries), kCloses)};
            // In "/doc/3.doc" the digit stands at index 5, so '3' - '1' gives index 2, the status
            // of the third form.
            const int status = c.statuses[static_cast<std::size_t>(target[5] - '1')];
            return status == 200 ? Good() : Status(status);
        });
        TempFolder tmp;
        const JobRun run = RunJob(server.Url("/bgxz/"), tmp.str(), kForStallingServers);
        // Forms the run did not come to have no record, yet the count of listed forms still
        // includes them.
        EXPECT_EQ(run.report.forms.size(), c.came_to);
        EXPECT_EQ(run.report.Count().listed, 5u);
        if (!c.ended) {
            EXPECT_EQ(run.report.end, JobReport::End::kCompleted);
            continue;
        }
        EXPECT_EQ(run.report.end, JobReport::End::kEndedEarly);
        ASSERT_TRUE(run.report.end_failure);
        EXPECT_TRUE(run.report.end_failure->detail.starts_with("the site is down"))
            << run.report.end_failure->detail;
        // The form it ended at failed as any other, and says so in the log.
        const FormRecord* at = run.report.EndedAt();
        // Stops the test before the pointer is used: EndedAt gives null when there is no such
        // form.
        ASSERT_NE(at, nullptr);
        EXPECT_EQ(at->outcome, FormRecord::Outcome::kFailed);
        EXPECT_EQ(at->attempts, 3);
        // A run that ends early writes no completion line, so the log closes with the last form's
        // failure.
        EXPECT_FALSE(IsCompletionLine(run.lines.back()));
    }
}

}  // namespace
}  // namespace kestrova
