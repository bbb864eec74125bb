#include "tests/support/locale.h"

namespace kestrova::testing {

bool BuildNumericLocale(const std::filesystem::path& /*folder*/, const std::string& /*separator*/) {
    return false;  // localedef and its locale sources are Linux's
}

bool BuildLocale(const std::filesystem::path& /*folder*/, const std::string& /*language*/) {
    return false;
}

}  // namespace kestrova::testing
