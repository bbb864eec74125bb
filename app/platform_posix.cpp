/*
 * Root check and immediate exit on POSIX systems.
 */
#include <unistd.h>

#include <cstdlib>

#include "app/platform.h"

namespace kestrova {

bool IsRunAsRoot() { return ::getuid() == 0 || ::geteuid() == 0; }

// Flush stdio first, since _Exit may not.
void EndProcessNow(int status) { std::_Exit(status); }

}  // namespace kestrova
