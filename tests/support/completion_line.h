#pragma once

#include <string>

namespace kestrova::testing {

// "下载完毕,共费时N秒！" (UTF-8) with N as the job writes seconds: digits, and a full stop
// with one or two more when the hundredths are not zero.
bool IsCompletionLine(const std::string& line);

}  // namespace kestrova::testing
