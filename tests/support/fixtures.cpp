#include "tests/support/fixtures.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "job/gbk.h"

namespace kestrova::testing {

TempFolder::TempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kestrova-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them removable first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> TempFolder::Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

void RecordingSink::Deliver(ByteView line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(GbkToUtf8Lossy(line));
    arrived_.notify_all();
}

std::vector<std::string> RecordingSink::Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

bool RecordingSink::WaitFor(std::string_view prefix, int seconds) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(seconds), [&] {
        return std::any_of(lines_.begin(), lines_.end(),
                           [&](const std::string& l) { return l.starts_with(prefix); });
    });
}

std::string ListingEntry(std::string_view date, std::string_view href, std::string_view title) {
    return "<li><span class=\"time2\">" + std::string(date) + "</span><a href=\"" +
           std::string(href) + "\" target=\"_blank\" class=a01>" + Utf8ToGbk(title).value() +
           "</a></li>\r\n";
}

std::string ListingPage(std::string_view entries) {
    return "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
           "</head><body><div class=\"more3 a07\"></div>\r\n<ul>\r\n" +
           std::string(entries) + "</ul>\r\n<div class=\"clear\"></div></body></html>";
}

JobRun RunJob(const std::string& url, const std::string& dir, HttpTimeouts timeouts) {
    auto sink = std::make_shared<RecordingSink>();
    getdoc job(url, dir, sink, ProxySettings{}, timeouts);
    JobRun run;
    run.report = job.Execute();
    run.lines = sink->Lines();
    return run;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace kestrova::testing
