/*
 * Runs kestrova-get as a child process in a controlled environment and checks what it leaves
 * behind. The RunGet functions all pass through RunGetWith, which builds the command line and
 * fixes the settings folder and locale, and then through RunToEnd, which fails the test on a
 * timeout. The captured streams go to ExpectLog and ExpectSummary, while WithoutSeconds and
 * ReportFacts drop the times so that two runs can be compared.
 */
#include "tests/support/kestrova_get.h"

#include <gtest/gtest.h>

#include <regex>

#include "tests/support/completion_line.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_folder.h"
#include "text/utf8_path.h"

namespace kestrova::testing {

ProgramRun RunToEnd(const std::vector<std::string>& argv, const EnvironmentChanges& environment,
                    std::chrono::seconds cap, const OutputReading& reading) {
    ProgramRun run = RunProgram(argv, environment, cap, reading);
    // Not fatal: the caller still gets the run and whatever output it holds.
    EXPECT_FALSE(run.timed_out) << argv.front() << " was killed after " << cap.count() << " s";
    return run;
}

namespace {

ProgramRun RunGetWith(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& config_home, EnvironmentChanges environment,
                      const OutputReading& reading = {}) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    // Set last, so these two win over the same names in the caller's changes.
    environment["XDG_CONFIG_HOME"] = config_home.string();
    environment["LC_ALL"] = "C";
    return RunToEnd(argv, environment, kRunCap, reading);
}

}  // namespace

ProgramRun RunGet(const std::string& program, const std::vector<std::string>& args,
                  const std::filesystem::path& config_home, const OutputReading& reading) {
    return RunGetWith(program, args, config_home, {}, reading);
}

ProgramRun RunGetTrusting(const std::string& program, const std::vector<std::string>& args,
                          const std::filesystem::path& config_home,
                          const std::filesystem::path& authority) {
    // Must outlive the run: the return value is computed before this folder object is destroyed.
    const TempFolder empty;
    return RunGetWith(program, args, config_home,
                      {{"SSL_CERT_FILE", authority.string()}, {"SSL_CERT_DIR", empty.str()}});
}

ProgramRun RunGetHidingSecrets(const std::string& program, const std::vector<std::string>& args,
                               const std::filesystem::path& config_home,
                               const std::vector<std::string>& secrets) {
    ProgramRun run = RunGet(program, args, config_home);
    for (const std::string& secret : secrets) {
        for (std::string* text : {&run.out, &run.err}) {
            // Only this flag goes into the assertion, so a failure message does not print the text
            // with the secret in it.
            const bool leaked = text->find(secret) != std::string::npos;
            EXPECT_FALSE(leaked) << "a credential appears in the program's output";
            // The search starts over after each replacement and ends when nothing is found, so a
            // secret must be neither empty nor a part of "<secret>".
            for (auto at = text->find(secret); at != std::string::npos; at = text->find(secret)) {
                text->replace(at, secret.size(), "<secret>");
            }
        }
    }
    return run;
}

void ExpectLog(const std::string& out, const std::vector<std::string>& lines) {
    std::vector<std::string> got = SplitLines(out);
    // Fatal, because back() and pop_back() below need at least one line.
    ASSERT_FALSE(got.empty());
    // SplitLines gives the same lines with or without the last newline, so that newline is checked
    // on its own.
    EXPECT_TRUE(out.ends_with('\n'));
    EXPECT_TRUE(IsCompletionLine(got.back())) << got.back();
    got.pop_back();
    EXPECT_EQ(got, lines);
}

void ExpectSummary(const std::string& err, int listed, int downloaded, int skipped, int failed,
                   std::size_t bytes, const std::string& failure_lines) {
    // Compared as plain text, so special characters in it need no escaping; fatal, because substr
    // below skips exactly its length.
    ASSERT_TRUE(err.starts_with(failure_lines)) << err;
    // For 3 listed, 2 downloaded, 1 skipped, 0 failed and 10 bytes this accepts "forms listed 3,
    // downloaded 2, skipped 1, failed 0, bytes 10, seconds 0.42", then any number of new and
    // updated lines.
    const std::regex summary(
        "forms listed " + std::to_string(listed) + ", downloaded " + std::to_string(downloaded) +
        ", skipped " + std::to_string(skipped) + ", failed " + std::to_string(failed) + ", bytes " +
        std::to_string(bytes) + ", seconds [0-9]+\\.[0-9]{2}\n" + "((new|updated): [^\n]*\n)*");
    EXPECT_TRUE(std::regex_match(err.substr(failure_lines.size()), summary)) << err;
}

std::string WithoutSeconds(const std::string& output) {
    // Takes a comma as well as a full stop, unlike IsCompletionLine: 1.25秒！ and 1,25秒！ both become
    // …秒！.
    static const std::regex completion("(下载完毕,共费时)[0-9]+([.,][0-9]{1,2})?(秒！)");
    static const std::regex summary("(, seconds )[0-9]+\\.[0-9]{2}\n");
    return std::regex_replace(std::regex_replace(output, completion, "$1…$3"), summary, "$1…\n");
}

nlohmann::json ReportFacts(const std::filesystem::path& file) {
    // A missing file reads as an empty string, on which parse throws, so the facts are never
    // silently empty.
    nlohmann::json report = nlohmann::json::parse(ReadFile(file));
    report.erase("started");
    report.erase("ended");
    report["counts"].erase("seconds");
    return report;
}

std::map<std::string, std::string> Contents(const std::filesystem::path& folder) {
    std::map<std::string, std::string> contents;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // Keyed by name, so the order in which the system lists the folder does not matter;
        // subfolders are not entered.
        contents[PathUtf8(entry.path().filename())] = ReadFile(entry.path());
    }
    return contents;
}

}  // namespace kestrova::testing
