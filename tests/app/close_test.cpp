// Closing the window while jobs run, as a whole process: it must end at once with status 0,
// and leave no form under its final name that is not complete.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/app_fixtures.h"
#include "tests/support/fixtures.h"
#include "tests/support/process.h"

namespace kestrova {
namespace {

using testing::FormsSite;
using testing::HttpOk;
using testing::ListingEntry;
using testing::ListingPage;
using testing::ReadFile;
using testing::TempFolder;

// Runs the probe with a hard cap of 10 s, collecting what it prints.
testing::ProgramRun RunProbe(const std::string& url, const std::string& folder, int delay_ms) {
    return testing::RunProgram({KESTROVA_CLOSE_PROBE, url, folder, std::to_string(delay_ms)}, {},
                               std::chrono::seconds(10));
}

// Every file under `folder` with a form's final name, with its content.
std::vector<std::filesystem::path> FinalForms(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> forms;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().extension() == ".doc") {
            forms.push_back(entry.path());
        }
    }
    return forms;
}

TEST(Shutdown, ClosingWithRunningJobsEndsTheProcessCleanly) {
    const std::string body(4096, 'f');

    // Never answers the listing.
    FormsSite stalled_listing;
    stalled_listing.ServeThenStall("/list", "");

    // Answers the listing and the first form, then stalls in the middle of the second.
    FormsSite stalled_form;
    stalled_form.Serve("/list",
                       HttpOk(ListingPage(ListingEntry("08-01-15", "/1.doc", "第一") +
                                          ListingEntry("08-01-15", "/2.doc", "第二") +
                                          ListingEntry("08-01-15", "/3.doc", "权利要求书"))));
    stalled_form.Serve("/1.doc", HttpOk(body));
    stalled_form.ServeThenStall(
        "/2.doc", "HTTP/1.1 200 OK\r\nContent-Length: 65536\r\n\r\n" + std::string(16384, 'h'));

    // More forms than a job gets through before the window closes, all answered at once:
    // lines keep coming while the window closes.
    std::string entries = ListingEntry("08-01-15", "/0.doc", "权利要求书");
    for (int i = 1; i < 20000; ++i) {
        entries +=
            ListingEntry("08-01-15", "/" + std::to_string(i) + ".doc", "表格" + std::to_string(i));
    }
    FormsSite flood;
    flood.Serve("/list", HttpOk(ListingPage(entries)));
    for (int i = 0; i < 20000; ++i) flood.Serve("/" + std::to_string(i) + ".doc", HttpOk(body));

    struct Scenario {
        const char* name;
        const FormsSite& site;
    };
    const Scenario scenarios[] = {
        {"listing never answered", stalled_listing},
        {"stalled in a form", stalled_form},
        {"lines flooding in", flood},
    };
    int flood_runs_with_waiting_lines = 0;
    for (int run = 0; run < 20; ++run) {
        const Scenario& scenario = scenarios[run % 3];
        SCOPED_TRACE(std::string(scenario.name) + ", run " + std::to_string(run));
        const TempFolder folder;
        const testing::ProgramRun result = RunProbe(scenario.site.Url("/list"), folder.str(), 200);
        ASSERT_FALSE(result.timed_out) << "still running after 10 s";
        ASSERT_EQ(result.exit_status, 0) << "ended by a signal or failed: " << result.out;
        if (&scenario.site == &flood && result.out.find("in flight 0") == std::string::npos) {
            ++flood_runs_with_waiting_lines;
        }
        for (const auto& form : FinalForms(folder.path())) {
            EXPECT_EQ(ReadFile(form), body) << form;
        }
    }
    // The busy UI thread at closing time leaves jobs waiting in the hand-off.
    EXPECT_GT(flood_runs_with_waiting_lines, 0);
}

}  // namespace
}  // namespace kestrova
