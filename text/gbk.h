#pragma once

#include <optional>
#include <string>

#include "text/byte_text.h"

namespace kestrova {

// Strict conversions between GBK (code page 936) and UTF-8. nullopt when the input is not
// valid in its encoding or has no counterpart in the other one.
[[nodiscard]] std::optional<std::string> GbkToUtf8(ByteView gbk);
[[nodiscard]] std::optional<ByteText> Utf8ToGbk(std::string_view utf8);

// Text a person typed in UTF-8 (an address in the window's field or on a command line, a value
// in a UTF-8 setproxy.ini) in GBK, the form the forms page writes its links in and the rest of
// the program works in: GBK where the text has a GBK form, else the bytes as typed ("😀" stays
// "😀", and so do bytes that are not UTF-8).
[[nodiscard]] ByteText AddressToGbk(std::string_view typed);

// For display only: invalid bytes become U+FFFD and the rest is kept.
[[nodiscard]] std::string GbkToUtf8Lossy(ByteView gbk);

}  // namespace kestrova
