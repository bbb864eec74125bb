/*
 * Turns a settings file's raw bytes into text and a flag telling whether that text is UTF-8,
 * judged by the byte-order mark alone. DecodeIniFile tests the three marks in turn; a UTF-16 body
 * goes through Utf16ToUtf8, which joins surrogate pairs and hands each code point to AppendUtf8.
 * Without a mark the bytes pass through unchanged and the flag stays off.
 */
#include "settings/ini_text.h"

#include <string>
#include <string_view>

namespace kestrova {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";
constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void AppendUtf8(std::string& out, char32_t c) {
    const auto byte = [&out](char32_t bits) { out += static_cast<char>(bits); };
    if (c < 0x80) {
        byte(c);
    } else if (c < 0x800) {
        byte(0xC0 | c >> 6);
        byte(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        byte(0xE0 | c >> 12);
        byte(0x80 | (c >> 6 & 0x3F));
        byte(0x80 | (c & 0x3F));
    } else {
        byte(0xF0 | c >> 18);
        byte(0x80 | (c >> 12 & 0x3F));
        byte(0x80 | (c >> 6 & 0x3F));
        byte(0x80 | (c & 0x3F));
    }
}

// Decoded by hand rather than with iconv, which stops at the first unpaired surrogate: one stray
// unit must not cost the whole file.
std::string Utf16ToUtf8(std::string_view bytes, bool big_endian) {
    const auto unit = [bytes, big_endian](std::size_t at) -> char32_t {
        const auto first = static_cast<unsigned char>(bytes[at]);
        const auto second = static_cast<unsigned char>(bytes[at + 1]);
        return big_endian ? (char32_t{first} << 8 | second) : (char32_t{second} << 8 | first);
    };
    std::string out;
    // Enough for the worst case: a two-byte unit becomes at most three bytes, and a four-byte
    // surrogate pair stays at four.
    out.reserve(bytes.size() * 3 / 2);
    for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
        char32_t c = unit(at);
        // The bounds test comes before the second read, so a high surrogate at the very end falls
        // to the replacement branch.
        if (IsHighSurrogate(c) && at + 3 < bytes.size() && IsLowSurrogate(unit(at + 2))) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step here, with
            // the loop's own, passes both halves.
            c = 0x10000 + ((c - 0xD800) << 10) + (unit(at + 2) - 0xDC00);
            at += 2;
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
            c = kReplacement;
        }
        AppendUtf8(out, c);
    }
    return out;
}

}  // namespace

IniText DecodeIniFile(std::string bytes) {
    const std::string_view view(bytes);
    if (view.starts_with(kUtf8Bom)) return {bytes.substr(kUtf8Bom.size()), true};
    if (view.starts_with(kUtf16LeBom)) return {Utf16ToUtf8(view.substr(2), false), true};
    if (view.starts_with(kUtf16BeBom)) return {Utf16ToUtf8(view.substr(2), true), true};
    return {std::move(bytes), false};
}

}  // namespace kestrova
