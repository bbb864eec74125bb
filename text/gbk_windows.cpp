#include <windows.h>

#include <climits>

#include "text/gbk.h"
#include "text/wide.h"

namespace kestrova {
namespace {

// GBK is Windows' code page 936, the table the forms pages were written in.
constexpr UINT kGbkCodePage = 936;

// `gbk` in UTF-16, or nullopt when a byte sequence in it has no character.
std::optional<std::wstring> GbkToWide(ByteView gbk) {
    if (gbk.empty()) return std::wstring();
    if (gbk.size() > INT_MAX) return std::nullopt;
    const int in = static_cast<int>(gbk.size());
    const int size =
        ::MultiByteToWideChar(kGbkCodePage, MB_ERR_INVALID_CHARS, gbk.data(), in, nullptr, 0);
    if (size <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(kGbkCodePage, MB_ERR_INVALID_CHARS, gbk.data(), in, wide.data(), size);
    return wide;
}

// Whether `utf8` is well-formed, which the conversion to UTF-16 checks.
std::optional<std::wstring> StrictUtf8ToWide(std::string_view utf8) {
    if (utf8.empty()) return std::wstring();
    if (utf8.size() > INT_MAX) return std::nullopt;
    const int in = static_cast<int>(utf8.size());
    const int size =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), in, nullptr, 0);
    if (size <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), in, wide.data(), size);
    return wide;
}

bool IsLeadByte(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }

}  // namespace

std::optional<std::string> GbkToUtf8(ByteView gbk) {
    const std::optional<std::wstring> wide = GbkToWide(gbk);
    if (!wide) return std::nullopt;
    return WideToUtf8(*wide);
}

std::optional<ByteText> Utf8ToGbk(std::string_view utf8) {
    const std::optional<std::wstring> wide = StrictUtf8ToWide(utf8);
    if (!wide) return std::nullopt;
    if (wide->empty()) return ByteText();
    const int in = static_cast<int>(wide->size());
    // No best fit: a character without a GBK form fails rather than becoming a look-alike.
    BOOL defaulted = FALSE;
    const int size = ::WideCharToMultiByte(kGbkCodePage, WC_NO_BEST_FIT_CHARS, wide->data(), in,
                                           nullptr, 0, nullptr, &defaulted);
    if (size <= 0 || defaulted) return std::nullopt;
    ByteText gbk(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(kGbkCodePage, WC_NO_BEST_FIT_CHARS, wide->data(), in, gbk.data(), size,
                          nullptr, &defaulted);
    return gbk;
}

// Character by character, so that a bad byte costs only itself: the byte after it starts
// the next character, as the POSIX conversion does.
std::string GbkToUtf8Lossy(ByteView gbk) {
    std::string utf8;
    utf8.reserve(gbk.size() * 3 / 2);
    std::size_t at = 0;
    while (at < gbk.size()) {
        const auto byte = static_cast<unsigned char>(gbk[at]);
        if (byte < 0x80) {  // ASCII, the common case
            utf8 += static_cast<char>(byte);
            ++at;
            continue;
        }
        const std::size_t length = IsLeadByte(byte) && at + 1 < gbk.size() ? 2 : 1;
        if (const auto wide = GbkToWide(gbk.substr(at, length)); wide && wide->size() == 1) {
            utf8 += WideToUtf8(*wide);
            at += length;
        } else if (const auto single = GbkToWide(gbk.substr(at, 1)); single) {
            utf8 += WideToUtf8(*single);  // 0x80, the euro sign
            ++at;
        } else {
            utf8 += "\xEF\xBF\xBD";
            ++at;
        }
    }
    return utf8;
}

}  // namespace kestrova
