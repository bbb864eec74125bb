// kestrova-get URL FOLDER: one download run without a window, for cron and scripts.
#include <curl/curl.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/console.h"
#include "cli/status_line.h"
#include "cli/version.h"
#include "job/getdoc.h"
#include "job/part_file.h"
#include "settings/proxy_settings.h"
#include "text/ascii.h"
#include "text/gbk.h"
#include "text/utf8_path.h"

namespace {

constexpr const char* kUsage =
    "usage: kestrova-get [--parallel N] [--report FILE] URL FOLDER\n"
    "       kestrova-get --changes REPORT\n"
    "       kestrova-get --help | --version\n"
    "Downloads every form listed at URL into FOLDER as title(yyyymmdd).doc, skipping\n"
    "forms already there. Proxy settings come from setproxy.ini. --parallel fetches at\n"
    "most N forms at once (1 to 16; 1: one by one); --report writes what became of each\n"
    "form to FILE as JSON; --changes prints the new and updated forms a report records.\n"
    "Exit status: 0 all done, 1 the run failed or a form failed, 2 wrong usage.\n"
    "See kestrova-get(1).\n";

// Prints each log line as UTF-8 as soon as it arrives; on a terminal, keeps a status line
// on stderr between them.
class StdoutSink : public kestrova::MessageSink {
  public:
    void Deliver(kestrova::ByteView line) override {
        status_.Clear();
        kestrova::console::Write(stdout,
                                 kestrova::ascii::Printable(kestrova::GbkToUtf8Lossy(line)) + '\n');
        std::fflush(stdout);
    }

    // The job runs on main's thread here, so this and Deliver never overlap.
    void Progress(const kestrova::JobProgress& progress) override { status_.Update(progress); }

    // Erases the status line, when the run ended on one, before the failures and the summary.
    void Finish() { status_.Clear(); }

  private:
    kestrova::StatusLine status_{stderr};
};

// Text from the server, shown where a control byte could retitle a terminal or forge a line.
std::string Shown(kestrova::ByteView gbk) {
    return kestrova::ascii::Printable(kestrova::GbkToUtf8Lossy(gbk));
}

void PrintLine(const std::string& line) { kestrova::console::Write(stderr, line + '\n'); }

// Why a request failed, and how many times it was made when more than once.
std::string Why(const kestrova::Failure& failure, int attempts) {
    std::string why = kestrova::ascii::Printable(failure.detail);
    if (attempts > 1) why += " (" + std::to_string(attempts) + " attempts)";
    return why;
}

// Why the run did not do everything, before the summary: "failed: <title>: <reason>" for each
// failed form, and what ended the run when it ended before its last form. The log says only
// that something failed; a script or its reader wants to know why.
void PrintFailures(const kestrova::JobReport& report, std::string_view url,
                   std::string_view folder) {
    using End = kestrova::JobReport::End;
    using kestrova::ascii::Printable;
    for (const kestrova::FormRecord& form : report.forms) {
        if (form.outcome == kestrova::FormRecord::Outcome::kFailed) {
            PrintLine("failed: " + Shown(form.title) + ": " + Why(*form.failure, form.attempts));
        }
    }
    switch (report.end) {
        case End::kCompleted:
            break;
        case End::kNotFormsPage:
            PrintLine("ended: not a forms page: " + Printable(url));
            break;
        case End::kListingFailed:
            PrintLine("ended: the listing " + Printable(url) + ": " +
                      Why(*report.listing_failure, report.listing_attempts));
            break;
        case End::kFolderUnusable:
            PrintLine("ended: unusable save folder: " + Printable(folder) +
                      (report.end_failure ? ": " + Printable(report.end_failure->detail) : ""));
            break;
        case End::kEndedEarly:
            if (const kestrova::FormRecord* at = report.EndedAt()) {
                const kestrova::Failure& why =
                    report.end_failure ? *report.end_failure : *at->failure;
                PrintLine("ended: " + Shown(at->title) + ": " + Printable(why.detail));
            }
            break;
    }
}

// "new: <title> (<stamp>)" or "updated: <title> <old stamp> -> <new stamp>" for a form a run
// saved, all UTF-8: a clerk must not file on a form that has changed since the last run.
std::string ChangeLine(std::string_view title, std::string_view stamp,
                       const std::vector<std::string>& previous_stamps) {
    using kestrova::ascii::Printable;
    std::string line;
    if (previous_stamps.empty()) {
        line.append("new: ").append(Printable(title)).append(" (").append(Printable(stamp));
        line.append(")");
    } else {
        line.append("updated: ").append(Printable(title)).append(" ");
        line.append(Printable(previous_stamps.back())).append(" -> ").append(Printable(stamp));
    }
    return line;
}

void PrintChanges(const kestrova::JobReport& report) {
    for (const kestrova::FormRecord& form : report.forms) {
        if (form.outcome != kestrova::FormRecord::Outcome::kDownloaded) continue;
        PrintLine(ChangeLine(kestrova::GbkToUtf8Lossy(form.title),
                             kestrova::GbkToUtf8Lossy(form.stamp), form.previous_stamps));
    }
}

// ISO 8601 local time with the offset written "+08:00".
std::string LocalTime(std::chrono::system_clock::time_point when) {
    const kestrova::console::LocalTime local =
        kestrova::console::BreakDown(std::chrono::system_clock::to_time_t(when));
    char text[64];
    std::size_t size = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local.fields);
    const long minutes = (local.utc_offset < 0 ? -local.utc_offset : local.utc_offset) / 60;
    size += static_cast<std::size_t>(std::snprintf(text + size, sizeof text - size, "%c%02ld:%02ld",
                                                   local.utc_offset < 0 ? '-' : '+', minutes / 60,
                                                   minutes % 60));
    return {text, size};
}

