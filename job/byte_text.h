#pragma once

#include <string>
#include <string_view>

namespace kestrova {

// Bytes in the system code page (GBK): page content, markers, titles, log lines.
// Lengths count bytes and comparisons are plain byte comparisons; nothing here knows
// about characters.
using ByteText = std::string;
using ByteView = std::string_view;

}  // namespace kestrova
