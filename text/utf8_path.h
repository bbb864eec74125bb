#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kestrova {

// The engine keeps paths as UTF-8 bytes. A std::filesystem::path made from a plain string
// reads it in the system's narrow encoding, which on Windows is the ANSI code page, not
// UTF-8; these two conversions say UTF-8 on every system (on Linux they copy the bytes).
[[nodiscard]] inline std::filesystem::path Utf8Path(std::string_view utf8) {
    return {std::u8string(utf8.begin(), utf8.end())};
}

[[nodiscard]] inline std::string PathUtf8(const std::filesystem::path& path) {
    const std::u8string utf8 = path.u8string();
    return {utf8.begin(), utf8.end()};
}

}  // namespace kestrova