const char* EndName(kestrova::JobReport::End end) {
    switch (end) {
        case kestrova::JobReport::End::kCompleted:
            return "completed";
        case kestrova::JobReport::End::kNotFormsPage:
            return "not a forms page";
        case kestrova::JobReport::End::kListingFailed:
            return "listing failed";
        case kestrova::JobReport::End::kFolderUnusable:
            return "folder unusable";
        case kestrova::JobReport::End::kEndedEarly:
            return "ended early";
    }
    return "";
}

const char* OutcomeName(kestrova::FormRecord::Outcome outcome) {
    switch (outcome) {
        case kestrova::FormRecord::Outcome::kDownloaded:
            return "downloaded";
        case kestrova::FormRecord::Outcome::kSkipped:
            return "skipped";
        case kestrova::FormRecord::Outcome::kFailed:
            return "failed";
        case kestrova::FormRecord::Outcome::kNotReached:
            return "not reached";
    }
    return "";
}

struct RunTimes {
    std::chrono::system_clock::time_point started;
    std::chrono::system_clock::time_point ended;
};

using nlohmann::ordered_json;

// An argument or a page need not be UTF-8; the report must be.
std::string Dump(const ordered_json& json) {
    return json.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

ordered_json FormJson(const kestrova::FormRecord& form) {
    ordered_json entry{{"title", kestrova::GbkToUtf8Lossy(form.title)},
                       {"stamp", kestrova::GbkToUtf8Lossy(form.stamp)},
                       {"address", kestrova::GbkToUtf8Lossy(form.address)},
                       {"outcome", OutcomeName(form.outcome)}};
    if (form.failure) entry["reason"] = form.failure->detail;
    entry["bytes"] = form.bytes;
    entry["attempts"] = form.attempts;
    if (form.outcome == kestrova::FormRecord::Outcome::kDownloaded) {
        entry["previous_stamps"] = form.previous_stamps;
    }
    return entry;
}

// Everything but the forms, in the order the man page lists the fields.
ordered_json ReportHead(std::string_view listing, const RunTimes& times,
                        const kestrova::JobReport& report) {
    const kestrova::JobReport::Counts counts = report.Count();
    ordered_json head{{"listing", std::string(listing)},
                      {"started", LocalTime(times.started)},
                      {"ended", LocalTime(times.ended)},
                      {"end", EndName(report.end)}};
    if (report.listing_failure) head["reason"] = report.listing_failure->detail;
    if (report.end_failure) head["reason"] = report.end_failure->detail;
    head["listing_attempts"] = report.listing_attempts;
    head["counts"] = ordered_json{{"listed", counts.listed},   {"downloaded", counts.downloaded},
                                  {"skipped", counts.skipped}, {"failed", counts.failed},
                                  {"bytes", counts.bytes},     {"seconds", report.seconds}};
    return head;
}

// The report's head and opening of its forms list, then each form, then the close: written
// as they come, so that a listing of a million forms costs no more memory than one.
class ReportWriter {
  public:
    explicit ReportWriter(kestrova::PartFile& file) : file_(file) {}

    void Head(const ordered_json& head) {
        std::string text = Dump(head);
        text.pop_back();  // the closing brace; the forms follow
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        Put(text + ",\n  \"forms\": [");
    }

    void Form(const ordered_json& form) {
        std::string entry = forms_ == 0 ? "\n    " : ",\n    ";
        for (const char c : Dump(form)) {
            entry += c;
            if (c == '\n') entry += "    ";
        }
        ++forms_;
        Put(entry);
    }

    kestrova::Status Close() {
        Put(forms_ == 0 ? "]\n}\n" : "\n  ]\n}\n");
        return status_;
    }

  private:
    void Put(std::string_view text) {
        if (status_) status_ = file_.Write(text);
    }

    kestrova::PartFile& file_;
    kestrova::Status status_;
    std::size_t forms_ = 0;
};

// Writes the report into its temporary file, then gives it its name durably.
kestrova::Status WriteReport(const std::string& path, std::string_view listing,
                             const RunTimes& times, const kestrova::JobReport& report) {
    auto file = kestrova::PartFile::Open(path);
    if (!file) return file.failure();
    ReportWriter writer(*file);
    // The JSON library throws on misuse only; should it ever, the report is not written.
    try {
        writer.Head(ReportHead(listing, times, report));
        report.ForEachForm([&](const kestrova::FormRecord& form) { writer.Form(FormJson(form)); });
    } catch (const nlohmann::json::exception& e) {
        return kestrova::Failure{kestrova::Failure::Kind::kInternal, e.what()};
    }
    if (kestrova::Status written = writer.Close(); !written) return written;
    const auto published = kestrova::Publish(std::move(*file), kestrova::Replace::kAlways);
    if (!published) return published.failure();
    return {};
}

// kestrova-get --changes REPORT: the new and updated forms a report records, one line each as
// the run printed them, for scripts that keep reports (kestrova-nightly). Reading the report
// rather than the run's stderr means no title can forge a line.
int PrintChangesOf(const std::string& path) {
    std::ifstream file(kestrova::Utf8Path(path), std::ios::binary);
    if (!file) {
        PrintLine("kestrova-get: cannot read the report " + kestrova::ascii::Printable(path));
        return 1;
    }
    std::string lines;
    // A file of another shape makes the JSON library throw: it is no report either.
    try {
        const ordered_json report = ordered_json::parse(file, nullptr, false);
        if (report.is_discarded() || !report.contains("forms") || !report["forms"].is_array()) {
            PrintLine("kestrova-get: " + kestrova::ascii::Printable(path) + " is not a report");
            return 1;
        }
        for (const ordered_json& form : report["forms"]) {
            if (form.value("outcome", "") != "downloaded") continue;
            lines += ChangeLine(form.value("title", ""), form.value("stamp", ""),
                                form.value("previous_stamps", std::vector<std::string>{}));
            lines += '\n';
        }
    } catch (const nlohmann::json::exception&) {
        PrintLine("kestrova-get: " + kestrova::ascii::Printable(path) + " is not a report");
        return 1;
    }
    kestrova::console::Write(stdout, lines);
    return 0;
}

struct Arguments {
    std::optional<std::string> report;
    kestrova::HttpConcurrency concurrency = kestrova::HttpConcurrency::Default();
    std::string url;
    std::string folder;
};

bool IsOption(std::string_view argument) { return argument.starts_with("--"); }

// 1 to 16 written in plain digits; anything else is wrong usage.
std::optional<int> ParseParallel(std::string_view text) {
    constexpr int kMostParallel = 16;
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 1 ||
        value > kMostParallel) {
        return std::nullopt;
    }
    return value;
}

