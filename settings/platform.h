#pragma once

#include <filesystem>

namespace kestrova {

// The folder holding the running program; empty when it cannot be found out.
[[nodiscard]] std::filesystem::path ExecutableDirectory();

// Whether the user may create files in `folder` (the program's folder often is not).
[[nodiscard]] bool IsWritableFolder(const std::filesystem::path& folder);

// Kestrova's folder for per-user settings: on Linux "kestrova" in $XDG_CONFIG_HOME when it is
// set to an absolute path, else in $HOME/.config; on Windows %APPDATA%\Kestrova. Empty when
// none is known.
[[nodiscard]] std::filesystem::path UserSettingsFolder();

}  // namespace kestrova
