#pragma once

#include <string_view>

namespace kestrova {

// A settings value as a number: a leading "0x"/"0X" (with digits after it) means hexadecimal;
// otherwise optional leading spaces, an optional sign, then decimal digits or hexadecimal ones
// after "$", "x" or "X". The value must fit in 32 bits (hexadecimal with the top bit set is
// negative) and convert entirely, else 0, so that a mistyped port reads as no port at all.
[[nodiscard]] int ProfileInt(std::string_view value);

}  // namespace kestrova
