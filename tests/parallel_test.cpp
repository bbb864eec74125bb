// Runs of kestrova-get with several forms in flight, each beside a run one by one
// (--parallel 1) of the same site: the log, the lines on stderr, the report, the exit status
// and the files must be the same, byte for byte apart from the times they state. And the
// connections to a host stay within the bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/kestrova_get.h"
#include "tests/support/real_servers.h"
#include "tests/support/scripted_server.h"
#include "text/gbk.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::HttpOk;
using testing::HttpStatus;
using testing::ListingEntry;
using testing::ListingPage;
using testing::RawRequest;
using testing::Reply;
using testing::ScriptedServer;
using testing::TempFolder;
using testing::WithoutSeconds;
using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;
using std::chrono::milliseconds;

// What a person or a script sees of one run.
struct RunFacts {
    int exit_status = -1;
    std::string out;  // the seconds of the completion line left out
    std::string err;  // the seconds of the summary left out
    nlohmann::json report;
    std::map<std::string, std::string> files;  // what the folder holds afterwards
};

void ExpectSameRun(const RunFacts& parallel, const RunFacts& one_by_one) {
    EXPECT_EQ(parallel.exit_status, one_by_one.exit_status);
    EXPECT_EQ(parallel.out, one_by_one.out);
    EXPECT_EQ(parallel.err, one_by_one.err);
    EXPECT_EQ(parallel.report.dump(1), one_by_one.report.dump(1));
    Lines names;
    for (const auto& [name, bytes] : one_by_one.files) names.push_back(name);
    EXPECT_TRUE(parallel.files == one_by_one.files)
        << "one by one the folder holds " << ::testing::PrintToString(names);
}

// Form k of a scripted site: its link, its bytes, the name it is saved under.
std::string FormTarget(int k) { return "/f/" + std::to_string(k) + ".doc"; }
std::string FormBody(int k) {
    return "form " + std::to_string(k) + " " +
           std::string(1000 + 700 * static_cast<std::size_t>(k), static_cast<char>('a' + k % 26));
}
std::string FormTitle(int k) { return k == 1 ? "权利要求书" : "表" + std::to_string(k); }

// The form a target names (/f/3.doc or /r/3.doc: 3), 0 for anything else.
int FormNumber(const std::string& target) {
    if (target.size() < 8 || target[0] != '/' || target[2] != '/' || !target.ends_with(".doc")) {
        return 0;
    }
    return std::atoi(target.substr(3).c_str());
}

// A form answered whole, after a pause that differs from form to form, so that forms land in
// another order than the page's.
Reply Ok(int k, std::string_view headers = "") {
    Reply reply{HttpOk(FormBody(k), headers)};
    reply.delay_before = milliseconds(40 * ((k * 7) % 4));
    return reply;
}

bool HasCookie(const RawRequest& request, std::string_view cookie) {
    for (const std::string& line : request.HeaderLines()) {
        if (line.starts_with("Cookie: ") && line.find(cookie) != std::string::npos) return true;
    }
    return false;
}

// A forms site on the scripted server: the listing at /bgxz/ names forms 1 to `forms`,
// linked "/f/1.doc", "2.doc", "3.doc", ... (each relative to the one before), dated 10-02-03
// and titled by `title`. Every other request goes to `answer`, with how many times its target
// was asked for since the run began.
class ScriptedSite {
  public:
    using Answer = std::function<Reply(const RawRequest& request, int nth)>;

    ScriptedSite(int forms, Answer answer, const std::function<std::string(int)>& title = FormTitle,
                 std::string_view listing_headers = "")
        : answer_(std::move(answer)), listing_(Listing(forms, title, listing_headers)) {}

    [[nodiscard]] std::string Url() const { return server_.Url("/bgxz/"); }
    [[nodiscard]] int connections() const { return server_.connections(); }

    // Each run finds the site as the first did.
    void NextRun() {
        const std::lock_guard lock(mutex_);
        asked_.clear();
        arrivals_.clear();
    }

    struct Arrival {
        std::string target;
        Clock::time_point at;
        Reply reply;
    };
    [[nodiscard]] std::vector<Arrival> Arrivals() const {
        const std::lock_guard lock(mutex_);
        return arrivals_;
    }

  private:
    static std::string Listing(int forms, const std::function<std::string(int)>& title,
                               std::string_view headers) {
        std::string entries;
        for (int k = 1; k <= forms; ++k) {
            entries += ListingEntry("10-02-03", k == 1 ? FormTarget(1) : std::to_string(k) + ".doc",
                                    title(k));
        }
        return HttpOk(ListingPage(entries), headers);
    }

