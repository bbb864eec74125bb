#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::testing {

// Changes to this process's environment for a child: each sets its variable, or removes it
// when it has no value.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

// A child process started with stdin from /dev/null and stdout and stderr appended to a
// file. The destructor ends it (SIGTERM, SIGKILL when it lingers) and reaps it.
class ChildProcess {
  public:
    ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& output,
                 const EnvironmentChanges& environment_changes = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }
    // False once the child has ended (it is reaped then).
    bool Running();
    void Stop();

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// One finished run of a program.
struct ProgramRun {
    int exit_status = -1;  // -1 when it did not exit normally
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

// Runs a program to its end with `environment_changes` applied to this process's
// environment, capturing stdout and stderr as `reading` says. A run longer than `cap` is
// killed and reported as timed out.
ProgramRun RunProgram(const std::vector<std::string>& argv,
                      const EnvironmentChanges& environment_changes, std::chrono::seconds cap,
                      const OutputReading& reading = {});

// "a\nb\n" gives {"a", "b"}; a last line without a newline still counts.
[[nodiscard]] std::vector<std::string> SplitLines(std::string_view text);

}  // namespace kestrova::testing
