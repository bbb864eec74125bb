#pragma once

#include <string>

namespace kestrova {

// The decimal separator of the program's numeric locale (as setlocale(LC_NUMERIC) chose it),
// in UTF-8; "." for the C locale, empty when it cannot be told.
[[nodiscard]] std::string DecimalSeparatorUtf8();

}  // namespace kestrova
