// kestrova-get URL FOLDER: one download run without a window, for cron and scripts.
#include <curl/curl.h>

#include <charconv>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "cli/status_line.h"
#include "cli/version.h"
#include "job/gbk.h"
#include "job/getdoc.h"
#include "settings/proxy_settings.h"

namespace {

constexpr const char* kUsage =
    "usage: kestrova-get URL FOLDER\n"
    "       kestrova-get --help | --version\n"
    "Downloads every form listed at URL into FOLDER as title(yyyymmdd).doc, skipping\n"
    "forms already there. Proxy settings come from setproxy.ini.\n"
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
    if (argc != 3 || std::strncmp(argv[1], "--", 2) == 0 || std::strncmp(argv[2], "--", 2) == 0) {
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
    kestrova::getdoc job(AddressFromArgument(argv[1]), argv[2], sink,
                         kestrova::LoadProxySettings());
    const kestrova::JobReport report = job.Execute();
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
    curl_global_cleanup();
    return ExitStatus(report);
}
