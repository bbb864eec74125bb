/*
 * Matches the whole line, without its newline: 12, 12.5 and 12.05 pass, 12.345 does not.
 */
#include "tests/support/completion_line.h"

#include <regex>

namespace kestrova::testing {

bool IsCompletionLine(const std::string& line) {
    static const std::regex pattern("下载完毕,共费时[0-9]+(\\.[0-9]{1,2})?秒！");
    return std::regex_match(line, pattern);
}

}  // namespace kestrova::testing
