#include "tests/support/unwritable_folder.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

namespace kestrova::testing {

namespace {

// Gives the folder this access list of its own, followed by what it inherits.
bool SetOwnAccessList(const std::filesystem::path& folder, PACL list) {
    std::wstring name = folder.wstring();
    return ::SetNamedSecurityInfoW(
               name.data(), SE_FILE_OBJECT,
               DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
               list, nullptr) == ERROR_SUCCESS;
}

}  // namespace

std::string UnwritableFolder::Restrict() {
    // Everyone (WD) is denied adding a file (0x2) and adding a folder (0x4).
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(D;;0x6;;;WD)", SDDL_REVISION_1,
                                                                &descriptor, nullptr)) {
        return "the access rule cannot be written";
    }
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL list = nullptr;
    const bool set = ::GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted) &&
                     SetOwnAccessList(folder_, list);
    ::LocalFree(descriptor);
    if (!set) return "the folder does not take an access rule";
    restricted_ = true;
    return {};
}

void UnwritableFolder::Release() noexcept {
    if (!restricted_) return;
    // An empty list of its own: the folder has only what it inherits again.
    ACL empty{};
    if (::InitializeAcl(&empty, sizeof empty, ACL_REVISION)) SetOwnAccessList(folder_, &empty);
}

}  // namespace kestrova::testing
