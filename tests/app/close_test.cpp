// Closing the window while jobs run, as a whole process: it must end at once with status 0,
// and leave no form under its final name that is not complete.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/app_fixtures.h"
#include "tests/support/fixtures.h"

extern char** environ;

namespace kestrova {
namespace {

using testing::FormsSite;
using testing::HttpOk;
using testing::ListingEntry;
using testing::ListingPage;
using testing::ReadFile;
using testing::TempFolder;

struct ProbeResult {
    bool ended = false;  // false: killed after the cap
    int status = -1;
    std::string output;
};

// Runs the probe with a hard cap, collecting what it prints.
ProbeResult RunProbe(const std::string& url, const std::string& folder, int delay_ms) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string delay = std::to_string(delay_ms);
    std::string program = KESTROVA_CLOSE_PROBE;
    char* args[] = {program.data(), const_cast<char*>(url.c_str()),
                    const_cast<char*>(folder.c_str()), const_cast<char*>(delay.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ProbeResult result;
    if (spawned != 0) {
        ::close(out[0]);
        return result;
    }

    const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= cap) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ::close(out[0]);
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    result.ended = true;
    result.status = status;
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    return result;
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
        const ProbeResult result = RunProbe(scenario.site.Url("/list"), folder.str(), 200);
        ASSERT_TRUE(result.ended) << "still running after 10 s";
        ASSERT_TRUE(WIFEXITED(result.status)) << "ended by signal " << WTERMSIG(result.status);
        EXPECT_EQ(WEXITSTATUS(result.status), 0) << result.output;
        if (&scenario.site == &flood && result.output.find("in flight 0") == std::string::npos) {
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
