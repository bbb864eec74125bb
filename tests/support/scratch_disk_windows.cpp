/*
 * Mounts nothing: both constructors fill why_not_ from the start, so mounted() is false and a test
 * can skip with that reason. No folder is created either, and mount options are ignored.
 */
#include "tests/support/scratch_disk.h"

#include <utility>

namespace kestrova::testing {

namespace {

constexpr const char* kNoMounts = "Windows has no file systems a test can mount in a folder";

}  // namespace

TinyMount::TinyMount(std::filesystem::path where, const char* /*options*/)
    : where_(std::move(where)), why_not_(kNoMounts) {}

TinyMount::~TinyMount() = default;

bool TinyMount::MakeReadOnly() { return false; }

ThinDisk::ThinDisk(const std::filesystem::path& where)
    : backing_(where / "backing"),
      mount_(where / "disk"),
      store_(backing_, ""),
      why_not_(kNoMounts) {}

ThinDisk::~ThinDisk() = default;

}  // namespace kestrova::testing