    Reply Handle(const RawRequest& request) {
        const std::string target = request.Target();
        int nth = 0;
        {
            const std::lock_guard lock(mutex_);
            nth = ++asked_[target];
        }
        Reply reply = target == "/bgxz/" ? Reply{listing_} : answer_(request, nth);
        const std::lock_guard lock(mutex_);
        arrivals_.push_back({target, Clock::now(), reply});
        return reply;
    }

    Answer answer_;
    std::string listing_;  // set before the server starts, read by its threads
    mutable std::mutex mutex_;
    std::map<std::string, int> asked_;
    std::vector<Arrival> arrivals_;
    ScriptedServer server_{[this](const RawRequest& request) { return Handle(request); }};
};

class Parallel : public ::testing::Test {
  protected:
    void SetUp() override {
        if (fs::exists(fs::path(KESTROVA_GET_PATH).parent_path() / "setproxy.ini")) {
            GTEST_SKIP() << "a setproxy.ini beside kestrova-get takes precedence over the "
                            "test's settings; remove it to run this test";
        }
    }

    // One run of `url` into a fresh folder holding `existing` (UTF-8 names), `parallel` ("" for
    // the default) forms at once.
    RunFacts Run(const std::string& url, const std::string& parallel,
                 const std::map<std::string, std::string>& existing = {}) const {
        TempFolder out;
        TempFolder reports;
        for (const auto& [name, bytes] : existing) out.Write(name, bytes);
        Lines args;
        if (!parallel.empty()) args = {"--parallel", parallel};
        const fs::path report = reports.path() / "r.json";
        args.insert(args.end(), {"--report", report.string(), url, out.str()});
        const testing::ProgramRun run = testing::RunGet(KESTROVA_GET_PATH, args, config_.path());
        return {run.exit_status, WithoutSeconds(run.out), WithoutSeconds(run.err),
                testing::ReportFacts(report), testing::Contents(out.path())};
    }

    // Runs the site one by one, then with `parallel` forms at once; both must agree.
    RunFacts Compare(ScriptedSite& site, const std::string& parallel,
                     const std::map<std::string, std::string>& existing = {}) const {
        const RunFacts one_by_one = Run(site.Url(), "1", existing);
        site.NextRun();
        RunFacts parallel_run = Run(site.Url(), parallel, existing);
        ExpectSameRun(parallel_run, one_by_one);
        return parallel_run;
    }

    TempFolder config_;
};

std::string SavedName(int k) { return FormTitle(k) + "(20100203).doc"; }

