// kestrova-get URL FOLDER: one download run without a window, for cron and scripts.
#include <curl/curl.h>

#include <charconv>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/console.h"
#include "cli/report.h"
#include "cli/report_path.h"
#include "cli/status_line.h"
#include "cli/version.h"
#include "job/getdoc.h"
#include "settings/proxy_settings.h"
#include "text/ascii.h"
#include "text/gbk.h"

namespace {

constexpr const char* kUsage =
    "usage: kestrova-get [--layout auto|markers|html] [--parallel N] [--report FILE] URL FOLDER\n"
    "       kestrova-get --changes REPORT\n"
    "       kestrova-get --help | --version\n"
    "Downloads every form listed at URL into FOLDER as title(yyyymmdd).doc, skipping\n"
    "forms already there. Proxy settings come from setproxy.ini. --layout says how the\n"
    "page is read: by the old page's markers, as a web page, or auto (the markers when\n"
    "they find the claims form, the default). --parallel fetches at most N forms at once\n"
    "(1 to 16; 1: one by one). --report writes what became of each form to FILE as JSON;\n"
    "--changes prints the new and updated forms a report records.\n"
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

void PrintLine(const std::string& line) { kestrova::console::Write(stderr, line + '\n'); }

// kestrova-get --changes REPORT: the new and updated forms a report records, one line each as
// the run printed them, for scripts that keep reports (kestrova-nightly). Reading the report
// rather than the run's stderr means no title can forge a line.
int PrintChangesOf(const std::string& path) {
    const kestrova::report::Changes changes = kestrova::report::ChangesIn(path);
    const std::string shown = kestrova::ascii::Printable(path);
    if (changes.lines) {
        kestrova::console::Write(stdout, *changes.lines);
        return 0;
    }
    if (changes.not_a_report) {
        PrintLine("kestrova-get: " + shown + " is not a report file");
    } else {
        PrintLine("kestrova-get: cannot read the report " + shown + ": " + changes.why);
    }
    return 1;
}

struct Arguments {
    std::optional<std::string> report;
    std::optional<kestrova::ListingLayout> layout;
    std::optional<kestrova::HttpConcurrency> concurrency;
    std::string url;
    std::string folder;
};

bool IsOption(std::string_view argument) { return argument.starts_with("--"); }

std::optional<kestrova::ListingLayout> LayoutNamed(std::string_view name) {
    if (name == "auto") return kestrova::ListingLayout::kAuto;
    if (name == "markers") return kestrova::ListingLayout::kMarkers;
    if (name == "html") return kestrova::ListingLayout::kHtml;
    return std::nullopt;
}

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
    // Options, each at most once, with their values, before URL and FOLDER.
    while (argv.size() - next > 2 && IsOption(argv[next])) {
        const std::string& value = argv[next + 1];
        if (argv[next] == "--report" && !arguments.report && !value.empty()) {
            arguments.report = value;
        } else if (argv[next] == "--layout" && !arguments.layout && LayoutNamed(value)) {
            arguments.layout = LayoutNamed(value);
        } else if (argv[next] == "--parallel" && !arguments.concurrency && ParseParallel(value)) {
            arguments.concurrency = kestrova::HttpConcurrency::AtMost(*ParseParallel(value));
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
                         kestrova::LoadProxySettings(), {},
                         arguments.concurrency.value_or(kestrova::HttpConcurrency::Default()));
    job.SetLayout(arguments.layout.value_or(kestrova::ListingLayout::kAuto));
    kestrova::report::RunTimes times;
    times.started = std::chrono::system_clock::now();
    const kestrova::JobReport report = job.Execute();
    times.ended = std::chrono::system_clock::now();
    sink->Finish();
    kestrova::console::Write(
        stderr, kestrova::report::FailureLines(report, arguments.url, arguments.folder) +
                    kestrova::report::SummaryLine(report) + '\n' +
                    kestrova::report::ChangeLines(report));
    curl_global_cleanup();
    int status = report.AllDone() ? 0 : 1;
    if (arguments.report) {
        if (const kestrova::Status written =
                kestrova::report::Write(*arguments.report, arguments.url, times, report);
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
    // Refused before the run: a report written over a form or a device node after the run
    // would destroy it, and one that cannot be written would be found missing only then.
    if (arguments->report) {
        if (const std::optional<std::string> why =
                kestrova::WhyNoReportAt(*arguments->report, arguments->folder)) {
            PrintLine("kestrova-get: the report cannot go to " +
                      kestrova::ascii::Printable(*arguments->report) + ": " + *why);
            return 2;
        }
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
