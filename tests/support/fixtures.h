#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "job/getdoc.h"
#include "job/message_sink.h"
#include "tests/support/printers.h"
#include "tests/support/temp_folder.h"

namespace kestrova::testing {

// Keeps every delivered line, decoded from GBK to UTF-8 for readable assertions.
class RecordingSink : public MessageSink {
  public:
    void Deliver(ByteView line) override;
    [[nodiscard]] std::vector<std::string> Lines() const;
    // Waits up to `seconds` for a line starting with `prefix`.
    bool WaitFor(std::string_view prefix, int seconds);

  private:
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> lines_;
};

// One list entry as the forms page writes it; the title is given in UTF-8 and written GBK.
std::string ListingEntry(std::string_view date, std::string_view href, std::string_view title);
// A whole GBK listing page around the entries, with list items outside the region that
// must not count. The claims form is listed only when one of
// the entries is it.
std::string ListingPage(std::string_view entries);

// What one run of a job reported, its lines decoded to UTF-8.
struct JobRun {
    JobReport report;
    std::vector<std::string> lines;
};

// A form that failed, as a test compares it: its title and why, by kind.
struct FailedForm {
    ByteText title;
    Failure::Kind kind;
    friend bool operator==(const FailedForm&, const FailedForm&) = default;
};
std::vector<FailedForm> Failures(const JobReport& report);
void PrintTo(const FailedForm& form, std::ostream* out);

// Runs a job without a proxy on the calling thread.
JobRun RunJob(const std::string& url, const std::string& dir, HttpTimeouts timeouts);

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kestrova::testing
