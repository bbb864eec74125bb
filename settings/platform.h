#pragma once

#include <filesystem>

namespace kestrova {

// The folder holding the running program; empty when it cannot be found out.
[[nodiscard]] std::filesystem::path ExecutableDirectory();

// The folder for per-user settings: $XDG_CONFIG_HOME when it is set to an absolute path,
// else $HOME/.config; empty when neither is known.
[[nodiscard]] std::filesystem::path UserConfigDirectory();

}  // namespace kestrova