TEST_F(Parallel, EveryRunSaysAndSavesWhatARunOneByOneDoes) {
    struct Case {
        const char* name;
        int forms;
        ScriptedSite::Answer answer;
        std::function<std::string(int)> title;
        std::string listing_headers;
        std::map<std::string, std::string> existing;
    };
    const std::vector<Case> cases{
        {"failures in the middle and a form already there",
         12,
         [](const RawRequest& request, int) {
             const int k = FormNumber(request.Target());
             if (k == 3 || k == 11) return Reply{HttpStatus(404, "Not Found")};
             if (k == 5) return Reply{HttpOk("<html>login</html>", "Content-Type: text/html\r\n")};
             if (k == 8) return Reply{HttpStatus(403, "Forbidden")};
             return Ok(k);
         },
         FormTitle,
         "",
         {{SavedName(6), "mine"}}},
        // Hops move no base: "3.doc" is read against /f/2.doc whatever 2 redirects to.
        {"redirects",
         8,
         [](const RawRequest& request, int) {
             const std::string target = request.Target();
             const int k = FormNumber(target);
             if (target == "/f/2.doc")
                 return Reply{HttpStatus(302, "Found", "", "Location: ../r/2.doc\r\n")};
             if (target == "/f/4.doc")
                 return Reply{HttpStatus(301, "Moved", "", "Location: /r/4.doc\r\n")};
             if (target == "/f/6.doc")
                 return Reply{HttpStatus(302, "Found", "", "Location: 6.doc\r\n")};
             return Ok(k);
         },
         FormTitle,
         "",
         {}},
        // The listing's cookie goes with every form, and the first form's with the last,
        // which starts only once forms after the first have landed.
        {"cookies set by the listing and by forms",
         8,
         [](const RawRequest& request, int) {
             const int k = FormNumber(request.Target());
             if (!HasCookie(request, "s=1") || (k == 8 && !HasCookie(request, "f1=yes"))) {
                 return Reply{HttpStatus(403, "Forbidden")};
             }
             if (k == 1) return Reply{HttpOk(FormBody(1), "Set-Cookie: f1=yes; Path=/\r\n")};
             Reply reply = Ok(k);
             reply.delay_before = milliseconds(150);
             return reply;
         },
         FormTitle,
         "Set-Cookie: s=1; Path=/\r\n",
         {}},
        {"a retry after Retry-After",
         6,
         [](const RawRequest& request, int nth) {
             const int k = FormNumber(request.Target());
             if (k == 2 && nth == 1) {
                 return Reply{HttpStatus(503, "Busy", "", "Retry-After: 1\r\n")};
             }
             return Ok(k);
         },
         FormTitle,
         "",
         {}},
        // The forms before it are still in flight when the run comes to it.
        {"a title that cannot be a name ends the run",
         8,
         [](const RawRequest& request, int) {
             Reply reply = Ok(FormNumber(request.Target()));
             reply.delay_before = milliseconds(200);
             return reply;
         },
         [](int k) { return k == 4 ? std::string("表/4") : FormTitle(k); },
         "",
         {}},
        // 3 fails, so 6 of the same name is fetched; 4 is saved, so 7 is skipped.
        {"one name twice",
         8,
         [](const RawRequest& request, int) {
             const int k = FormNumber(request.Target());
             if (k == 3) return Reply{HttpStatus(404, "Not Found")};
             return Ok(k);
         },
         [](int k) { return k == 6 || k == 7 ? FormTitle(k - 3) : FormTitle(k); },
         "",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSite site(c.forms, c.answer, c.title, c.listing_headers);
        Compare(site, "4", c.existing);
    }
}

// A web page's forms without a date are named by their documents' Last-Modified, which only
// their answers' heads tell. Forms that come to one name, or to the name of a dated form, are
// decided in page order while forms after them are in flight, as one by one decides them.
TEST_F(Parallel, FormsNamedByTheirDocumentsAreDecidedInPageOrder) {
    // Form k's link text, and the date beside it (none for most).
    const std::map<int, std::pair<std::string, std::string>> entries{
        {1, {"权利要求书", ""}},    {2, {"表2", "2010-02-03"}},  // slow
        {3, {"表3", ""}},                              // its document has no Last-Modified
        {4, {"表4", ""}},                              // slow
        {5, {"表2(20100203)", ""}},                    // no Last-Modified either: its name is 2's
        {6, {"表6", ""}},                              // fails, so 8 of the same name is fetched
        {7, {"表4", "2010-02-03"}},                    // 4's document gives 4 this one's name
        {8, {"表6", ""}},           {9, {"表9", ""}},  // already in the folder
    };
    std::string list;
    for (const auto& [k, entry] : entries) {
        list += "<li><a href=\"" + FormTarget(k) + "\">" + entry.first + "</a> " + entry.second +
                "</li>\n";
    }
    const std::string page = "<html><body><ul>\n" + list + "</ul></body></html>";
    ScriptedServer server([&](const RawRequest& request) {
        if (request.Target() == "/bgxz/") {
            return Reply{HttpOk(page, "Content-Type: text/html; charset=utf-8\r\n")};
        }
        const int k = FormNumber(request.Target());
        if (k == 6) return Reply{HttpStatus(404, "Not Found")};
        Reply reply{HttpOk(FormBody(k), k == 3 || k == 5
                                            ? ""
                                            : "Last-Modified: Wed, 03 Feb 2010 08:00:00 GMT\r\n")};
        if (k == 2 || k == 4) reply.delay_before = milliseconds(400);
        return reply;
    });
    const std::map<std::string, std::string> existing{{"表9(20100203).doc", "mine"}};
    const RunFacts one_by_one = Run(server.Url("/bgxz/"), "1", existing);
    const RunFacts parallel = Run(server.Url("/bgxz/"), "4", existing);
    ExpectSameRun(parallel, one_by_one);
    Lines names;
    for (const auto& [name, bytes] : parallel.files) names.push_back(name);
    EXPECT_EQ(names, (Lines{"权利要求书(20100203).doc", "表2(20100203).doc", "表3.doc",
                            "表4(20100203).doc", "表6(20100203).doc", "表9(20100203).doc"}));
    EXPECT_EQ(parallel.files.at("表2(20100203).doc"), FormBody(2));
    EXPECT_EQ(parallel.files.at("表6(20100203).doc"), FormBody(8));
    EXPECT_EQ(parallel.files.at("表9(20100203).doc"), "mine");
}

// Three forms in a row that the site cannot serve: the run ends at the third while the forms
// after it are in flight. They are dropped: no file, no temporary file, not reached.
TEST_F(Parallel, ARunThatEndsAtAFormDropsTheFormsInFlightAfterIt) {
    ScriptedSite site(10, [](const RawRequest& request, int) {
        const int k = FormNumber(request.Target());
        if (k >= 3 && k <= 5) return Reply{HttpStatus(503, "Busy")};
        Reply reply = Ok(k);
        if (k > 5) reply.delay_before = std::chrono::seconds(8);
        return reply;
    });
    const RunFacts run = Compare(site, "4");
    EXPECT_EQ(run.exit_status, 1);
    Lines names;
    for (const auto& [name, bytes] : run.files) names.push_back(name);
    EXPECT_EQ(names, (Lines{SavedName(1), SavedName(2)}));
    EXPECT_NE(run.err.find("ended: 表5: the site is down"), std::string::npos) << run.err;
    // They were asked for, and then left.
    const auto arrivals = site.Arrivals();
    EXPECT_TRUE(std::any_of(arrivals.begin(), arrivals.end(),
                            [](const auto& arrival) { return FormNumber(arrival.target) > 5; }));
}

// A 503 with Retry-After holds back every new request to the host, not only that form's.
TEST_F(Parallel, RetryAfterHoldsBackEveryNewRequestToTheHost) {
    constexpr milliseconds kBusyAnswerDelay{300};
    ScriptedSite site(8, [&](const RawRequest& request, int nth) {
        const int k = FormNumber(request.Target());
        Reply reply = Ok(k);
        if (k == 1 && nth == 1) {
            reply = Reply{HttpStatus(503, "Busy", "", "Retry-After: 1\r\n")};
            reply.delay_before = kBusyAnswerDelay;
        } else if (k >= 2 && k <= 4) {
            reply.delay_before = milliseconds(600);  // still in flight when the 503 lands
        } else {
            reply.delay_before = {};
        }
        return reply;
    });
    Compare(site, "4");
    const auto arrivals = site.Arrivals();
    const auto busy = std::find_if(arrivals.begin(), arrivals.end(), [](const auto& arrival) {
        return arrival.target == "/f/1.doc";
    });
    ASSERT_NE(busy, arrivals.end());
    const Clock::time_point answered = busy->at + kBusyAnswerDelay;
    for (const auto& arrival : arrivals) {
        const int k = FormNumber(arrival.target);
        const bool asked_after_the_503 = k >= 5 || (k == 1 && &arrival != &*busy);
        if (!asked_after_the_503) continue;
        SCOPED_TRACE(arrival.target);
        EXPECT_GE(arrival.at - answered, std::chrono::seconds(1));
    }
}

// Over HTTP/1.1 each form in flight needs a connection of its own: never more than N.
TEST_F(Parallel, NoMoreConnectionsToTheHostThanTheBound) {
    constexpr int kBound = 3;
    ScriptedSite site(12, [](const RawRequest& request, int) {
        Reply reply = Ok(FormNumber(request.Target()));
        reply.delay_before = milliseconds(200);
        return reply;
    });
    Compare(site, std::to_string(kBound));
    EXPECT_LE(site.connections(), 1 + kBound) << "both runs together";
    // Several at once: answers being sent at the same moment.
    const auto arrivals = site.Arrivals();
    std::size_t most = 0;
    for (const auto& arrival : arrivals) {
        const auto at_once =
            std::count_if(arrivals.begin(), arrivals.end(), [&](const auto& other) {
                return other.at <= arrival.at && arrival.at < other.at + other.reply.delay_before;
            });
        most = std::max(most, static_cast<std::size_t>(at_once));
    }
    EXPECT_GE(most, 2u);
    EXPECT_LE(most, static_cast<std::size_t>(kBound));
}

// Through tinyproxy: the same bound, the same outputs.
TEST_F(Parallel, ThroughAProxyEveryRunSaysAndSavesWhatARunOneByOneDoes) {
    if (testing::NginxBinary().empty() || testing::TinyproxyBinary().empty()) {
        GTEST_SKIP() << "nginx or tinyproxy is not installed (./test.sh installs both)";
    }
    TempFolder www;
    std::vector<testing::SiteForm> forms;
    for (int k = 1; k <= 12; ++k) {
        forms.push_back({"10-02-03", k == 1 ? FormTarget(1) : std::to_string(k) + ".doc",
                         FormTitle(k), k == 7 ? "" : FormTarget(k).substr(1), FormBody(k)});
    }
    testing::WriteSite(www.path(), "bgxz/index.html", forms);
    const testing::Nginx nginx(www.path());
    const testing::Tinyproxy proxy("", "");
    fs::create_directories(config_.path() / "kestrova");
    testing::WriteFile(
        config_.path() / "kestrova" / "setproxy.ini",
        "[proxyinf]\r\nflag=1\r\nsvr=127.0.0.1\r\nport=" + std::to_string(proxy.port()) + "\r\n");
    const RunFacts one_by_one = Run(nginx.Url("/bgxz/"), "1");
    const RunFacts parallel = Run(nginx.Url("/bgxz/"), "");
    ExpectSameRun(parallel, one_by_one);
    EXPECT_EQ(parallel.files.size(), 11u);
    EXPECT_EQ(proxy.Requests().size(), 2u * 13) << proxy.LogTail();
}

}  // namespace
}  // namespace kestrova
