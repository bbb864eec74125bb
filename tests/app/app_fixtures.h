#pragma once

#include <QMetaObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <string_view>

#include "tests/support/scripted_server.h"

namespace kestrova {
class Tfrmmain;
}

namespace kestrova::testing {

// Sets up what the window tests need of the system: the display, the user's settings folder
// and the banner's browser. Call first thing in main, before the application object exists;
// `scratch` is a private folder that lasts as long as the tests (app_fixtures_*.cpp).
void PrepareWindowTests(const std::filesystem::path& scratch);

// Sets the environment the banner's browser (Chromium) needs in tests (Linux); call before the
// application object exists.
void PrepareBrowserForTests();

// Runs the UI thread's events until `done` holds or `limit` passes; true when it holds.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(10));

// Whether the banner's home page has loaded; made before the window is first shown, since the
// browser that loads it is made and started once the window has been drawn.
class HomePageLoad {
  public:
    explicit HomePageLoad(Tfrmmain& window);
    ~HomePageLoad();
    HomePageLoad(const HomePageLoad&) = delete;
    HomePageLoad& operator=(const HomePageLoad&) = delete;

    // Runs events until the home page has loaded; false when it failed or took too long.
    [[nodiscard]] bool Wait() const;

  private:
    std::shared_ptr<bool> loaded_ = std::make_shared<bool>(false);
    QMetaObject::Connection created_;
};

// The log's lines as shown.
QStringList LogLines(const Tfrmmain& window);

// Waits (running events) until the jobs started from `window` have all ended, i.e. nothing
// but the window holds its log sink any more.
bool WaitForJobsToEnd(const Tfrmmain& window);

// The job's completion line, as the engine suites judge it (tests/support/completion_line.h).
bool IsCompletionLine(const QString& line);

// A forms site on loopback: complete answers by request-target, some held back behind a
// named gate until the test opens it.
class FormsSite {
  public:
    FormsSite();
    // Opens every gate first, so that no connection thread stays held.
    ~FormsSite();
    FormsSite(const FormsSite&) = delete;
    FormsSite& operator=(const FormsSite&) = delete;

    // `response` is sent as is once `gate` (when not empty) is open.
    void Serve(std::string target, std::string response, std::string gate = {});
    // Sends `partial` and then nothing more, until the client hangs up.
    void ServeThenStall(std::string target, std::string partial);
    void Open(const std::string& gate);

    [[nodiscard]] std::string Url(std::string_view target) const { return server_.Url(target); }
    [[nodiscard]] QString QUrl(std::string_view target) const;
    [[nodiscard]] int port() const { return server_.port(); }
    [[nodiscard]] std::vector<std::string> Targets() const;

  private:
    struct Route {
        std::string response;
        std::string gate;
        bool stall = false;
    };
    Reply Answer(const RawRequest& request);

    mutable std::mutex mutex_;
    std::condition_variable opened_;
    std::map<std::string, Route> routes_;
    std::set<std::string> open_gates_;
    bool closing_ = false;
    ScriptedServer server_;  // last: its threads use everything above
};

}  // namespace kestrova::testing

// Readable failure messages for Qt strings.
void PrintTo(const QString& text, std::ostream* out);
