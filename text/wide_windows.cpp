/*
 * Each conversion calls the system twice on the same input, first to measure the result, then to
 * fill a string of that size.
 */
#include <windows.h>

#include <climits>

#include "text/wide.h"

namespace kestrova {

std::wstring Utf8ToWide(std::string_view utf8) {
    // The API takes an int length and rejects zero.
    if (utf8.empty() || utf8.size() > INT_MAX) return {};
    const int in = static_cast<int>(utf8.size());
    // Flags of 0 let invalid bytes through as U+FFFD; an explicit length means no terminator is
    // counted.
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, wide.data(), size);
    return wide;
}

std::string WideToUtf8(std::wstring_view wide) {
    if (wide.empty() || wide.size() > INT_MAX) return {};
    const int in = static_cast<int>(wide.size());
    // CP_UTF8 requires both last arguments null. One unit can need three bytes, as U+20AC does.
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), in, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), in, utf8.data(), size, nullptr, nullptr);
    return utf8;
}

}  // namespace kestrova
