// The window tests' set-up on Windows: Qt's own Windows platform (under Wine, on the X display
// the Windows CI part starts), and the user's settings where the system keeps them (under Wine,
// in the build's own prefix).
#include "tests/app/app_fixtures.h"

namespace kestrova::testing {

void PrepareWindowTests(const std::filesystem::path& /*scratch*/) {}

}  // namespace kestrova::testing
