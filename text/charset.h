#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// Reading a web page's bytes in the character set it declares: the labels pages and servers
// write ("gb2312", "UTF-8", "x-gbk"), and the page decoded to UTF-8.

// The converter's name for a charset label, matched without case and blanks: every label of
// the GBK family (gb2312, gbk, x-gbk, cp936, gb18030, ...) is GB18030, GBK's superset; the
// UTF-8 labels are UTF-8; any other label made of letters, digits and "-_.:" is passed on as
// written, upper case. Nullopt for an empty label or one holding anything else.
[[nodiscard]] std::optional<std::string> CharsetName(std::string_view label);

// `bytes` in the charset `name` (as CharsetName gives it) as UTF-8, with each byte that is
// not valid there shown as U+FFFD; nullopt when the system does not know the charset.
[[nodiscard]] std::optional<std::string> DecodeToUtf8(std::string_view bytes,
                                                      std::string_view name);

// Whether `bytes` are well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
[[nodiscard]] bool IsValidUtf8(std::string_view bytes) noexcept;

}  // namespace kestrova
