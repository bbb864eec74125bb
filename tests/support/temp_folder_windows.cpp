#include "tests/support/temp_folder.h"

#include <cstdio>
#include <random>
#include <stdexcept>
#include <system_error>

#include "text/utf8_path.h"

namespace kestrova::testing {

std::filesystem::path TempFolder::MakeFresh() {
    // Creating a folder fails when the name is taken, so a random name is tried until one
    // is new: two test processes never share a folder.
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "kestrova-test-%08x", entropy());
        std::filesystem::path candidate = base / name;
        std::error_code ec;
        if (std::filesystem::create_directory(candidate, ec)) return candidate;
        if (ec) break;
    }
    throw std::runtime_error("no fresh folder can be made under " + PathUtf8(base));
}

}  // namespace kestrova::testing
