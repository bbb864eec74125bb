/*
 * Settles which character set a page's bytes are in. CharsetName cleans a label, rejects it if a
 * stray byte remains, then looks it up in the two tables; a label in neither comes back in upper
 * case. IsValidUtf8 stands apart from the labels and judges the bytes alone, in one pass that
 * stops at the first fault.
 */
#include "text/charset.h"

#include <algorithm>
#include <array>

#include "text/ascii.h"

namespace kestrova {
namespace {

// What the GBK family is called on pages and by servers. GB18030 reads every one of them:
// GB2312 and GBK are its subsets, and pages labelled gb2312 are often written in GBK.
constexpr std::array<std::string_view, 13> kGbkLabels{
    "gb2312",  "gbk",      "x-gbk",           "cp936",   "ms936",      "windows-936", "gb18030",
    "chinese", "csgb2312", "csiso58gb231280", "gb_2312", "gb_2312-80", "iso-ir-58"};

constexpr std::array<std::string_view, 3> kUtf8Labels{"utf-8", "utf8", "unicode-1-1-utf-8"};

bool IsLabelByte(char c) {
    return ascii::IsAlnum(c) || c == '-' || c == '_' || c == '.' || c == ':';
}

}  // namespace

std::optional<std::string> CharsetName(std::string_view label) {
    const std::string lower = ascii::Lower(ascii::TrimIf(label, [](char c) {
        return ascii::IsBlank(c) || c == '\r' || c == '\n' || c == '\f' || c == '"' || c == '\'';
    }));
    // On POSIX the name goes on to iconv_open, where a slash can introduce options such as
    // "//IGNORE"; a label holding one ends here.
    if (lower.empty() || !std::all_of(lower.begin(), lower.end(), IsLabelByte)) {
        return std::nullopt;
    }
    if (std::find(kGbkLabels.begin(), kGbkLabels.end(), lower) != kGbkLabels.end()) {
        return "GB18030";
    }
    if (std::find(kUtf8Labels.begin(), kUtf8Labels.end(), lower) != kUtf8Labels.end()) {
        return "UTF-8";
    }
    std::string upper = lower;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) {
        return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    });
    return upper;
}

bool IsValidUtf8(std::string_view bytes) noexcept {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        // The bounds narrow the second byte only, since that byte alone decides these cases: E0 80
        // 80 fails because 0x80 is below 0xA0, while E0 A0 80 passes as U+0800.
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            if (b == 0xE0) low = 0xA0;   // overlong
            if (b == 0xED) high = 0x9F;  // surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            if (b == 0xF0) low = 0x90;   // overlong
            if (b == 0xF4) high = 0x8F;  // past U+10FFFF
        } else {
            // A continuation byte with no lead, C0 and C1 (always overlong), or F5 and above.
            return false;
        }
        // A sequence cut off by the end is invalid; this also keeps the reads below within the
        // text.
        if (n - i < length) return false;
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        if (second < low || second > high) return false;
        for (std::size_t k = 2; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if (next < 0x80 || next > 0xBF) return false;
        }
        i += length;
    }
    return true;
}

}  // namespace kestrova
