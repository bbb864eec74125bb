#pragma once

#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

// What kestrova-get needs of the system it runs on, one body per system (console_posix.cpp,
// console_windows.cpp): its arguments, its output streams, the terminal and the clock.
namespace kestrova::console {

// Sets the program's streams up before anything is written: on Windows, "\n" stays "\n" in
// pipes and files (as on Linux), and Ctrl+C ends the run at once, as a signal does on Linux;
// a form being written stays a temporary file that the next run takes over. A stream whose
// reader has gone (a closed pipe) never ends the program.
void Prepare();

// The program's arguments as UTF-8 (Windows passes them in UTF-16).
[[nodiscard]] std::vector<std::string> Utf8Arguments(int argc, char** argv);

// Writes UTF-8 text to stdout or stderr: to a Windows console as characters, whatever its
// code page; anywhere else as the bytes themselves. Once a write to the stream has failed
// (its pipe was closed), nothing more is written to it: the run goes on without it.
void Write(std::FILE* stream, std::string_view utf8);

// A terminal that can go back to the start of a line and erase it ("\r", "\033[K").
[[nodiscard]] bool IsCapableTerminal(std::FILE* stream);

// The terminal's width; 0 when it does not say.
[[nodiscard]] std::size_t TerminalColumns(std::FILE* stream);

// `when` broken down in local time, and its offset from UTC in seconds.
struct LocalTime {
    std::tm fields{};
    long utc_offset = 0;
};
[[nodiscard]] LocalTime BreakDown(std::time_t when);

}  // namespace kestrova::console
