#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "job/message_sink.h"

namespace kestrova {

// The one line of live status kestrova-get keeps at the bottom of a terminal: forms done so
// far, the bytes of the form now arriving and its rate, and which attempt at it this is once
// it is tried again; while several forms are in flight, how many, and the run's bytes so far
// and its rate. Redrawn in place, at most ten times a second. On anything but a terminal it writes
// nothing at all, so that logs and pipes get only the lines a script reads.
//
// Not thread-safe: kestrova-get calls it only from the thread that runs the job.
class StatusLine {
  public:
    explicit StatusLine(std::FILE* stream);

    // Redraws with the newest progress, unless the last drawing is under 100 ms old.
    void Update(const JobProgress& progress);
    // Erases the line, when one is shown, so that whatever is written next starts on a clean
    // line of its own.
    void Clear();

  private:
    using Clock = std::chrono::steady_clock;

    [[nodiscard]] std::string Text(const JobProgress& progress, Clock::time_point now) const;

    std::FILE* stream_;
    bool enabled_;
    bool shown_ = false;
    std::optional<Clock::time_point> last_drawn_;
    // Where the current form's rate is measured from: its first piece.
    int form_ = -1;
    int attempt_ = 1;
    Clock::time_point form_start_;
    std::uint64_t form_start_bytes_ = 0;
    // The run's rate is measured from its first piece.
    std::optional<Clock::time_point> run_start_;
};

}  // namespace kestrova
