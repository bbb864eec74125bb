// The test suites' process runner, on each system: a program's arguments, environment and
// standard streams as given, its output and exit status back whole, and an end at the cap for
// a program that does not end, with whatever it started.
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/environment.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_folder.h"
#include "text/utf8_path.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

// The probe by the path the build gives it: under Wine a Linux path, as other suites name the
// programs they start.
std::vector<std::string> ProbeDoing(std::vector<std::string> commands) {
    commands.insert(commands.begin(), KESTROVA_PROCESS_PROBE);
    return commands;
}

TEST(ProcessRunner, RunsAProgramToItsEndOrToTheCap) {
    const testing::ScopedEnvironment kept("KESTROVA_PROBE_KEPT", "kept");
    const testing::ScopedEnvironment removed("KESTROVA_PROBE_REMOVED", "here");
    const std::string megabyte(1 << 20, 'x');
    const struct {
        const char* name;
        std::vector<std::string> commands;
        testing::EnvironmentChanges environment;
        testing::OutputReading reading;
        std::chrono::seconds cap;
        // What it printed: all of it, or when it timed out what it printed first.
        std::string out;
        std::string err;
        int exit_status;
        bool timed_out;
    } cases[] = {
        {"both streams and the status",
         {"out", "to stdout", "err", "to stderr", "exit", "3"},
         {},
         {},
         60s,
         "to stdout\n",
         "to stderr\n",
         3,
         false},
        {"arguments as given",
         {"args", "", "two words", "say \"hi\"", R"(back\slash)", R"(ends\)", R"(\")", "a\tb",
          "中文 ü"},
         {},
         {},
         60s,
         "[]\n[two words]\n[say \"hi\"]\n[back\\slash]\n[ends\\]\n[\\\"]\n[a\tb]\n[中文 ü]\n",
         "",
         0,
         false},
        {"environment changed for it alone",
         {"env", "KESTROVA_PROBE_SET", "env", "KESTROVA_PROBE_REMOVED", "env",
          "KESTROVA_PROBE_KEPT"},
         {{"KESTROVA_PROBE_SET", "set"}, {"KESTROVA_PROBE_REMOVED", std::nullopt}},
         {},
         60s,
         "set\nunset\nkept\n",
         "",
         0,
         false},
        {"stdin is the null device", {"stdin"}, {}, {}, 60s, "0\n", "", 0, false},
        // More than a pipe holds on stderr before stdout starts: read only in turn, it would
        // never end.
        {"a megabyte on each stream",
         {"bulk", std::to_string(megabyte.size())},
         {},
         {},
         60s,
         std::string(megabyte.size(), 'o'),
         std::string(megabyte.size(), 'e'),
         0,
         false},
        // Its stdout closed after two lines, a program writing on ends.
        {"the first lines only",
         {"out", "one", "err", "ignored", "out", "two", "tick"},
         {},
         {.out_lines = 2, .err_lines = 0},
         60s,
         "one\ntwo\n",
         "",
         0,
         false},
        {"killed at the cap", {"out", "started", "tick"}, {}, {}, 1s, "started\n", "", -1, true},
        // What it started holds its output open, and has to go too.
        {"killed at the cap with what it started",
         {"out", "started", "shell-tick"},
         {},
         {},
         1s,
         "started\n",
         "",
         -1,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::ProgramRun run =
            testing::RunProgram(ProbeDoing(c.commands), c.environment, c.cap, c.reading);
        EXPECT_EQ(run.timed_out, c.timed_out);
        EXPECT_EQ(run.exit_status, c.exit_status);
        if (c.timed_out) {
            EXPECT_EQ(run.out.substr(0, c.out.size()), c.out);
        } else {
            EXPECT_EQ(run.out, c.out);
            EXPECT_EQ(run.err, c.err);
        }
    }
    EXPECT_EQ(testing::GetEnvironment("KESTROVA_PROBE_REMOVED"), "here");
    EXPECT_EQ(testing::GetEnvironment("KESTROVA_PROBE_SET"), std::nullopt);
}

// Its path is UTF-8 here and UTF-16 on Windows, and holds a blank.
TEST(ProcessRunner, StartsAProgramInAFolderWithAChineseName) {
    const testing::TempFolder folder;
    const std::filesystem::path copy =
        folder.path() / Utf8Path("探针 程序") / Utf8Path(KESTROVA_PROCESS_PROBE).filename();
    std::filesystem::create_directory(copy.parent_path());
    std::filesystem::copy_file(Utf8Path(KESTROVA_PROCESS_PROBE), copy);

    const testing::ProgramRun run = testing::RunProgram({PathUtf8(copy), "out", "ran"}, {}, 60s);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, "ran\n");
}

TEST(ProcessRunner, AChildProcessAppendsToItsFileUntilStopped) {
    const testing::TempFolder folder;
    const std::filesystem::path log = folder.Write("child.log", "before\n");
    testing::ChildProcess child(ProbeDoing({"out", "started", "err", "on stderr", "tick"}), log);
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (testing::ReadFile(log).find("\n.\n") == std::string::npos &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_GT(child.pid(), 0);
    EXPECT_TRUE(child.Running());
    child.Stop();
    EXPECT_FALSE(child.Running());
    EXPECT_EQ(testing::ReadFile(log).substr(0, 27), "before\nstarted\non stderr\n.\n");
}

}  // namespace
}  // namespace kestrova
