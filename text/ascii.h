#pragma once

// ASCII-only text helpers for protocol and settings texts. They never look at bytes of 0x80
// and above as letters or digits, so GBK and UTF-8 text passes through unchanged, and no
// locale plays a part. Printable alone reads its text as UTF-8, to find the few characters
// beyond ASCII that must not reach a person raw either.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::ascii {

[[nodiscard]] constexpr bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

[[nodiscard]] constexpr bool IsHexDigit(char c) noexcept {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The value of a hexadecimal digit ('a' and 'A' give 10), or -1 for any other byte.
[[nodiscard]] constexpr int HexValue(char c) noexcept {
    if (IsDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// C0 controls and DEL: bytes a terminal, a file name or a log line must never receive raw.
[[nodiscard]] constexpr bool IsControl(char c) noexcept {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

[[nodiscard]] constexpr bool IsAlpha(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

[[nodiscard]] constexpr bool IsAlnum(char c) noexcept { return IsDigit(c) || IsAlpha(c); }

[[nodiscard]] constexpr bool IsBlank(char c) noexcept { return c == ' ' || c == '\t'; }

[[nodiscard]] constexpr char ToLower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// How many bytes the character at the start of UTF-8 `text` has when it is one of the
// controls beyond ASCII, else 0: the C1 controls U+0080 to U+009F (some terminals obey them as
// ESC sequences) and the bidirectional embeddings, overrides and isolates U+202A to U+202E and
// U+2066 to U+2069 (they show the text after them in another order than it is written).
[[nodiscard]] constexpr std::size_t WideControlLength(std::string_view text) noexcept {
    const auto byte = [text](std::size_t i) -> unsigned {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0U;
    };
    if (byte(0) == 0xC2 && byte(1) >= 0x80 && byte(1) <= 0x9F) return 2;
    if (byte(0) == 0xE2 && byte(1) == 0x80 && byte(2) >= 0xAA && byte(2) <= 0xAE) return 3;
    if (byte(0) == 0xE2 && byte(1) == 0x81 && byte(2) >= 0xA6 && byte(2) <= 0xA9) return 3;
    return 0;
}

// UTF-8 `text` with every control character shown as one "?", for lines printed or shown to
// a person: a raw ESC could retitle a terminal, a raw line feed forge a line, an override
// make a title read backwards. Those are the control bytes (IsControl) and the characters
// WideControlLength finds; everything else, bytes that are not UTF-8 included, is kept.
[[nodiscard]] inline std::string Printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t wide = WideControlLength(text);
        if (wide != 0 || IsControl(text.front())) {
            out += '?';
        } else {
            out += text.front();
        }
        text.remove_prefix(wide != 0 ? wide : 1);
    }
    return out;
}

[[nodiscard]] inline std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), ToLower);
    return out;
}

// Removes the bytes `drop` picks from both ends, for readers whose blanks are more than spaces
// and tabs: TrimIf("\f a \f", [](char c) { return c == '\f'; }) gives " a ".
template <typename Predicate>
[[nodiscard]] constexpr std::string_view TrimIf(std::string_view text, Predicate drop) {
    while (!text.empty() && drop(text.front())) text.remove_prefix(1);
    while (!text.empty() && drop(text.back())) text.remove_suffix(1);
    return text;
}

// Removes spaces and tabs from both ends: "  a b\t" gives "a b".
[[nodiscard]] constexpr std::string_view TrimBlanks(std::string_view text) noexcept {
    return TrimIf(text, IsBlank);
}

[[nodiscard]] constexpr bool AllDigits(std::string_view text) noexcept {
    return !text.empty() && std::all_of(text.begin(), text.end(), IsDigit);
}

// The value of a run of decimal digits, or nullopt when `text` is empty or holds any other byte
// (a sign, a blank). A value over `most` gives `most`, so that digits of any length are read in
// one pass and never wrap: "007" gives 7, and "99999999999999999999" with `most` 100 gives 100.
// A caller that must tell "too large" from `most` itself asks with one more.
[[nodiscard]] constexpr std::optional<std::uint64_t> ParseDecimal(
    std::string_view text,
    std::uint64_t most = std::numeric_limits<std::uint64_t>::max()) noexcept {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (!IsDigit(c)) return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // value * 10 + digit > most, asked so that it cannot wrap
        const bool over = digit > most || value > (most - digit) / 10;
        value = over ? most : value * 10 + digit;
    }
    return value;
}

[[nodiscard]] constexpr bool EqualsNoCase(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ToLower(x) == ToLower(y);
           });
}

[[nodiscard]] constexpr bool StartsWithNoCase(std::string_view text,
                                              std::string_view prefix) noexcept {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace kestrova::ascii
