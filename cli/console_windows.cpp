#include <windows.h>
// After windows.h, which they need.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <climits>

#include "cli/console.h"
#include "text/wide.h"

namespace kestrova::console {
namespace {

HANDLE HandleOf(std::FILE* stream) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
}

// The console behind a stream, or nullptr for a pipe or file.
HANDLE ConsoleOf(std::FILE* stream) {
    const HANDLE handle = HandleOf(stream);
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0 ? handle
                                                                                  : nullptr;
}

// Ends the run at once, as SIGINT and SIGTERM do on Linux. The default handler would run the
// program's exit code while the job is half-way through a form on another thread.
BOOL WINAPI EndAtOnce(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            ::TerminateProcess(::GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
            return TRUE;
        default:
            return FALSE;
    }
}

// Days since 1970-01-01 of a broken-down date (no time zone involved).
long long DaysOf(const std::tm& fields) {
    using namespace std::chrono;
    const year_month_day date{year{fields.tm_year + 1900},
                              month{static_cast<unsigned>(fields.tm_mon + 1)},
                              day{static_cast<unsigned>(fields.tm_mday)}};
    return sys_days(date).time_since_epoch().count();
}

long long SecondsOf(const std::tm& fields) {
    return DaysOf(fields) * 86400 + fields.tm_hour * 3600 + fields.tm_min * 60 + fields.tm_sec;
}

}  // namespace

void Prepare() {
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    ::SetConsoleCtrlHandler(&EndAtOnce, TRUE);
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return {argv, argv + argc};
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) arguments.push_back(WideToUtf8(wide[i]));
    ::LocalFree(wide);
    return arguments;
}

void Write(std::FILE* stream, std::string_view utf8) {
    if (std::ferror(stream) != 0) return;
    const HANDLE console = ConsoleOf(stream);
    if (console == nullptr) {
        std::fwrite(utf8.data(), 1, utf8.size(), stream);
        return;
    }
    // Whatever the stream holds goes first, so that the order stays as written.
    std::fflush(stream);
    const std::wstring wide = Utf8ToWide(utf8);
    std::wstring_view left(wide);
    while (!left.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left.size(), 8192));
        DWORD written = 0;
        if (::WriteConsoleW(console, left.data(), chunk, &written, nullptr) == 0 || written == 0) {
            return;
        }
        left.remove_prefix(written);
    }
}

// The Windows 10 console erases a line as a terminal does once asked to read escape
// sequences; one that cannot gets no status line.
bool IsCapableTerminal(std::FILE* stream) {
    const HANDLE handle = HandleOf(stream);
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || ::GetConsoleMode(handle, &mode) == 0) return false;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           ::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::size_t TerminalColumns(std::FILE* stream) {
    const HANDLE console = ConsoleOf(stream);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (console == nullptr || ::GetConsoleScreenBufferInfo(console, &info) == 0) return 0;
    return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

LocalTime BreakDown(std::time_t when) {
    LocalTime local;
    std::tm utc{};
    ::localtime_s(&local.fields, &when);
    ::gmtime_s(&utc, &when);
    local.utc_offset = static_cast<long>(SecondsOf(local.fields) - SecondsOf(utc));
    return local;
}

}  // namespace kestrova::console
