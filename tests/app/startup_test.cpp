// What a normal start of the program prints: Qt WebEngine's notes on how it started the
// banner's browser stay out of the terminal, warnings still reach it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/application.h"
#include "tests/support/fixtures.h"
#include "tests/support/process.h"

namespace kestrova {
namespace {

using namespace Qt::StringLiterals;
using Clock = std::chrono::steady_clock;

TEST(StartupNotes, OnlyTheBrowsersInformationIsDropped) {
    const char* const kSwitches =
        "\n\nGL Type: disabled\n\nInit Parameters:\n  *  no-sandbox  \n  *  in-process-gpu  \n";
    const struct {
        QtMsgType type;
        const char* category;
        QString text;
        bool dropped;
    } messages[] = {
        {QtInfoMsg, "qt.webenginecontext", QString::fromLatin1(kSwitches), true},
        {QtInfoMsg, "qt.webenginecontext", u"anything else it reports"_s, true},
        {QtInfoMsg, "default", u"Sandboxing disabled by user."_s, true},
        // Warnings and errors, whatever they say and wherever they come from.
        {QtWarningMsg, "qt.webenginecontext", QString::fromLatin1(kSwitches), false},
        {QtCriticalMsg, "qt.webenginecontext", u"context lost"_s, false},
        {QtWarningMsg, "default", u"Sandboxing disabled by user."_s, false},
        {QtWarningMsg, "default",
         u"WebEngineContext used before QtWebEngineCore::initialize() or OpenGL context "
         u"creation failed."_s,
         false},
        {QtWarningMsg, "default",
         u"QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-root'"_s, false},
        // Other information: the program's, the pages' and the look-alikes.
        {QtInfoMsg, "default", u"Sandboxing disabled by user. Not really."_s, false},
        {QtInfoMsg, "default", u"sandboxing disabled by user."_s, false},
        {QtInfoMsg, "js", u"Sandboxing disabled by user."_s, false},
        {QtInfoMsg, "qt.webenginecontext.other", u"x"_s, false},
        {QtInfoMsg, "qt.webengine", u"x"_s, false},
        {QtDebugMsg, "qt.webenginecontext", u"x"_s, false},
        {QtInfoMsg, nullptr, u"Sandboxing disabled by user."_s, false},
    };
    for (const auto& [type, category, text, dropped] : messages) {
        SCOPED_TRACE(::testing::Message() << type << " " << (category ? category : "(none)") << ": "
                                          << text.toStdString());
        EXPECT_EQ(IsBrowserStartupNote(type, category, text), dropped);
    }
}

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// `pid`'s children, their children, and so on, a generation a row. The browser starts its
// helpers from threads of its own, so parents are read from each process's stat.
std::vector<std::vector<pid_t>> Descendants(pid_t pid) {
    std::vector<std::pair<pid_t, pid_t>> parents;  // (process, parent)
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = ReadText(entry.path() / "stat");
        const std::size_t close = stat.rfind(')');  // the command name may hold anything
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        pid_t parent = 0;
        if (rest >> state >> parent) parents.emplace_back(std::stoi(name), parent);
    }
    std::vector<std::vector<pid_t>> generations;
    for (std::vector<pid_t> level{pid};;) {
        std::vector<pid_t> next;
        for (const auto& [process, parent] : parents) {
            if (std::find(level.begin(), level.end(), parent) != level.end()) {
                next.push_back(process);
            }
        }
        if (next.empty()) return generations;
        generations.push_back(next);
        level = std::move(next);
    }
}

// The browser's helpers are its zygotes, and a page renderer is forked from one of them.
bool RunsAPageRenderer(pid_t pid) { return Descendants(pid).size() >= 2; }

struct ProgramRun {
    bool done = false;     // `done` held before the program ended or the time ran out
    bool running = false;  // the program was still running when it was ended
    std::string errors;    // all it wrote to stderr (and stdout)
};

// Whether any of `pids` is still there, after up to 10 s.
bool AnyLingers(const std::vector<std::vector<pid_t>>& pids) {
    const auto until = Clock::now() + std::chrono::seconds(10);
    const auto lingers = [&] {
        return std::any_of(pids.begin(), pids.end(), [](const std::vector<pid_t>& generation) {
            return std::any_of(generation.begin(), generation.end(),
                               [](pid_t p) { return ::kill(p, 0) == 0; });
        });
    };
    while (lingers() && Clock::now() < until) ::poll(nullptr, 0, 20);
    return lingers();
}

// Starts `program_path` as a user would, straight (as root too: the program itself turns the
// browser's sandbox off then), lets it run until `done` holds for it and what it wrote so
// far, then ends it.
ProgramRun StartProgram(const std::string& program_path, const std::string& runtime_dir,
                        const std::function<bool(pid_t, const std::string&)>& done) {
    ProgramRun run;
    const testing::TempFolder logs;
    const std::filesystem::path output = logs.path() / "output";
    const testing::EnvironmentChanges environment{
        {"XDG_RUNTIME_DIR", runtime_dir},
        {"QT_LOGGING_RULES", std::nullopt},
        {"QTWEBENGINE_DISABLE_SANDBOX", std::nullopt},
    };
    testing::ChildProcess program({program_path}, output, environment);
    const auto cap = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < cap && program.Running()) {
        if (done(program.pid(), testing::ReadFile(output))) {
            run.done = true;
            break;
        }
        ::poll(nullptr, 0, 20);
    }
    run.running = program.Running();
    const std::vector<std::vector<pid_t>> helpers = Descendants(program.pid());
    ::kill(program.pid(), SIGKILL);
    program.Stop();
    for (const auto& generation : helpers) {
        for (const pid_t p : generation) ::kill(p, SIGKILL);
    }
    // The helpers write to the same file: it is complete once they have all gone.
    if (AnyLingers(helpers)) run.errors = "browser helpers outlived SIGKILL\n";
    run.errors += testing::ReadFile(output);
    return run;
}