std::optional<Arguments> ParseArguments(const std::vector<std::string>& argv) {
    Arguments arguments;
    std::size_t next = 1;
    bool parallel_given = false;
    // Each option once, before the address and the folder.
    while (next + 2 < argv.size()) {
        const std::string& option = argv[next];
        const std::string& value = argv[next + 1];
        if (option == "--report" && !arguments.report && !value.empty()) {
            arguments.report = value;
        } else if (option == "--parallel" && !parallel_given && !value.empty()) {
            const std::optional<int> parallel = ParseParallel(value);
            if (!parallel) return std::nullopt;
            arguments.concurrency = kestrova::HttpConcurrency::AtMost(*parallel);
            parallel_given = true;
        } else {
            return std::nullopt;
        }
        next += 2;
    }
    if (argv.size() - next != 2 || IsOption(argv[next]) || IsOption(argv[next + 1])) {
        return std::nullopt;
    }
    arguments.url = argv[next];
    arguments.folder = argv[next + 1];
    return arguments;
}

}  // namespace

namespace {

// The summary line, for scripts: its seconds always use a full stop, whatever the locale.
void PrintSummary(const kestrova::JobReport& report) {
    const kestrova::JobReport::Counts counts = report.Count();
    char seconds[32];
    const auto end = std::to_chars(std::begin(seconds), std::end(seconds) - 1, report.seconds,
                                   std::chars_format::fixed, 2)
                         .ptr;
    *end = '\0';
    PrintLine("forms listed " + std::to_string(counts.listed) + ", downloaded " +
              std::to_string(counts.downloaded) + ", skipped " + std::to_string(counts.skipped) +
              ", failed " + std::to_string(counts.failed) + ", bytes " +
              std::to_string(counts.bytes) + ", seconds " + seconds);
}

// One download run as the arguments ask; the exit status.
int RunJob(const Arguments& arguments) {
    // The completion line writes seconds with the user's decimal separator, as the window does.
    std::setlocale(LC_NUMERIC, "");
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        PrintLine("kestrova-get: cannot initialise the network library");
        return 1;
    }
    const auto sink = std::make_shared<StdoutSink>();
    kestrova::getdoc job(kestrova::AddressToGbk(arguments.url), arguments.folder, sink,
                         kestrova::LoadProxySettings(), {}, arguments.concurrency);
    RunTimes times;
    times.started = std::chrono::system_clock::now();
    const kestrova::JobReport report = job.Execute();
    times.ended = std::chrono::system_clock::now();
    sink->Finish();
    PrintFailures(report, arguments.url, arguments.folder);
    PrintSummary(report);
    PrintChanges(report);
    curl_global_cleanup();
    int status = report.AllDone() ? 0 : 1;
    if (arguments.report) {
        if (const kestrova::Status written =
                WriteReport(*arguments.report, arguments.url, times, report);
            !written) {
            PrintLine("kestrova-get: cannot write the report " +
                      kestrova::ascii::Printable(*arguments.report) + ": " +
                      written.failure().detail);
            status = 1;
        }
    }
    return status;
}

int Main(const std::vector<std::string>& argv) {
    if (argv.size() == 2 && argv[1] == "--help") {
        kestrova::console::Write(stdout, kUsage);
        return 0;
    }
    if (argv.size() == 2 && argv[1] == "--version") {
        kestrova::console::Write(stdout,
                                 std::string("kestrova-get ") + kestrova::build::kVersion + '\n');
        return 0;
    }
    if (argv.size() == 3 && argv[1] == "--changes") return PrintChangesOf(argv[2]);
    const std::optional<Arguments> arguments = ParseArguments(argv);
    if (!arguments) {
        kestrova::console::Write(stderr, kUsage);
        return 2;
    }
    return RunJob(*arguments);
}

}  // namespace

int main(int argc, char** argv) {
    kestrova::console::Prepare();
    try {
        return Main(kestrova::console::Utf8Arguments(argc, argv));
    } catch (const std::exception& error) {
        // Out of memory, most likely: say so rather than abort without a word.
        PrintLine(std::string("kestrova-get: ") + error.what());
    } catch (...) {
        PrintLine("kestrova-get: unknown error");
    }
    return 1;
}
