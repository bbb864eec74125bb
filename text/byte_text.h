#pragma once

#include <string>
#include <string_view>

#include "text/ascii.h"

namespace kestrova {

// Bytes in the system code page (GBK): page content, markers, titles, log lines.
// Lengths count bytes and comparisons are plain byte comparisons; nothing here knows
// about characters.
using ByteText = std::string;
using ByteView = std::string_view;

// Removes bytes of value 32 or less (blanks and every control byte) from both ends.
[[nodiscard]] constexpr ByteView TrimControl(ByteView text) noexcept {
    return ascii::TrimIf(text, [](char c) { return static_cast<unsigned char>(c) <= 32; });
}

}  // namespace kestrova
