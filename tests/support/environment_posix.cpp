/*
 * Reads and changes the process environment through the C library.
 */
#include "tests/support/environment.h"

#include <cstdlib>

namespace kestrova::testing {

std::optional<std::string> GetEnvironment(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    // Copied into a string, as a later setenv may change what getenv pointed to.
    return value;
}

void SetEnvironment(const std::string& name, const std::optional<std::string>& value) {
    // An empty value is still set here; only nullopt removes the variable.
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

}  // namespace kestrova::testing
