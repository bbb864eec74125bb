#include "tests/support/process.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <future>
#include <stdexcept>
#include <utility>

#include "text/utf8_path.h"
#include "text/wide.h"

namespace kestrova::testing {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStopCap = std::chrono::seconds(5);
// The exit code of a child this side ended; reported as -1, as a killed child is on Linux.
constexpr UINT kKilled = 0xDEAD;

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + " failed (error " + std::to_string(::GetLastError()) + ")");
}

// The one owner of a kernel handle.
class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~Handle() { Close(); }
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            Close();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    [[nodiscard]] HANDLE get() const { return handle_; }
    void Close() {
        if (handle_ != nullptr) ::CloseHandle(handle_);
        handle_ = nullptr;
    }

  private:
    HANDLE handle_ = nullptr;
};

SECURITY_ATTRIBUTES Inheritable() { return {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE}; }

// One argument as the C runtime's parser (and CommandLineToArgvW) reads it back: quoted when
// it is empty or holds a blank or a quote; backslashes are doubled where a quote follows them,
// the closing one included, and a quote inside is escaped.
void AppendQuoted(std::wstring& line, const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

std::wstring CommandLine(const std::vector<std::string>& argv) {
    std::wstring line;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (i > 0) line += L' ';
        AppendQuoted(line, Utf8ToWide(argv[i]));
    }
    return line;
}

// An entry's name: what comes before its '='. The entries of the current folder of each drive
// ("=C:=C:\x") start with one.
std::wstring_view NameOf(std::wstring_view entry) { return entry.substr(0, entry.find(L'=', 1)); }

int CompareNames(std::wstring_view a, std::wstring_view b) {
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                  static_cast<int>(b.size()), TRUE);
}

std::vector<std::wstring> CurrentEnvironment() {
    const std::unique_ptr<wchar_t, decltype(&::FreeEnvironmentStringsW)> strings(
        ::GetEnvironmentStringsW(), &::FreeEnvironmentStringsW);
    std::vector<std::wstring> entries;
    if (!strings) return entries;
    for (const wchar_t* entry = strings.get(); *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        entries.emplace_back(entry);
    }
    return entries;
}

// This process's environment with `changes` applied (names match whatever their case, as
// Windows' do), as CreateProcess takes it: sorted by name, each entry and the whole ended by a
// NUL.
std::wstring EnvironmentBlock(const EnvironmentChanges& changes) {
    std::vector<std::wstring> names;
    std::vector<std::wstring> entries;
    for (const auto& [name, value] : changes) {
        names.push_back(Utf8ToWide(name));
        if (value) entries.push_back(names.back() + L"=" + Utf8ToWide(*value));
    }
    for (std::wstring& entry : CurrentEnvironment()) {
        const bool changed = std::any_of(names.begin(), names.end(), [&](const std::wstring& n) {
            return CompareNames(NameOf(entry), n) == CSTR_EQUAL;
        });
        if (!changed) entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        return CompareNames(NameOf(a), NameOf(b)) == CSTR_LESS_THAN;
    });
    std::wstring block;
    for (const std::wstring& entry : entries) block.append(entry).push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

Handle OpenNullDevice() {
    SECURITY_ATTRIBUTES inherit = Inheritable();
    Handle null(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (null.get() == nullptr) Fail("opening NUL");
    return null;
}

struct Pipe {
    Handle read;   // ours
    Handle write;  // the child's, inherited
};

Pipe MakePipe() {
    SECURITY_ATTRIBUTES inherit = Inheritable();
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (::CreatePipe(&read, &write, &inherit, 0) == 0) Fail("CreatePipe");
    Pipe pipe{Handle(read), Handle(write)};
    if (::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0) == 0) Fail("SetHandleInformation");
    return pipe;
}

// A list of the handles a child inherits, for CreateProcess.
class InheritedHandles {
  public:
    explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        buffer_.resize(size);
        if (::InitializeProcThreadAttributeList(list(), 1, 0, &size) == 0) {
            Fail("InitializeProcThreadAttributeList");
        }
        if (::UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                        handles_.data(), handles_.size() * sizeof(HANDLE), nullptr,
                                        nullptr) == 0) {
            ::DeleteProcThreadAttributeList(list());
            Fail("UpdateProcThreadAttribute");
        }
    }
    ~InheritedHandles() { ::DeleteProcThreadAttributeList(list()); }
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;

    LPPROC_THREAD_ATTRIBUTE_LIST list() {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
    }

  private:
    std::vector<HANDLE> handles_;  // the list points into it
    std::vector<unsigned char> buffer_;
};

struct Started {
    Handle process;
    Handle thread;
    DWORD id = 0;
};

// Starts argv[0] (a bare name is looked up as CreateProcess does) with these standard handles.
// It inherits them and nothing else, as O_CLOEXEC keeps a child started at the same time on
// another thread from holding this one's pipes.
Started Spawn(const std::vector<std::string>& argv, const EnvironmentChanges& changes, HANDLE in,
              HANDLE out, HANDLE err, DWORD flags) {
    std::vector<HANDLE> handles{in, out};
    if (err != out) handles.push_back(err);
    InheritedHandles inherited(std::move(handles));
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = in;
    startup.StartupInfo.hStdOutput = out;
    startup.StartupInfo.hStdError = err;
    startup.lpAttributeList = inherited.list();

    std::wstring command = CommandLine(argv);
    std::wstring environment = EnvironmentBlock(changes);
    PROCESS_INFORMATION info{};
    if (::CreateProcessW(
            nullptr, command.data(), nullptr, nullptr, TRUE,
            flags | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW,
            environment.data(), nullptr, &startup.StartupInfo, &info) == 0) {
        Fail("starting " + argv.at(0));
    }
    return {Handle(info.hProcess), Handle(info.hThread), info.dwProcessId};
}

