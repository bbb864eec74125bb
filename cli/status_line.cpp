#include "cli/status_line.h"

#include <array>

#include "cli/console.h"

namespace kestrova {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// Back to the start of the line, then erase to its end.
constexpr const char* kErase = "\r\033[K";

// "512 B", "1.5 KiB", "12.4 MiB", "3.0 GiB"; the decimal separator is the user's.
std::string HumanBytes(double bytes) {
    static constexpr std::array<const char*, 4> kUnits{"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) return std::to_string(static_cast<unsigned long long>(bytes)) + " B";
    std::size_t unit = 0;
    bytes /= 1024;
    while (bytes >= 1024 && unit + 1 < kUnits.size()) {
        bytes /= 1024;
        ++unit;
    }
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.1f %s", bytes, kUnits[unit]);
    return text.data();
}

}  // namespace

StatusLine::StatusLine(std::FILE* stream)
    : stream_(stream), enabled_(console::IsCapableTerminal(stream)) {}

void StatusLine::Update(const JobProgress& progress) {
    if (!enabled_) return;
    const Clock::time_point now = Clock::now();
    if (!run_start_) run_start_ = now;
    // A new attempt is shown at once: the wait before it can be long.
    const bool new_attempt = progress.attempt != attempt_;
    if (progress.forms_done != form_ || new_attempt) {
        form_ = progress.forms_done;
        attempt_ = progress.attempt;
        form_start_ = now;
        form_start_bytes_ = progress.form_bytes;
    }
    if (!new_attempt && last_drawn_ && now - *last_drawn_ < kRedrawInterval) return;
    last_drawn_ = now;

    std::string line = Text(progress, now);
    if (const std::size_t columns = console::TerminalColumns(stream_);
        columns > 1 && line.size() >= columns) {
        line.resize(columns - 1);
    }
    // Drawn over the previous line; erasing after the text removes what a longer one left.
    console::Write(stream_, "\r" + line + "\033[K");
    std::fflush(stream_);
    shown_ = true;
}

void StatusLine::Clear() {
    if (!shown_) return;
    console::Write(stream_, kErase);
    std::fflush(stream_);
    shown_ = false;
}

std::string StatusLine::Text(const JobProgress& progress, Clock::time_point now) const {
    std::string text = "forms done " + std::to_string(progress.forms_done);
    // One form's rate means nothing while others share the line: the run's is shown then.
    const bool several = progress.in_flight > 1;
    const std::chrono::duration<double> elapsed = now - (several ? *run_start_ : form_start_);
    double bytes = 0;
    if (several) {
        text += ", " + std::to_string(progress.in_flight) + " in flight, " +
                HumanBytes(static_cast<double>(progress.run_bytes)) + " so far";
        bytes = static_cast<double>(progress.run_bytes);
    } else {
        text += ", this form " + HumanBytes(static_cast<double>(progress.form_bytes));
        bytes = static_cast<double>(progress.form_bytes - form_start_bytes_);
    }
    // The first pieces give no rate worth showing yet.
    if (elapsed >= kRedrawInterval) text += " at " + HumanBytes(bytes / elapsed.count()) + "/s";
    if (progress.attempt > 1) text += ", attempt " + std::to_string(progress.attempt);
    return text;
}

}  // namespace kestrova
