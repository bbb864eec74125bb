#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "cli/console.h"

namespace kestrova::console {

// POSIX streams carry bytes, and SIGINT's and SIGTERM's default action ends the program at
// once. SIGPIPE's would too, when stdout is a pipe whose reader has gone (`| head -2`): the
// run would end with a complete form left under its temporary name and no report. Ignored,
// a write to such a pipe fails instead, and the run goes on.
void Prepare() { std::signal(SIGPIPE, SIG_IGN); }

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return {argv, argv + argc}; }

void Write(std::FILE* stream, std::string_view utf8) {
    if (std::ferror(stream) != 0) return;
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
}

// TERM=dumb (Emacs' shell, some CI consoles) cannot erase a line.
bool IsCapableTerminal(std::FILE* stream) {
    if (::isatty(::fileno(stream)) != 1) return false;
    const char* term = std::getenv("TERM");  // on the main thread, before any job starts
    return term == nullptr || std::strcmp(term, "dumb") != 0;
}

std::size_t TerminalColumns(std::FILE* stream) {
    winsize size{};
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

LocalTime BreakDown(std::time_t when) {
    LocalTime local;
    ::localtime_r(&when, &local.fields);
    local.utc_offset = local.fields.tm_gmtoff;
    return local;
}

}  // namespace kestrova::console
