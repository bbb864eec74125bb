#include "tests/support/environment.h"

#include <windows.h>

#include <cstdlib>

#include "text/utf8_path.h"

namespace kestrova::testing {

namespace {

std::wstring Wide(const std::string& utf8) { return Utf8Path(utf8).wstring(); }

}  // namespace

std::optional<std::string> GetEnvironment(const std::string& name) {
    const wchar_t* value = ::_wgetenv(Wide(name).c_str());
    if (value == nullptr) return std::nullopt;
    return PathUtf8(std::filesystem::path(value));
}

void SetEnvironment(const std::string& name, const std::optional<std::string>& value) {
    // The C runtime's copy, which getenv reads, and the system's, which
    // GetEnvironmentVariable reads and child processes get.
    const std::wstring wide_name = Wide(name);
    const std::wstring wide_value = value ? Wide(*value) : std::wstring();
    ::_wputenv_s(wide_name.c_str(), wide_value.c_str());
    ::SetEnvironmentVariableW(wide_name.c_str(), value ? wide_value.c_str() : nullptr);
}

}  // namespace kestrova::testing
