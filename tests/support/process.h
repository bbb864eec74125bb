#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::testing {

// Changes to this process's environment for a child: each sets its variable, or removes it
// when it has no value.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

// The system's id of a process: its pid on Linux, its process id on Windows.
using ProcessId = int;

// A child process started with stdin from the null device and stdout and stderr appended to
// a file. argv[0] is the program's path (on Windows a bare name is looked up as CreateProcess
// does). The destructor ends it: asked first (SIGTERM; on Windows WM_CLOSE to its windows,
// when it has any), killed when it lingers, and reaped.
class ChildProcess {
  public:
    ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& output,
                 const EnvironmentChanges& environment_changes = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    [[nodiscard]] ProcessId pid() const;
    // False once the child has ended (it is reaped then).
    bool Running();
    void Stop();

  private:
    class Native;  // the system's handles, in process_posix.cpp or process_windows.cpp
    std::unique_ptr<Native> native_;
};

// One finished run of a program.
struct ProgramRun {
    // -1 when it did not exit normally: ended by a signal, or killed at the cap. On Windows
    // a crash shows as its exception code.
    int exit_status = -1;
    bool timed_out = false;
    std::string out;
    std::string err;
};

// How much of a child's stdout and stderr is read before the reading end of its pipe is
// closed, as `| head -2` does: that many lines (0: closed at once). Unset: all of it.
struct OutputReading {
    std::optional<std::size_t> out_lines;
    std::optional<std::size_t> err_lines;
};

// Runs a program to its end with `environment_changes` applied to a copy of this process's
// environment, stdin from the null device, capturing stdout and stderr as `reading` says. A
// run longer than `cap` is killed and reported as timed out. On Windows whatever the program
// started, which may hold its output open, is ended with it, at the cap or at its end.
ProgramRun RunProgram(const std::vector<std::string>& argv,
                      const EnvironmentChanges& environment_changes, std::chrono::seconds cap,
                      const OutputReading& reading = {});

// "a\nb\n" gives {"a", "b"}; a last line without a newline still counts.
[[nodiscard]] std::vector<std::string> SplitLines(std::string_view text);

// Where the line after the first `lines` lines of `text` starts; nullopt when it has fewer
// (a line without its newline is not whole yet).
[[nodiscard]] std::optional<std::size_t> EndOfLines(std::string_view text, std::size_t lines);

}  // namespace kestrova::testing
