// Entry point of the window tests: one application object for every test, as in the program.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <QString>

#include "app/application.h"
#include "tests/app/app_fixtures.h"
#include "tests/support/temp_folder.h"

int main(int argc, char** argv) {
    // Each start of the banner's browser would otherwise print a page of its graphics set-up,
    // as in the program.
    kestrova::DropBrowserStartupNotes();
    ::testing::InitGoogleTest(&argc, argv);
    const kestrova::testing::TempFolder scratch;
    kestrova::testing::PrepareWindowTests(scratch.path());

    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
    kestrova::KestrovaApplication app(argc, argv);
    kestrova::KestrovaApplication::setApplicationName(QStringLiteral("Kestrova"));
    // A modal box would hold a test for ever; an error nobody expected fails the test instead.
    app.SetErrorPresenter(
        [](const QString& text) { ADD_FAILURE() << "error box: " << text.toStdString(); });
    return RUN_ALL_TESTS();
}
