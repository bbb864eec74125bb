/*
 * Makes the fresh folder with mkdtemp, which fills in the X's inside `pattern`, so that same
 * string becomes the path.
 */
#include "tests/support/temp_folder.h"

#include <unistd.h>

#include <stdexcept>

namespace kestrova::testing {

std::filesystem::path TempFolder::MakeFresh() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kestrova-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

}  // namespace kestrova::testing
