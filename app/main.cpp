// Kestrova: the window that downloads every form the forms page lists into a folder.
#include <curl/curl.h>

#include <cstdio>

#include "app/application.h"
#include "app/frmmain.h"
#include "app/run.h"

int main(int argc, char** argv) {
    // The browser's start-up report is for its developers, not for the user's terminal.
    kestrova::DropBrowserStartupNotes();
    kestrova::TurnOffBrowserSandboxForRoot();
    // Once, before any job starts a transfer, and while no other thread exists.
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        std::fputs("kestrova: cannot initialise the network library\n", stderr);
        return 1;
    }
    kestrova::KestrovaApplication app(argc, argv);
    kestrova::KestrovaApplication::setApplicationName(QStringLiteral("Kestrova"));
    kestrova::KestrovaApplication::setDesktopFileName(QStringLiteral("kestrova"));
    kestrova::Tfrmmain frmmain;
    kestrova::RunAndExit(app, frmmain);
}
