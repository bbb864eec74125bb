// kestrova-get URL FOLDER: one download run without a window, for cron and scripts.
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "cli/status_line.h"
#include "cli/version.h"
#include "job/getdoc.h"
#include "settings/proxy_settings.h"
#include "text/gbk.h"

namespace {

constexpr const char* kUsage =
    "usage: kestrova-get URL FOLDER\n"
    "       kestrova-get --report FILE URL FOLDER\n"
    "       kestrova-get --help | --version\n"
    "Downloads every form listed at URL into FOLDER as title(yyyymmdd).doc, skipping\n"
    "forms already there. Proxy settings come from setproxy.ini. --report writes what\n"
    "became of each form to FILE as JSON.\n"
    "Exit status: 0 all done, 1 the run failed or a form failed, 2 wrong usage.\n"
    "See kestrova-get(1).\n";

// Prints each log line as UTF-8 as soon as it arrives; on a terminal, keeps a status line
// on stderr between them.
class StdoutSink : public kestrova::MessageSink {
  public:
    void Deliver(kestrova::ByteView line) override {
        status_.Clear();
        const std::string text = kestrova::GbkToUtf8Lossy(line);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

    // The job runs on main's thread here, so this and Deliver never overlap.
    void Progress(const kestrova::JobProgress& progress) override { status_.Update(progress); }

    // Erases the status line, when the run ended on one, before the failures and the summary.
    void Finish() { status_.Clear(); }

  private:
    kestrova::StatusLine status_{stderr};
};

// The log's lines are GBK, and the page's links are GBK bytes: an address typed on a UTF-8
// terminal is sent as the GBK page would have written it, where it has a GBK form.
kestrova::ByteText AddressFromArgument(std::string_view argument) {
    return kestrova::Utf8ToGbk(argument).value_or(kestrova::ByteText(argument));
}

int ExitStatus(const kestrova::JobReport& report) {
    const bool clean = report.end == kestrova::JobReport::End::kCompleted && report.listing_valid &&
                       report.failures.empty();
    return clean ? 0 : 1;
}

// "failed: <title>: <reason>" for each failed form, in UTF-8: the log says only that a form
// failed, a script or its reader wants to know why.
void PrintFailures(const kestrova::JobReport& report) {
    for (const kestrova::FailedForm& form : report.failures) {
        const std::string line =
            "failed: " + kestrova::GbkToUtf8Lossy(form.title) + ": " + form.reason + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
}

// "new: <title> (<stamp>)" or "updated: <title> <old stamp> -> <new stamp>" for each form
// this run saved: a clerk must not file on a form that has changed since the last run.
void PrintChanges(const kestrova::JobReport& report) {
    for (const kestrova::FormRecord& form : report.forms) {
        if (form.outcome != kestrova::FormRecord::Outcome::kDownloaded) continue;
        const std::string title = kestrova::GbkToUtf8Lossy(form.title);
        const std::string stamp = kestrova::GbkToUtf8Lossy(form.stamp);
        std::string line;
        if (form.previous_stamps.empty()) {
            line.append("new: ").append(title).append(" (").append(stamp).append(")\n");
        } else {
            line.append("updated: ").append(title).append(" ");
            line.append(form.previous_stamps.back()).append(" -> ").append(stamp).append("\n");
        }
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
}

// ISO 8601 local time with the offset written "+08:00".
std::string LocalTime(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[64];
    const std::size_t size = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    std::string out(text, size);
    if (out.size() >= 5) out.insert(out.size() - 2, ":");
    return out;
}

const char* EndName(kestrova::JobReport::End end) {
    switch (end) {
        case kestrova::JobReport::End::kCompleted:
            return "completed";
        case kestrova::JobReport::End::kFolderUnusable:
            return "folder unusable";
        case kestrova::JobReport::End::kListingFailed:
            return "listing failed";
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

// Fields in the order the man page lists them.
nlohmann::ordered_json ReportJson(std::string_view listing, const RunTimes& times,
                                  const kestrova::JobReport& report) {
    using nlohmann::ordered_json;
    ordered_json forms = ordered_json::array();
    for (const kestrova::FormRecord& form : report.forms) {
        ordered_json entry{{"title", kestrova::GbkToUtf8Lossy(form.title)},
                           {"stamp", kestrova::GbkToUtf8Lossy(form.stamp)},
                           {"address", kestrova::GbkToUtf8Lossy(form.address)},
                           {"outcome", OutcomeName(form.outcome)}};
        if (form.outcome == kestrova::FormRecord::Outcome::kFailed) entry["reason"] = form.reason;
        entry["bytes"] = form.bytes;
        if (form.outcome == kestrova::FormRecord::Outcome::kDownloaded) {
            entry["previous_stamps"] = form.previous_stamps;
        }
        forms.push_back(std::move(entry));
    }
    return ordered_json{
        {"listing", std::string(listing)},
        {"started", LocalTime(times.started)},
        {"ended", LocalTime(times.ended)},
        {"end", EndName(report.end)},
        {"counts",
         {{"listed", report.listed},
          {"downloaded", report.downloaded},
          {"skipped", report.skipped},
          {"failed", report.failures.size()},
          {"bytes", report.bytes},
          {"seconds", report.seconds}}},
        {"forms", std::move(forms)},
    };
}

// The folder a path names a file in, for the temporary file and the sync after the rename.
std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Writes `text` to `path` whole or not at all: a temporary file beside it, synced, then
// renamed over it. Returns the reason on failure.
std::optional<std::string> WriteAtomically(const std::string& path, std::string_view text) {
    std::string temporary = path + ".tmp-XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return std::generic_category().message(errno);
    const bool written = WriteAll(fd, text) && ::fsync(fd) == 0;
    const int error = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int reason = written && closed ? errno : (written ? EIO : error);
        ::unlink(temporary.c_str());
        return std::generic_category().message(reason);
    }
    // The new name lasts only once the folder is synced too.
    const int folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return std::nullopt;
}

struct Arguments {
    std::optional<std::string> report;
    const char* url = nullptr;
    const char* folder = nullptr;
};

bool IsOption(const char* argument) { return std::strncmp(argument, "--", 2) == 0; }

std::optional<Arguments> ParseArguments(int argc, char** argv) {
    Arguments arguments;
    int next = 1;
    if (argc == 5 && std::strcmp(argv[1], "--report") == 0) {
        if (argv[2][0] == '\0') return std::nullopt;
        arguments.report = argv[2];
        next = 3;
    }
    if (argc - next != 2 || IsOption(argv[next]) || IsOption(argv[next + 1])) return std::nullopt;
    arguments.url = argv[next];
    arguments.folder = argv[next + 1];
    return arguments;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("kestrova-get %s\n", kestrova::build::kVersion);
        return 0;
    }
    const std::optional<Arguments> arguments = ParseArguments(argc, argv);
    if (!arguments) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // The completion line writes seconds with the user's decimal separator, as the window does.
    std::setlocale(LC_NUMERIC, "");
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        std::fputs("kestrova-get: cannot initialise the network library\n", stderr);
        return 1;
    }
    const auto sink = std::make_shared<StdoutSink>();
    kestrova::getdoc job(AddressFromArgument(arguments->url), arguments->folder, sink,
                         kestrova::LoadProxySettings());
    RunTimes times;
    times.started = std::chrono::system_clock::now();
    const kestrova::JobReport report = job.Execute();
    times.ended = std::chrono::system_clock::now();
    sink->Finish();
    PrintFailures(report);
    // The summary is for scripts: its seconds always use a full stop, whatever the locale.
    char seconds[32];
    const auto end = std::to_chars(std::begin(seconds), std::end(seconds) - 1, report.seconds,
                                   std::chars_format::fixed, 2)
                         .ptr;
    *end = '\0';
    std::fprintf(stderr,
                 "forms listed %d, downloaded %d, skipped %d, failed %zu, bytes %llu, "
                 "seconds %s\n",
                 report.listed, report.downloaded, report.skipped, report.failures.size(),
                 static_cast<unsigned long long>(report.bytes), seconds);
    PrintChanges(report);
    curl_global_cleanup();
    int status = ExitStatus(report);
    if (arguments->report) {
        // An argument need not be UTF-8; the report must be.
        const std::string text =
            ReportJson(arguments->url, times, report)
                .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
            "\n";
        if (const auto error = WriteAtomically(*arguments->report, text)) {
            std::fprintf(stderr, "kestrova-get: cannot write the report %s: %s\n",
                         arguments->report->c_str(), error->c_str());
            status = 1;
        }
    }
    return status;
}
