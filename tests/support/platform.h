#pragma once

namespace kestrova::testing {

// For the few cases whose outcome depends on the system the tests run on: names that only
// Windows refuses, places that only one system has.
#ifdef _WIN32
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

}  // namespace kestrova::testing
