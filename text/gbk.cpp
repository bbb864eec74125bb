#include "text/gbk.h"

namespace kestrova {

// The conversions themselves are the system's: gbk_posix.cpp (iconv), gbk_windows.cpp (code
// page 936).

ByteText AddressToGbk(std::string_view typed) { return Utf8ToGbk(typed).value_or(ByteText(typed)); }

}  // namespace kestrova
