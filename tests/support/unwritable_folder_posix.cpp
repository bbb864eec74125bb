/*
 * Restricts the folder by permissions for ordinary users and by a read-only tmpfs for root; an
 * empty string means success.
 */
#include "tests/support/unwritable_folder.h"

#include <unistd.h>

namespace kestrova::testing {

std::string UnwritableFolder::Restrict() {
    if (::geteuid() != 0) {
        std::filesystem::permissions(
            folder_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        // Set only on this path, so Release gives back permissions only where they were taken
        // away.
        restricted_ = true;
        return {};
    }
    // Root writes whatever the permissions say; only a read-only file system stops it.
    mount_ = std::make_unique<TinyMount>(folder_, "size=1m,mode=0755");
    if (!mount_->mounted()) return mount_->why_not();
    if (!mount_->MakeReadOnly()) return "the tmpfs cannot be made read-only";
    return {};
}

void UnwritableFolder::Release() noexcept {
    mount_.reset();
    if (!restricted_) return;
    // Release is noexcept: a throwing permissions call would end the process.
    std::error_code ec;
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, ec);
}

}  // namespace kestrova::testing
