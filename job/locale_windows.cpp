#include <windows.h>

#include <clocale>
#include <cstring>

#include "job/locale.h"
#include "text/wide.h"

namespace kestrova {

// setlocale(LC_NUMERIC, "") means the user's choice in the Control Panel; Windows gives it
// in UTF-16, free of any code page question.
std::string DecimalSeparatorUtf8() {
    const char* numeric = std::setlocale(LC_NUMERIC, nullptr);
    if (numeric == nullptr || std::strcmp(numeric, "C") == 0) return ".";
    wchar_t separator[8] = {};
    const int size = ::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, separator, 8);
    if (size <= 1) return {};
    return WideToUtf8(std::wstring_view(separator, static_cast<std::size_t>(size - 1)));
}

}  // namespace kestrova
