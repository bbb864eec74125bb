#include <langinfo.h>
#include <locale.h>

#include <clocale>
#include <string_view>

#include "job/locale.h"

namespace kestrova {
namespace {

// The character set the numeric locale writes its texts in (which LC_CTYPE need not share).
std::string NumericCodeset() {
    const char* numeric = std::setlocale(LC_NUMERIC, nullptr);
    const locale_t locale =
        ::newlocale(LC_CTYPE_MASK, numeric != nullptr ? numeric : "C", static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0)) return {};
    std::string codeset = ::nl_langinfo_l(CODESET, locale);
    ::freelocale(locale);
    return codeset;
}

}  // namespace

// A separator of several bytes is in the locale's own character set, known to be UTF-8 only
// when the locale says so.
std::string DecimalSeparatorUtf8() {
    const lconv* locale = std::localeconv();
    const std::string_view separator =
        locale != nullptr && locale->decimal_point != nullptr ? locale->decimal_point : "";
    if (separator.size() <= 1 || NumericCodeset() == "UTF-8") return std::string(separator);
    return {};
}

}  // namespace kestrova