TEST(StartupNotes, ANormalStartPrintsWarningsButNotTheBrowsersNotes) {
    // A runtime folder others may read: Qt warns about that, which is a real warning.
    const testing::TempFolder runtime;
    std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all |
                                                     std::filesystem::perms::group_read |
                                                     std::filesystem::perms::group_exec |
                                                     std::filesystem::perms::others_read |
                                                     std::filesystem::perms::others_exec);
    const ProgramRun run =
        StartProgram(KESTROVA_PROGRAM, runtime.str(),
                     [](pid_t pid, const std::string&) { return RunsAPageRenderer(pid); });
    ASSERT_TRUE(run.done) << run.errors;
    EXPECT_NE(run.errors.find("QStandardPaths: wrong permissions on runtime directory"),
              std::string::npos)
        << run.errors;
    for (const char* note : {"Sandboxing disabled by user.", "qt.webenginecontext",
                             "Init Parameters", "no-sandbox", "browser-subprocess-path"}) {
        EXPECT_EQ(run.errors.find(note), std::string::npos) << note << " in:\n" << run.errors;
    }
}

// Started straight as root, with no QTWEBENGINE_DISABLE_SANDBOX: Chromium refuses to run as
// root with its sandbox on, and its refusal used to end the whole program (status 1) as soon
// as the banner's module loaded. The window stays, and the banner's page is rendered.
TEST(StartupNotes, AsRootTheBannersBrowserNeverTakesTheWindowDown) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "Chromium refuses its sandbox only to root, and this runs as another user";
    }
    const testing::TempFolder runtime;
    std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all);
    const ProgramRun run =
        StartProgram(KESTROVA_PROGRAM, runtime.str(),
                     [](pid_t pid, const std::string&) { return RunsAPageRenderer(pid); });
    ASSERT_TRUE(run.done) << run.errors;
    EXPECT_TRUE(run.running) << run.errors;
    // Chromium's refusal names the switch it wants.
    EXPECT_EQ(run.errors.find("no-sandbox"), std::string::npos) << run.errors;
}

// The program copied alone into a folder of its own finds no banner module beside it: the
// window opens and stays, with one warning line and no browser.
TEST(StartupNotes, WithoutItsBannerModuleTheProgramWarnsOnceAndRuns) {
    const testing::TempFolder runtime;
    std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all);
    const testing::TempFolder alone;
    const std::filesystem::path program = alone.path() / "bin" / "kestrova";
    std::filesystem::create_directories(program.parent_path());
    std::filesystem::copy_file(KESTROVA_PROGRAM, program);

    Clock::time_point warned{};
    const ProgramRun run =
        StartProgram(program.string(), runtime.str(), [&](pid_t, const std::string& errors) {
            if (errors.find('\n') == std::string::npos) return false;
            if (warned == Clock::time_point{}) warned = Clock::now();
            // Long enough for a browser to have started, had there been one.
            return Clock::now() - warned > std::chrono::seconds(2);
        });
    ASSERT_TRUE(run.done) << run.errors;
    EXPECT_TRUE(run.running) << run.errors;
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    EXPECT_NE(run.errors.find((alone.path() / "lib").string()), std::string::npos) << run.errors;
}

}  // namespace
}  // namespace kestrova
