#pragma once

#include <string>

namespace kestrova {

// A settings file's text, its byte-order mark removed.
struct IniText {
    std::string text;
    // The text is UTF-8 (the file began with a UTF-8 or UTF-16 byte-order mark), so values must
    // be converted to GBK; otherwise the text is the file's own bytes, GBK already.
    bool utf8 = false;
};

// The text of a settings file, from the file's bytes. A file beginning with FF FE or FE FF is
// UTF-16 (little- or big-endian) and comes out as UTF-8: an unpaired surrogate becomes U+FFFD and
// an odd last byte is dropped. After EF BB BF the rest is taken as UTF-8, unchecked. Any other
// file is kept byte for byte.
// Example: "\xFF\xFE" "a\0=\0" gives {"a=", true}.
[[nodiscard]] IniText DecodeIniFile(std::string bytes);

}  // namespace kestrova
