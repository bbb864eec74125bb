#pragma once

#include <optional>
#include <string>

#include "text/byte_text.h"

namespace kestrova {

// Strict conversions between GBK (code page 936) and UTF-8. nullopt when the input is not
// valid in its encoding or has no counterpart in the other one.
[[nodiscard]] std::optional<std::string> GbkToUtf8(ByteView gbk);
[[nodiscard]] std::optional<ByteText> Utf8ToGbk(std::string_view utf8);

// For display only: invalid bytes become U+FFFD and the rest is kept.
[[nodiscard]] std::string GbkToUtf8Lossy(ByteView gbk);

}  // namespace kestrova
