/*
 * Starts child programs with posix_spawn and waits for them to end, in two ways. ChildProcess runs
 * one in the background with its output appended to a file, and Stop or the destructor ends it.
 * RunProgram runs one to its end under a time cap and hands back what it wrote on two pipes. Both
 * build the environment with EnvironmentWith, start through Spawn and collect the child through
 * Reap, so a child that has been waited for is not signalled or waited for again.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kestrova::testing {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStopCap = std::chrono::seconds(5);

// argv or envp for posix_spawn; the strings must outlive the call.
std::vector<char*> CStrings(const std::vector<std::string>& strings) {
    // The pointers lead into the caller's strings and the closing null ends the array. posix_spawn
    // takes non-const pointers but does not write through them, hence the cast.
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

// waitpid that survives signals; true when the child has been reaped.
bool Reap(pid_t pid, int* status, bool wait) {
    for (;;) {
        // With WNOHANG waitpid returns 0 while the child still runs, which the caller sees as
        // false. Without it the call blocks until the child ends.
        const pid_t r = ::waitpid(pid, status, wait ? 0 : WNOHANG);
        if (r == pid) return true;
        if (r == 0) return false;
        if (errno != EINTR) return true;  // not ours to wait for any more
    }
}

class FileActions {
  public:
    FileActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

// Expects at least one argument. The first is taken as a path as it stands, since posix_spawn,
// unlike posix_spawnp, does not search PATH.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
            FileActions& actions) {
    auto args = CStrings(argv);
    auto envp = CStrings(environment);
    pid_t pid = -1;
    const int error =
        ::posix_spawn(&pid, args[0], actions.get(), nullptr, args.data(), envp.data());
    // posix_spawn returns its error number and need not set errno, so strerror gets the returned
    // value.
    if (error != 0) {
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
    }
    return pid;
}

std::vector<std::string> CurrentEnvironment() {
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) out.emplace_back(*e);
    return out;
}

// This process's environment with `changes` applied: each replaces or adds its variable.
std::vector<std::string> EnvironmentWith(const EnvironmentChanges& changes) {
    std::vector<std::string> environment;
    for (std::string& entry : CurrentEnvironment()) {
        // An entry without '=' counts as all name, because substr then runs to the end.
        const std::string name = entry.substr(0, entry.find('='));
        if (!changes.contains(name)) environment.push_back(std::move(entry));
    }
    for (const auto& [name, value] : changes) {
        // A change without a value removes the variable: the loop above left it out and nothing
        // adds it back.
        if (!value) continue;
        environment.push_back(name);
        environment.back().append("=").append(*value);
    }
    return environment;
}

// Reads both pipes into `run` until each is closed, or has given the lines `limits` asks for
// (its end is closed then, and the rest never read), or `until` has passed; then the child
// is killed and the run marked as timed out. Closes both descriptors.
void CollectOutput(pid_t pid, std::array<int, 2> fds_in,
                   std::array<std::optional<std::size_t>, 2> limits, Clock::time_point until,
                   ProgramRun& run) {
    std::array<pollfd, 2> fds{pollfd{fds_in[0], POLLIN, 0}, pollfd{fds_in[1], POLLIN, 0}};
    std::array<std::string*, 2> into{&run.out, &run.err};
    int open = 2;
    // Whether stream i has given all it may; then it is closed.
    const auto enough = [&](std::size_t i) {
        // Without a limit the stream is read to its end.
        if (!limits[i]) return false;
        const std::optional<std::size_t> end = EndOfLines(*into[i], *limits[i]);
        if (!end) return false;
        // A read may bring more than the lines asked for, so the surplus is cut off.
        into[i]->resize(*end);
        return true;
    };
    const auto close_stream = [&](std::size_t i) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, and so do the read loop and the final close, so no
        // descriptor is closed twice.
        fds[i].fd = -1;
        --open;
    };
    // Asked before the first read too, so a limit that empty output already meets does not wait
    // for data.
    for (std::size_t i = 0; i < fds.size(); ++i) {
        if (enough(i)) close_stream(i);
    }
    while (open > 0) {
        // The cast rounds towards zero: with 0.6 ms left this is 0 and counts as time up.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) {
            run.timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        if (::poll(fds.data(), fds.size(), static_cast<int>(left)) < 0 && errno != EINTR) break;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // Any event leads to a read, not just POLLIN: a pipe whose writers have gone may
            // report POLLHUP alone, and the read then returns 0.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                into[i]->append(chunk, static_cast<std::size_t>(n));
                if (enough(i)) close_stream(i);
            } else if (n == 0 || errno != EINTR) {
                close_stream(i);
            }
        }
    }
    // Streams are still open here after a timeout or a failed poll.
    for (const pollfd& p : fds) {
        if (p.fd >= 0) ::close(p.fd);
    }
}

}  // namespace

class ChildProcess::Native {
  public:
    pid_t pid = -1;
    // Once set, the system may give the pid to another process, so it must not be signalled or
    // waited for any more.
    bool reaped = false;
};

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::filesystem::path& output,
                           const EnvironmentChanges& environment_changes)
    : native_(std::make_unique<Native>()) {
    // The actions run in the child in the order they are added. Stderr is copied from stdout after
    // the file is opened there, so both share one open file and their writes land in it in order.
    FileActions actions;
    ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(actions.get(), 1, output.c_str(),
                                       O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::posix_spawn_file_actions_adddup2(actions.get(), 1, 2);
    native_->pid = Spawn(argv, EnvironmentWith(environment_changes), actions);
}

ChildProcess::~ChildProcess() { Stop(); }

ProcessId ChildProcess::pid() const { return native_->pid; }

// Also collects the child once it has ended, so asking is what keeps it from staying a zombie.
bool ChildProcess::Running() {
    if (native_->reaped) return false;
    int status = 0;
    native_->reaped = Reap(native_->pid, &status, false);
    return !native_->reaped;
}

// Asks with SIGTERM first and uses SIGKILL after kStopCap. Calling it again does nothing, as
// Running is false by then.
void ChildProcess::Stop() {
    if (!Running()) return;
    ::kill(native_->pid, SIGTERM);
    const auto until = Clock::now() + kStopCap;
    while (Running() && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (Running()) {
        ::kill(native_->pid, SIGKILL);
        int status = 0;
        Reap(native_->pid, &status, true);
        native_->reaped = true;
    }
}

ProgramRun RunProgram(const std::vector<std::string>& argv,
                      const EnvironmentChanges& environment_changes, std::chrono::seconds cap,
                      const OutputReading& reading) {
    // Built before the pipes exist, so an exception here leaves no descriptor open.
    const std::vector<std::string> environment = EnvironmentWith(environment_changes);

    std::array<int, 2> out{-1, -1};
    std::array<int, 2> err{-1, -1};
    // O_CLOEXEC keeps the pipes out of children that other threads start. The copies that dup2
    // makes as 1 and 2 do not carry the flag, so this child keeps those.
    if (::pipe2(out.data(), O_CLOEXEC) != 0 || ::pipe2(err.data(), O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_t pid = -1;
    try {
        FileActions actions;
        ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_adddup2(actions.get(), out[1], 1);
        ::posix_spawn_file_actions_adddup2(actions.get(), err[1], 2);
        pid = Spawn(argv, environment, actions);
    } catch (...) {
        for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
        throw;
    }
    ::close(out[1]);
    ::close(err[1]);

    // This side's write ends had to be closed first: while one is open, the pipes never reach
    // their end.
    ProgramRun run;
    // One deadline covers both the reading and the wait for the exit.
    const auto until = Clock::now() + cap;
    CollectOutput(pid, {out[0], err[0]}, {reading.out_lines, reading.err_lines}, until, run);
    // Its output may close before it ends; it still has to end within the cap.
    int status = 0;
    while (!run.timed_out && !Reap(pid, &status, false)) {
        if (Clock::now() >= until) {
            run.timed_out = true;
            ::kill(pid, SIGKILL);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // The child has been sent SIGKILL by now, so a blocking wait collects it.
    if (run.timed_out) Reap(pid, &status, true);
    // A child that calls exit(3) gives 3; one ended by a signal has no exit code and gives -1.
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace kestrova::testing
