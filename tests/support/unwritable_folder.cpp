/*
 * Restricts a folder for a test, then checks by experiment that the restriction holds.
 */
#include "tests/support/unwritable_folder.h"

#include <system_error>
#include <utility>

namespace kestrova::testing {

namespace {

bool RefusesNewEntries(const std::filesystem::path& folder) {
    const std::filesystem::path probe = folder / "probe";
    std::error_code ec;
    // A failure for whatever reason counts as a refusal; a probe that succeeds is removed, leaving
    // the folder empty.
    if (!std::filesystem::create_directory(probe, ec)) return true;
    std::filesystem::remove(probe, ec);
    return false;
}

}  // namespace

UnwritableFolder::UnwritableFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    why_not_ = Restrict();
    // An earlier reason is kept and skips the probe.
    if (why_not_.empty() && !RefusesNewEntries(folder_)) {
        why_not_ = "this system lets the folder take new entries all the same";
    }
}

UnwritableFolder::~UnwritableFolder() { Release(); }

}  // namespace kestrova::testing
