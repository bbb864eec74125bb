/*
 * Keeps a test's scratch folder from construction to destruction. The platform's MakeFresh
 * supplies the path, tests fill and list the folder through it, and the destructor clears it away.
 * Names cross this interface as UTF-8 and are converted at the edges.
 */
#include "tests/support/temp_folder.h"

#include <algorithm>
#include <fstream>

#include "text/utf8_path.h"

namespace kestrova::testing {

TempFolder::TempFolder() : path_(MakeFresh()) {}

TempFolder::~TempFolder() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them removable first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // The iterator yields a folder before opening it, so the rights added here let the next
        // increment descend into it.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
}

std::string TempFolder::str() const { return PathUtf8(path_); }

std::vector<std::string> TempFolder::Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
        names.push_back(PathUtf8(entry.path().filename()));
    }
    // Directory order is unspecified; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

std::filesystem::path TempFolder::Write(std::string_view relative, std::string_view bytes) const {
    std::filesystem::path file = path_ / Utf8Path(relative);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The stream is closed on return, before the caller can use the file.
    return file;
}

}  // namespace kestrova::testing
