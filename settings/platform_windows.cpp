#include <windows.h>
// After windows.h, which it needs.
#include <shlobj.h>

#include <string>

#include "settings/platform.h"

namespace kestrova {

std::filesystem::path ExecutableDirectory() {
    // Paths longer than MAX_PATH exist; grow the buffer until the name fits.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (size == 0) return {};
        if (size < buffer.size()) {
            buffer.resize(size);
            return std::filesystem::path(buffer).parent_path();
        }
        if (buffer.size() >= 32768) return {};
        buffer.resize(buffer.size() * 2);
    }
}

// Windows answers this only through the folder's access list; creating a file that vanishes
// on closing asks the same question of the file system itself.
bool IsWritableFolder(const std::filesystem::path& folder) {
    const std::filesystem::path probe =
        folder / (L".kestrova-writable-" + std::to_wstring(::GetCurrentProcessId()));
    const HANDLE handle =
        ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(handle);
    return true;
}

// The roaming application data folder, as the user's profile names it (%APPDATA%).
std::filesystem::path UserSettingsFolder() {
    PWSTR folder = nullptr;
    std::filesystem::path path;
    if (::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &folder) ==
        S_OK) {
        path = std::filesystem::path(folder) / L"Kestrova";
    }
    ::CoTaskMemFree(folder);
    return path;
}

}  // namespace kestrova
