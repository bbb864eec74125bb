#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/process.h"

namespace kestrova::testing {

// Whole runs of a kestrova-get program, as the end-to-end tests start it, and what its output
// must look like.

// How long one run may take before it is killed and the test fails.
inline constexpr std::chrono::seconds kRunCap{60};

// Runs `argv` to its end with `environment` applied, reading its output as `reading` says; a
// run killed at `cap` fails the test.
ProgramRun RunToEnd(const std::vector<std::string>& argv, const EnvironmentChanges& environment,
                    std::chrono::seconds cap = kRunCap, const OutputReading& reading = {});

// The kestrova-get at `program` with `args`, reading no settings but those under
// `config_home`, in the C locale.
ProgramRun RunGet(const std::string& program, const std::vector<std::string>& args,
                  const std::filesystem::path& config_home, const OutputReading& reading = {});

// RunGet trusting for HTTPS the authority whose certificate is `authority` and nothing else:
// SSL_CERT_FILE names it, and SSL_CERT_DIR an empty folder, so that the system store's folder
// does not count either.
ProgramRun RunGetTrusting(const std::string& program, const std::vector<std::string>& args,
                          const std::filesystem::path& config_home,
                          const std::filesystem::path& authority);

// RunGet for runs that are given credentials: any of `secrets` that turns up in stdout or
// stderr fails the test and is written "<secret>" there, before anything else looks at the
// output (a failed assertion would print it).
ProgramRun RunGetHidingSecrets(const std::string& program, const std::vector<std::string>& args,
                               const std::filesystem::path& config_home,
                               const std::vector<std::string>& secrets);

// stdout holds exactly `lines`, then the completion line.
void ExpectLog(const std::string& out, const std::vector<std::string>& lines);

// stderr holds exactly a line per failed form, then the summary, then the lines naming new
// and updated forms.
void ExpectSummary(const std::string& err, int listed, int downloaded, int skipped, int failed,
                   std::size_t bytes, const std::string& failure_lines = "");

// The output with the seconds of the completion line and of the summary written "…", which
// differ from run to run: two runs' outputs then compare as a whole.
[[nodiscard]] std::string WithoutSeconds(const std::string& output);

// A report's facts, without the times of the run.
[[nodiscard]] nlohmann::json ReportFacts(const std::filesystem::path& file);

// The bytes of every file in a folder, by name (UTF-8).
[[nodiscard]] std::map<std::string, std::string> Contents(const std::filesystem::path& folder);

}  // namespace kestrova::testing
