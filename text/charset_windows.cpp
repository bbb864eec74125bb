#include <windows.h>

#include <algorithm>
#include <array>
#include <climits>
#include <utility>

#include "text/charset.h"
#include "text/wide.h"

namespace kestrova {
namespace {

constexpr UINT kGb18030 = 54936;
constexpr UINT kGbk = 936;

// The charsets pages declare, by the name CharsetName gives them, and Windows' code page for
// each. Windows has no charset by name, so a label outside this table is unknown here.
constexpr std::array<std::pair<std::string_view, UINT>, 14> kCodePages{{
    {"GB18030", kGb18030},
    {"UTF-8", CP_UTF8},
    {"BIG5", 950},
    {"SHIFT_JIS", 932},
    {"EUC-KR", 949},
    {"ISO-8859-1", 1252},
    {"WINDOWS-1252", 1252},
    {"US-ASCII", 1252},
    {"UTF-16LE", 1200},
    {"UTF-16BE", 1201},
    {"UTF-16", 1200},
    {"KOI8-R", 20866},
    {"WINDOWS-1251", 1251},
    {"EUC-JP", 20932},
}};

}  // namespace

std::optional<std::string> DecodeToUtf8(std::string_view bytes, std::string_view name) {
    const auto found = std::find_if(kCodePages.begin(), kCodePages.end(),
                                    [&](const auto& entry) { return entry.first == name; });
    if (found == kCodePages.end()) return std::nullopt;
    if (bytes.empty()) return std::string();
    if (bytes.size() > INT_MAX) return std::nullopt;
    const UINT code_page = found->second;
    std::wstring wide;
    if (code_page == 1200 || code_page == 1201) {
        // MultiByteToWideChar takes neither UTF-16 code page: the units are read directly.
        wide.reserve(bytes.size() / 2);
        for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
            const auto first = static_cast<unsigned char>(bytes[at]);
            const auto second = static_cast<unsigned char>(bytes[at + 1]);
            wide +=
                static_cast<wchar_t>(code_page == 1200 ? first | second << 8 : second | first << 8);
        }
        if (bytes.size() % 2 != 0) wide += L'\xFFFD';
        return WideToUtf8(wide);
    }
    // Without MB_ERR_INVALID_CHARS each invalid byte becomes U+FFFD, as the POSIX iconv
    // conversion is asked to do.
    const int in = static_cast<int>(bytes.size());
    int size = ::MultiByteToWideChar(code_page, 0, bytes.data(), in, nullptr, 0);
    // A system without GB18030's code page (Wine has none) reads the family as GBK, its subset.
    UINT used = code_page;
    if (size <= 0 && code_page == kGb18030) {
        used = kGbk;
        size = ::MultiByteToWideChar(used, 0, bytes.data(), in, nullptr, 0);
    }
    if (size <= 0) return std::nullopt;
    wide.resize(static_cast<std::size_t>(size));
    ::MultiByteToWideChar(used, 0, bytes.data(), in, wide.data(), size);
    return WideToUtf8(wide);
}

}  // namespace kestrova
