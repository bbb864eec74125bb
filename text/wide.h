#pragma once

#include <string>
#include <string_view>

namespace kestrova {

// UTF-8 and the UTF-16 of Windows' wide-character calls (Windows only). Invalid input becomes
// U+FFFD rather than failing: these carry names and text the engine already holds as UTF-8.
[[nodiscard]] std::wstring Utf8ToWide(std::string_view utf8);
[[nodiscard]] std::string WideToUtf8(std::wstring_view wide);

}  // namespace kestrova
