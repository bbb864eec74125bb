#pragma once

class QApplication;

namespace kestrova {

class Tfrmmain;

// Shows the window, runs the event loop until it closes, and ends the process with the
// loop's status. See run.cpp for why the process ends without the usual clean-up.
[[noreturn]] void RunAndExit(QApplication& app, Tfrmmain& window);

}  // namespace kestrova
