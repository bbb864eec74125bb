#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "text/byte_text.h"

namespace kestrova::testing {

// The GBK bytes of a UTF-8 text that has a GBK form, for writing test pages and titles as
// readable Chinese: G("表") is "\xB1\xED".
[[nodiscard]] ByteText G(std::string_view utf8);

// `size` bytes of any value, the same for the same salt.
[[nodiscard]] std::string RandomBytes(std::size_t size, unsigned salt);

// `piece` written `times` times.
[[nodiscard]] std::string Repeat(std::string_view piece, int times);

// The text as Notepad saves a "Unicode" file: a byte-order mark, then UTF-16, little-endian
// unless `big_endian`.
[[nodiscard]] std::string Utf16WithBom(std::u16string_view text, bool big_endian = false);

}  // namespace kestrova::testing
