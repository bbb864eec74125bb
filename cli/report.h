#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "job/failure.h"
#include "job/job_report.h"

// What kestrova-get tells of a run besides the log: the lines on stderr after the run, the JSON
// report file, and the change lines read back from such a file (kestrova-get --changes). Every
// text from the server or the user goes through ascii::Printable here.
namespace kestrova::report {

struct RunTimes {
    std::chrono::system_clock::time_point started;
    std::chrono::system_clock::time_point ended;
};

// The names the report file gives a run's end and a form's outcome.
[[nodiscard]] const char* EndName(JobReport::End end);
[[nodiscard]] const char* OutcomeName(FormRecord::Outcome outcome);

// ISO 8601 local time with the offset written "+08:00".
[[nodiscard]] std::string LocalTime(std::chrono::system_clock::time_point when);

// Why the run did not do everything, one line each: "failed: <title>: <reason>" for each failed
// form, then what ended the run when it ended before its last form ("ended: ..."). Empty when
// it did all.
[[nodiscard]] std::string FailureLines(const JobReport& report, std::string_view url,
                                       std::string_view folder);

// "forms listed N, downloaded N, skipped N, failed N, bytes N, seconds S.SS", its seconds
// always with a full stop, for scripts.
[[nodiscard]] std::string SummaryLine(const JobReport& report);

// "new: <title> (<stamp>)" or "updated: <title> <old stamp> -> <new stamp>" for a form a run
// saved, all UTF-8: a clerk must not file on a form that has changed since the last run.
[[nodiscard]] std::string ChangeLine(std::string_view title, std::string_view stamp,
                                     const std::vector<std::string>& previous_stamps);

// The change line of each form the run saved, in page order, each ending in "\n".
[[nodiscard]] std::string ChangeLines(const JobReport& report);

// Writes the report of a run to `path` as JSON (kestrova-get(1) lists the fields): into a
// temporary file first, synced, then given its name. The failure speaks of the report.
[[nodiscard]] Status Write(const std::string& path, std::string_view listing, const RunTimes& times,
                           const JobReport& report);

// The change lines a report file records, as the run printed them; or why there are none.
struct Changes {
    std::optional<std::string> lines;  // each ending in "\n"; nullopt when not read
    bool not_a_report = false;         // the file is of another kind or shape
    std::string why;                   // otherwise, why the file could not be read
};
[[nodiscard]] Changes ChangesIn(const std::string& path);

}  // namespace kestrova::report
