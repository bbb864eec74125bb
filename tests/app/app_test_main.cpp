// Entry point of the window tests: one application object for every test, as in the program.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QByteArray>
#include <QString>
#include <filesystem>
#include <string>

#include "app/application.h"
#include "tests/app/app_fixtures.h"

int main(int argc, char** argv) {
    // Each start of the banner's browser would otherwise print a page of its graphics set-up,
    // as in the program.
    kestrova::DropBrowserStartupNotes();
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests at build time needs no display either.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The button reads setproxy.ini from the user's config folder: point it at an empty one,
    // so that no user's proxy ever carries test traffic. Child processes inherit it. The
    // same private folder serves as Qt's runtime folder when there is none.
    std::string scratch = (std::filesystem::temp_directory_path() / "kestrova-app-XXXXXX").string();
    if (::mkdtemp(scratch.data()) == nullptr) return 1;
    const std::filesystem::path config = std::filesystem::path(scratch) / "config";
    std::filesystem::create_directory(config);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        ::setenv("XDG_RUNTIME_DIR", scratch.c_str(), 1);

    kestrova::testing::PrepareBrowserForTests();

    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
    kestrova::KestrovaApplication app(argc, argv);
    kestrova::KestrovaApplication::setApplicationName(QStringLiteral("Kestrova"));
    // A modal box would hold a test for ever; an error nobody expected fails the test instead.
    app.SetErrorPresenter(
        [](const QString& text) { ADD_FAILURE() << "error box: " << text.toStdString(); });
    const int status = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    return status;
}
