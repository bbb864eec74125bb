#include "app/run.h"

#include <QApplication>
#include <cstdio>

#include "app/frmmain.h"
#include "app/platform.h"

namespace kestrova {

void RunAndExit(QApplication& app, Tfrmmain& window) {
    window.show();
    const int status = app.exec();
    // Jobs run on detached threads that nobody waits for; some may be blocked in the
    // network, others about to hand a line to the log. Closing the log releases the latter.
    window.CloseLog();
    // Returning from main would run static destructors (Qt's, libcurl's, the C++ runtime's)
    // while those threads still use them, so the process ends here instead. Nothing is lost:
    // a form only takes its final name by a rename once completely written, so an
    // interrupted download leaves at most a temporary file, which the next run takes over.
    std::fflush(nullptr);
    EndProcessNow(status);
}

}  // namespace kestrova
