#include <windows.h>

#include <cstdlib>

#include "app/platform.h"

namespace kestrova {

// Only Linux's browser engine cares, and Windows has no root.
bool IsRunAsRoot() { return false; }

void EndProcessNow(int status) {
    // _Exit still runs the C runtime's and DLLs' detach code, which can wait for a worker
    // thread holding a loader or heap lock (seen hanging under Wine); the process ends here.
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
    std::_Exit(status);
}

}  // namespace kestrova
