/*
 * Lets window tests wait for something while the UI keeps running, and serves them scripted
 * answers from a loopback site. Test code fills the routes and opens gates; the server's threads
 * look the routes up in Answer and block there until a gate opens or the site closes. One mutex
 * guards routes, gates and the closing flag.
 */
#include "tests/app/app_fixtures.h"

#include <QPlainTextEdit>
#include <QTest>

#include "app/frmmain.h"
#include "app/log_sink.h"
#include "tests/support/completion_line.h"

namespace kestrova::testing {

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // limit of zero.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        QTest::qWait(2);
    }
    return true;
}

QStringList LogLines(const Tfrmmain& window) { return window.Memo1->toPlainText().split(u'\n'); }

bool WaitForJobsToEnd(const Tfrmmain& window) {
    return WaitUntil([&] { return window.log_sink().use_count() == 1; });
}

// The std::string overload does the work; the conversion picks it, so this does not call itself.
bool IsCompletionLine(const QString& line) { return IsCompletionLine(line.toStdString()); }

FormsSite::FormsSite() : server_([this](const RawRequest& request) { return Answer(request); }) {}

FormsSite::~FormsSite() {
    std::lock_guard lock(mutex_);
    // Wakes held answers before the members go; the server, declared last, is destroyed first.
    closing_ = true;
    opened_.notify_all();
}

void FormsSite::Serve(std::string target, std::string response, std::string gate) {
    std::lock_guard lock(mutex_);
    routes_[std::move(target)] = Route{std::move(response), std::move(gate), false};
}

void FormsSite::ServeThenStall(std::string target, std::string partial) {
    std::lock_guard lock(mutex_);
    routes_[std::move(target)] = Route{std::move(partial), {}, true};
}

void FormsSite::Open(const std::string& gate) {
    std::lock_guard lock(mutex_);
    open_gates_.insert(gate);
    opened_.notify_all();
}

QString FormsSite::QUrl(std::string_view target) const {
    return QString::fromStdString(Url(target));
}

std::vector<std::string> FormsSite::Targets() const {
    std::vector<std::string> targets;
    for (const RawRequest& request : server_.requests()) targets.push_back(request.Target());
    return targets;
}

Reply FormsSite::Answer(const RawRequest& request) {
    std::unique_lock lock(mutex_);
    const auto route = routes_.find(request.Target());
    if (route == routes_.end()) return Reply{HttpStatus(404, "Not Found")};
    const Route& found = route->second;
    // Waiting releases the mutex, so Open can get in. The reference stays valid meanwhile, since
    // adding to a std::map moves no entries.
    opened_.wait(
        lock, [&] { return closing_ || found.gate.empty() || open_gates_.contains(found.gate); });
    if (closing_) return Reply{"", {}, true};
    Reply reply{found.response};
    reply.stall_after = found.stall;
    return reply;
}

}  // namespace kestrova::testing

void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
