#include "cli/report.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>
#include <variant>

#include "cli/console.h"
#include "job/part_file.h"
#include "text/ascii.h"
#include "text/gbk.h"
#include "text/utf8_path.h"

namespace kestrova::report {
namespace {

using nlohmann::ordered_json;

// Text from the server, shown where a control byte could retitle a terminal or forge a line.
std::string Shown(ByteView gbk) { return ascii::Printable(GbkToUtf8Lossy(gbk)); }

// Why a request failed, and how many times it was made when more than once.
std::string Why(const Failure& failure, int attempts) {
    std::string why = ascii::Printable(failure.detail);
    if (attempts > 1) why += " (" + std::to_string(attempts) + " attempts)";
    return why;
}

// "ended: unusable save folder: <folder>: <why>", the folder left out when none was given.
std::string UnusableFolderLine(const std::string& folder, const std::optional<Failure>& why) {
    std::string line = "ended: unusable save folder: " + folder;
    if (why) line += (folder.empty() ? "" : ": ") + ascii::Printable(why->detail);
    return line;
}

std::string EndLine(const JobReport& report, std::string_view url, std::string_view folder) {
    using End = JobReport::End;
    switch (report.end) {
        case End::kCompleted:
            return {};
        case End::kNotFormsPage:
            return "ended: not a forms page: " + ascii::Printable(url);
        case End::kListingFailed:
            return "ended: the listing " + ascii::Printable(url) + ": " +
                   Why(*report.listing_failure, report.listing_attempts);
        case End::kFolderUnusable:
            return UnusableFolderLine(ascii::Printable(folder), report.end_failure);
        case End::kEndedEarly:
            if (const FormRecord* at = report.EndedAt()) {
                const Failure& why = report.end_failure ? *report.end_failure : *at->failure;
                return "ended: " + Shown(at->title) + ": " + ascii::Printable(why.detail);
            }
            return {};
    }
    return {};
}

// An argument or a page need not be UTF-8; the report must be.
std::string Dump(const ordered_json& json) {
    return json.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

ordered_json FormJson(const FormRecord& form) {
    ordered_json entry{{"title", GbkToUtf8Lossy(form.title)},
                       {"stamp", GbkToUtf8Lossy(form.stamp)},
                       {"address", GbkToUtf8Lossy(form.address)},
                       {"outcome", OutcomeName(form.outcome)}};
    if (form.failure) entry["reason"] = form.failure->detail;
    entry["bytes"] = form.bytes;
    entry["attempts"] = form.attempts;
    if (form.outcome == FormRecord::Outcome::kDownloaded) {
        entry["previous_stamps"] = form.previous_stamps;
    }
    return entry;
}

// Everything but the forms, in the order the man page lists the fields.
ordered_json ReportHead(std::string_view listing, const RunTimes& times, const JobReport& report) {
    const JobReport::Counts counts = report.Count();
    ordered_json head{{"listing", std::string(listing)},
                      {"started", LocalTime(times.started)},
                      {"ended", LocalTime(times.ended)},
                      {"end", EndName(report.end)}};
    if (report.listing_failure) head["reason"] = report.listing_failure->detail;
    if (report.end_failure) head["reason"] = report.end_failure->detail;
    head["listing_attempts"] = report.listing_attempts;
    // How the listing was read: null when it never was.
    head["layout"] = report.layout == ListingLayout::kMarkers ? ordered_json("markers")
                     : report.layout == ListingLayout::kHtml  ? ordered_json("html")
                                                              : ordered_json(nullptr);
    head["pages"] = report.pages;
    head["counts"] = ordered_json{{"listed", counts.listed},   {"downloaded", counts.downloaded},
                                  {"skipped", counts.skipped}, {"failed", counts.failed},
                                  {"bytes", counts.bytes},     {"seconds", report.seconds}};
    return head;
}

// The report's head and opening of its forms list, then each form, then the close: written
// as they come, so that a listing of a million forms costs no more memory than one, and
// gathered into large writes, so that it costs no more system calls than its size.
class ReportWriter {
  public:
    explicit ReportWriter(PartFile& file) : file_(file) {}

    void Head(const ordered_json& head) {
        std::string text = Dump(head);
        text.pop_back();  // the closing brace; the forms follow
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        Put(text + ",\n  \"forms\": [");
    }

    void Form(const ordered_json& form) {
        const std::string text = Dump(form);
        pending_ += forms_ == 0 ? "\n    " : ",\n    ";
        std::size_t from = 0;
        for (std::size_t newline = text.find('\n'); newline != std::string::npos;
             newline = text.find('\n', from)) {
            pending_.append(text, from, newline + 1 - from).append("    ");
            from = newline + 1;
        }
        pending_.append(text, from);
        ++forms_;
        if (pending_.size() >= kFlushBytes) Flush();
    }

    Status Close() {
        Put(forms_ == 0 ? "]\n}\n" : "\n  ]\n}\n");
        Flush();
        return status_;
    }

  private:
    static constexpr std::size_t kFlushBytes = std::size_t{1} << 20;

    void Put(std::string_view text) {
        pending_.append(text);
        if (pending_.size() >= kFlushBytes) Flush();
    }
    void Flush() {
        if (status_) status_ = file_.Write(pending_);
        pending_.clear();
    }

    PartFile& file_;
    Status status_;
    std::string pending_;
    std::size_t forms_ = 0;
};

// A failure of the report's file, told as the report's: the engine's texts speak of forms.
Failure OfTheReport(std::string_view what, const Failure& failure) {
    std::string detail(what);
    if (failure.kind != Failure::Kind::kDisk) {
        detail.append(": ").append(failure.detail);
    } else if (failure.error_number != 0) {
        detail.append(": ").append(std::generic_category().message(failure.error_number));
    }
    return {failure.kind, std::move(detail), failure.error_number};
}

// Why a report file could not be read: it is no regular file (a folder, a pipe, which would
// be waited on for ever, a device), or the system's reason.
struct ReadFailure {
    bool not_a_file = false;
    std::string why;
};

// The whole of the file a report should be in.
std::variant<std::string, ReadFailure> ReadReportFile(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status status = fs::status(Utf8Path(path), ec);
    if (status.type() == fs::file_type::not_found || status.type() == fs::file_type::none) {
        return ReadFailure{false, ec.message()};
    }
    if (!fs::is_regular_file(status)) return ReadFailure{true, {}};
    std::ifstream file(Utf8Path(path), std::ios::binary);
    std::string text;
    // A read error sets badbit here; read through the stream buffer, it would throw.
    std::array<char, 65536> chunk{};
    while (file.read(chunk.data(), chunk.size()) || file.gcount() > 0) {
        text.append(chunk.data(), static_cast<std::size_t>(file.gcount()));
    }
    if (!file.eof() || file.bad()) return ReadFailure{false, "the file cannot be read"};
    return text;
}

}  // namespace

const char* EndName(JobReport::End end) {
    switch (end) {
        case JobReport::End::kCompleted:
            return "completed";
        case JobReport::End::kNotFormsPage:
            return "not a forms page";
        case JobReport::End::kListingFailed:
            return "listing failed";
        case JobReport::End::kFolderUnusable:
            return "folder unusable";
        case JobReport::End::kEndedEarly:
            return "ended early";
    }
    return "";
}

const char* OutcomeName(FormRecord::Outcome outcome) {
    switch (outcome) {
        case FormRecord::Outcome::kDownloaded:
            return "downloaded";
        case FormRecord::Outcome::kSkipped:
            return "skipped";
        case FormRecord::Outcome::kFailed:
            return "failed";
        case FormRecord::Outcome::kNotReached:
            return "not reached";
    }
    return "";
}

std::string LocalTime(std::chrono::system_clock::time_point when) {
    const console::LocalTime local = console::BreakDown(std::chrono::system_clock::to_time_t(when));
    char text[64];
    std::size_t size = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local.fields);
    const long minutes = (local.utc_offset < 0 ? -local.utc_offset : local.utc_offset) / 60;
    size += static_cast<std::size_t>(std::snprintf(text + size, sizeof text - size, "%c%02ld:%02ld",
                                                   local.utc_offset < 0 ? '-' : '+', minutes / 60,
                                                   minutes % 60));
    return {text, size};
}

std::string FailureLines(const JobReport& report, std::string_view url, std::string_view folder) {
    std::string lines;
    for (const FormRecord& form : report.forms) {
        if (form.outcome == FormRecord::Outcome::kFailed) {
            lines +=
                "failed: " + Shown(form.title) + ": " + Why(*form.failure, form.attempts) + '\n';
        }
    }
    if (const std::string end = EndLine(report, url, folder); !end.empty()) lines += end + '\n';
    return lines;
}

std::string SummaryLine(const JobReport& report) {
    const JobReport::Counts counts = report.Count();
    char seconds[32];
    const auto end = std::to_chars(std::begin(seconds), std::end(seconds), report.seconds,
                                   std::chars_format::fixed, 2)
                         .ptr;
    return "forms listed " + std::to_string(counts.listed) + ", downloaded " +
           std::to_string(counts.downloaded) + ", skipped " + std::to_string(counts.skipped) +
           ", failed " + std::to_string(counts.failed) + ", bytes " + std::to_string(counts.bytes) +
           ", seconds " + std::string(seconds, end);
}

std::string ChangeLine(std::string_view title, std::string_view stamp,
                       const std::vector<std::string>& previous_stamps) {
    using ascii::Printable;
    std::string line;
    if (previous_stamps.empty()) {
        line.append("new: ").append(Printable(title));
        // A form of a web page may have no date at all.
        if (!stamp.empty()) line.append(" (").append(Printable(stamp)).append(")");
    } else {
        line.append("updated: ").append(Printable(title)).append(" ");
        line.append(Printable(previous_stamps.back())).append(" -> ").append(Printable(stamp));
    }
    return line;
}

std::string ChangeLines(const JobReport& report) {
    std::string lines;
    for (const FormRecord& form : report.forms) {
        if (form.outcome != FormRecord::Outcome::kDownloaded) continue;
        lines += ChangeLine(GbkToUtf8Lossy(form.title), GbkToUtf8Lossy(form.stamp),
                            form.previous_stamps);
        lines += '\n';
    }
    return lines;
}

Status Write(const std::string& path, std::string_view listing, const RunTimes& times,
             const JobReport& report) {
    auto file = PartFile::Open(path);
    if (!file) return OfTheReport("its temporary file cannot be made", file.failure());
    ReportWriter writer(*file);
    // The JSON library throws on misuse only; should it ever, the report is not written.
    try {
        writer.Head(ReportHead(listing, times, report));
        report.ForEachForm([&](const FormRecord& form) { writer.Form(FormJson(form)); });
    } catch (const nlohmann::json::exception& e) {
        return Failure{Failure::Kind::kInternal, e.what()};
    }
    if (Status written = writer.Close(); !written) {
        return OfTheReport("it cannot be written", written.failure());
    }
    const auto published = Publish(std::move(*file), Replace::kAlways);
    if (!published) return OfTheReport("it cannot be kept under its name", published.failure());
    return {};
}

Changes ChangesIn(const std::string& path) {
    Changes changes;
    const std::variant<std::string, ReadFailure> text = ReadReportFile(path);
    if (const auto* failure = std::get_if<ReadFailure>(&text)) {
        changes.not_a_report = failure->not_a_file;
        changes.why = failure->why;
        return changes;
    }
    std::string lines;
    // A file of another shape makes the JSON library throw: it is no report either.
    try {
        const ordered_json report =
            ordered_json::parse(std::get<std::string>(text), nullptr, false);
        if (report.is_discarded() || !report.contains("forms") || !report["forms"].is_array()) {
            changes.not_a_report = true;
            return changes;
        }
        for (const ordered_json& form : report["forms"]) {
            if (form.value("outcome", "") != "downloaded") continue;
            lines += ChangeLine(form.value("title", ""), form.value("stamp", ""),
                                form.value("previous_stamps", std::vector<std::string>{}));
            lines += '\n';
        }
    } catch (const nlohmann::json::exception&) {
        changes.not_a_report = true;
        return changes;
    }
    changes.lines = std::move(lines);
    return changes;
}

}  // namespace kestrova::report
