#pragma once

#include <optional>
#include <string>

#include "text/byte_text.h"

namespace kestrova {

// Strict conversions between GBK (code page 936) and UTF-8. nullopt when the input is not
// valid in its encoding or has no counterpart in the other one.
[[nodiscard]] std::optional<std::string> GbkToUtf8(ByteView gbk);
[[nodiscard]] std::optional<ByteText> Utf8ToGbk(std::string_view utf8);

// An address as typed (UTF-8, in the window's field or on a command line) in the form the
// forms page writes its links in: GBK where the text has a GBK form, else the bytes as typed.
[[nodiscard]] ByteText AddressToGbk(std::string_view typed);

// For display only: invalid bytes become U+FFFD and the rest is kept.
[[nodiscard]] std::string GbkToUtf8Lossy(ByteView gbk);

}  // namespace kestrova
