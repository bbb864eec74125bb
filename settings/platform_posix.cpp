/*
 * Answers for Linux where the program lies, whether a folder can be written to and where per-user
 * settings belong. Failures come back as an empty path or false, not as exceptions.
 */
#include "settings/platform.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace kestrova {

namespace {

std::filesystem::path EnvironmentPath(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable becomes an empty path, which is not absolute, so the callers' tests cover
    // it too.
    return value == nullptr ? std::filesystem::path{} : std::filesystem::path(value);
}

}  // namespace

std::filesystem::path ExecutableDirectory() {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path{} : executable.parent_path();
}

bool IsWritableFolder(const std::filesystem::path& folder) {
    std::error_code error;
    return std::filesystem::is_directory(folder, error) && ::access(folder.c_str(), W_OK) == 0;
}

std::filesystem::path UserSettingsFolder() {
    // A relative XDG_CONFIG_HOME is invalid and must be ignored.
    if (auto xdg = EnvironmentPath("XDG_CONFIG_HOME"); xdg.is_absolute()) {
        return xdg / "kestrova";
    }
    // An empty HOME counts as unset; otherwise the result would be relative to the working
    // directory.
    if (const auto home = EnvironmentPath("HOME"); !home.empty()) {
        return home / ".config" / "kestrova";
    }
    return {};
}

}  // namespace kestrova
