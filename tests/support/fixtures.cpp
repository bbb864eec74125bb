/*
 * Makes listing pages, runs a job and gathers what it reported. The job's sink is a RecordingSink,
 * which keeps each line in UTF-8 under its mutex and wakes any WaitFor. RunJob returns those lines
 * with the job's report, and Failures reduces the report to titles and kinds that a test can
 * compare.
 */
#include "tests/support/fixtures.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "text/gbk.h"

namespace kestrova::testing {

void RecordingSink::Deliver(ByteView line) {
    // WaitFor checks lines_ under this same lock, so a line cannot slip in between its check and
    // its wait unnoticed.
    std::lock_guard lock(mutex_);
    lines_.push_back(GbkToUtf8Lossy(line));
    arrived_.notify_all();
}

std::vector<std::string> RecordingSink::Lines() const {
    std::lock_guard lock(mutex_);
    // A copy, made before the lock is released, so later deliveries do not touch what the caller
    // holds.
    return lines_;
}

bool RecordingSink::WaitFor(std::string_view prefix, int seconds) {
    std::unique_lock lock(mutex_);
    // The lines are checked before the first wait, so one that came earlier counts; at the timeout
    // the last check decides the result.
    return arrived_.wait_for(lock, std::chrono::seconds(seconds), [&] {
        return std::any_of(lines_.begin(), lines_.end(),
                           [&](const std::string& l) { return l.starts_with(prefix); });
    });
}

std::string ListingEntry(std::string_view date, std::string_view href, std::string_view title) {
    // value() throws when the title has no GBK form; date and href are written as given, without
    // HTML escaping.
    return "<li><span class=\"time2\">" + std::string(date) + "</span><a href=\"" +
           std::string(href) + "\" target=\"_blank\" class=a01>" + Utf8ToGbk(title).value() +
           "</a></li>\r\n";
}

std::string ListingPage(std::string_view entries) {
    // List items before and after the region, as the real page's menu and footer have them.
    return "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
           "</head><body><div class=\"nav\"><li>x</li></div><div class=\"more3 a07\"></div>\r\n"
           "<ul>\r\n" +
           std::string(entries) +
           "</ul>\r\n<div class=\"clear\"></div><li>footer</li></body></html>";
}

JobRun RunJob(const std::string& url, const std::string& dir, HttpTimeouts timeouts) {
    auto sink = std::make_shared<RecordingSink>();
    getdoc job(url, dir, sink, ProxySettings{}, timeouts);
    JobRun run;
    run.report = job.Execute();
    run.lines = sink->Lines();
    return run;
}

std::vector<FailedForm> Failures(const JobReport& report) {
    std::vector<FailedForm> failed;
    for (const FormRecord& form : report.forms) {
        if (form.outcome == FormRecord::Outcome::kFailed) {
            // A kFailed record must carry its failure, which is read here without a check.
            failed.push_back({form.title, form.failure->kind});
        }
    }
    return failed;
}

void PrintTo(const FailedForm& form, std::ostream* out) {
    *out << "{" << GbkToUtf8Lossy(form.title) << ", ";
    // The PrintTo of this namespace hides the outer one, which is found through the namespace of
    // its argument.
    PrintTo(form.kind, out);
    *out << "}";
}

std::string ReadFile(const std::filesystem::path& path) {
    // A file that cannot be opened reads as an empty string, just like an empty file.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
    // Binary mode keeps Windows from writing each LF as CR LF.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace kestrova::testing
