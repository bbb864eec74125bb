// The program as `kestrova` starts it, except that the banner's browser never starts: the
// floor for the time to a visible window (window-start-bench.sh).
#include <curl/curl.h>

#include <cstdio>

#include "app/application.h"
#include "app/frmmain.h"
#include "app/run.h"

int main(int argc, char** argv) {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        std::fputs("window_floor: cannot initialise the network library\n", stderr);
        return 1;
    }
    kestrova::KestrovaApplication app(argc, argv);
    kestrova::KestrovaApplication::setApplicationName(QStringLiteral("Kestrova"));
    kestrova::KestrovaApplication::setDesktopFileName(QStringLiteral("kestrova"));
    kestrova::Tfrmmain frmmain(nullptr, kestrova::Tfrmmain::Banner::kNever);
    kestrova::RunAndExit(app, frmmain);
}
