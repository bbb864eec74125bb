/*
 * Mounts a tmpfs, or an ext4 image kept on one, and detaches it again on destruction. A failed
 * mount is recorded in why_not_ instead of thrown; an empty why_not_ tells the destructors there
 * is something to unmount.
 */
#include "tests/support/scratch_disk.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace kestrova::testing {

TinyMount::TinyMount(std::filesystem::path where, const char* options) : where_(std::move(where)) {
    std::filesystem::create_directories(where_);
    if (::geteuid() != 0) {
        why_not_ = "mounting a file system needs root";
    } else if (::mount("tmpfs", where_.c_str(), "tmpfs", 0, options) != 0) {
        why_not_ = "this machine does not allow mounting a tmpfs";
    }
}

TinyMount::~TinyMount() {
    if (mounted()) ::umount2(where_.c_str(), MNT_DETACH);
}

bool TinyMount::MakeReadOnly() {
    return mounted() &&
           ::mount(nullptr, where_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

// store_ is declared after backing_ because it mounts there. The 64M image is sparse, so it fits
// the 6m tmpfs until enough blocks are written back.
ThinDisk::ThinDisk(const std::filesystem::path& where)
    : backing_(where / "backing"), mount_(where / "disk"), store_(backing_, "size=6m") {
    std::filesystem::create_directories(mount_);
    if (!store_.mounted()) {
        why_not_ = store_.why_not();
        return;
    }
    const std::string image = (backing_ / "image").string();
    const std::string script = "truncate -s 64M '" + image + "' && mkfs.ext4 -q '" + image +
                               "' && mount -o loop '" + image + "' '" + mount_.string() +
                               "' 2>/dev/null";
    if (std::system(script.c_str()) != 0) {
        why_not_ = "this machine does not allow loop-mounting ext4";
    }
}

// This body detaches the ext4 before store_'s destructor detaches the tmpfs holding its image.
ThinDisk::~ThinDisk() {
    if (mounted()) ::umount2(mount_.c_str(), MNT_DETACH);
}

}  // namespace kestrova::testing