// A job that whatever is in it dies with: killing the child kills what it started too, which
// may hold its pipes open.
Handle MakeJob() {
    Handle job(::CreateJobObjectW(nullptr, nullptr));
    if (job.get() == nullptr) Fail("CreateJobObject");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return job;
}

// Whether `handle` is signalled by `until`.
bool SignalledBy(HANDLE handle, Clock::time_point until) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    const auto wait = static_cast<DWORD>(std::clamp<long long>(left, 0, INFINITE - 1));
    return ::WaitForSingleObject(handle, wait) == WAIT_OBJECT_0;
}

// Reads a pipe into `into` until it is closed, or has given `lines` lines (its end is closed
// then, and the rest never read).
void ReadPipe(Handle pipe, std::optional<std::size_t> lines, std::string& into) {
    const auto enough = [&] {
        const std::optional<std::size_t> end = lines ? EndOfLines(into, *lines) : std::nullopt;
        if (end) into.resize(*end);
        return end.has_value();
    };
    char chunk[4096];
    DWORD got = 0;
    while (!enough() && ::ReadFile(pipe.get(), chunk, sizeof chunk, &got, nullptr) != 0) {
        into.append(chunk, got);
    }
}

struct CloseRequest {
    DWORD process_id = 0;
    bool sent = false;
};

BOOL CALLBACK SendCloseRequest(HWND window, LPARAM context) {
    // EnumWindows hands its context back as an integer.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    auto& request = *reinterpret_cast<CloseRequest*>(context);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    if (owner == request.process_id && ::IsWindowVisible(window) != 0 &&
        ::PostMessageW(window, WM_CLOSE, 0, 0) != 0) {
        request.sent = true;
    }
    return TRUE;
}

// Posts WM_CLOSE to every visible top-level window of the process, as closing them by hand
// does; false when it has none.
bool AskToClose(DWORD process_id) {
    CloseRequest request{process_id, false};
    ::EnumWindows(&SendCloseRequest, reinterpret_cast<LPARAM>(&request));
    return request.sent;
}

}  // namespace

class ChildProcess::Native {
  public:
    Handle process;
    DWORD id = 0;
    bool ended = false;
};

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::filesystem::path& output,
                           const EnvironmentChanges& environment_changes)
    : native_(std::make_unique<Native>()) {
    const Handle null = OpenNullDevice();
    SECURITY_ATTRIBUTES inherit = Inheritable();
    const Handle log(::CreateFileW(output.c_str(), FILE_APPEND_DATA,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                                   OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (log.get() == nullptr) Fail("opening " + PathUtf8(output));
    Started child = Spawn(argv, environment_changes, null.get(), log.get(), log.get(), 0);
    native_->process = std::move(child.process);
    native_->id = child.id;
}

ChildProcess::~ChildProcess() { Stop(); }

ProcessId ChildProcess::pid() const { return static_cast<ProcessId>(native_->id); }

bool ChildProcess::Running() {
    if (!native_->ended) {
        native_->ended = ::WaitForSingleObject(native_->process.get(), 0) != WAIT_TIMEOUT;
    }
    return !native_->ended;
}

// A console program has no request to end that it can be sent from here: it is ended at once.
void ChildProcess::Stop() {
    if (!Running()) return;
    if (AskToClose(native_->id) && SignalledBy(native_->process.get(), Clock::now() + kStopCap)) {
        native_->ended = true;
        return;
    }
    ::TerminateProcess(native_->process.get(), kKilled);
    ::WaitForSingleObject(native_->process.get(), INFINITE);
    native_->ended = true;
}

ProgramRun RunProgram(const std::vector<std::string>& argv,
                      const EnvironmentChanges& environment_changes, std::chrono::seconds cap,
                      const OutputReading& reading) {
    const Handle job = MakeJob();
    Pipe out = MakePipe();
    Pipe err = MakePipe();
    Started child = [&] {
        const Handle null = OpenNullDevice();
        return Spawn(argv, environment_changes, null.get(), out.write.get(), err.write.get(),
                     CREATE_SUSPENDED);
    }();
    // In the job before it runs, so that nothing it starts is left out. A system that cannot
    // put it there still has it killed at the cap, alone.
    ::AssignProcessToJobObject(job.get(), child.process.get());
    ::ResumeThread(child.thread.get());
    out.write.Close();
    err.write.Close();

    ProgramRun run;
    const auto until = Clock::now() + cap;
    auto out_read = std::async(std::launch::async, ReadPipe, std::move(out.read), reading.out_lines,
                               std::ref(run.out));
    auto err_read = std::async(std::launch::async, ReadPipe, std::move(err.read), reading.err_lines,
                               std::ref(run.err));
    // Its output may close before it ends; it still has to end within the cap.
    const bool ended = out_read.wait_until(until) == std::future_status::ready &&
                       err_read.wait_until(until) == std::future_status::ready &&
                       SignalledBy(child.process.get(), until);
    if (!ended) {
        run.timed_out = true;
        ::TerminateJobObject(job.get(), kKilled);
        ::TerminateProcess(child.process.get(), kKilled);
        ::WaitForSingleObject(child.process.get(), INFINITE);
    }
    out_read.get();
    err_read.get();
    DWORD code = 0;
    ::GetExitCodeProcess(child.process.get(), &code);
    run.exit_status = run.timed_out ? -1 : static_cast<int>(code);
    return run;
}

}  // namespace kestrova::testing
