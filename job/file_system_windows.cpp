#include <windows.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cwctype>

#include "job/file_system.h"
#include "text/wide.h"

namespace kestrova {
namespace {

HANDLE Native(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// The errno value closest to a Windows error, so that failures read the same on every system.
int ErrnoFrom(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
        case ERROR_NETWORK_ACCESS_DENIED:
        case ERROR_CANNOT_MAKE:
            return EACCES;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EBUSY;
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_DIRECTORY:
            return EINVAL;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_FUNCTION:
            return EOPNOTSUPP;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_CANT_RESOLVE_FILENAME:
            return ELOOP;
        case ERROR_INVALID_HANDLE:
            return EBADF;
        default:
            return EIO;
    }
}

int LastErrno() { return ErrnoFrom(::GetLastError()); }

// A UTF-8 path for the wide-character calls: made absolute and given the "\\?\" prefix, so
// that a deep save folder is not cut off at MAX_PATH (260) characters.
std::wstring WidePath(const std::string& path) {
    const std::wstring wide = Utf8ToWide(path);
    if (wide.empty()) return wide;
    const DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0) return wide;
    std::wstring full(size, L'\0');
    const DWORD written = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    if (written == 0 || written >= size) return wide;
    full.resize(written);
    if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return full;
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

struct Identity {
    DWORD volume = 0;
    DWORD index_high = 0;
    DWORD index_low = 0;
    bool operator==(const Identity&) const = default;
};

Identity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// The file at `path` itself (a link is not followed), without keeping anybody from it.
bool InfoByPath(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    const HANDLE handle = ::CreateFileW(
        WidePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool got = ::GetFileInformationByHandle(handle, &info) != 0;
    ::CloseHandle(handle);
    return got;
}

// The longest name, in UTF-16 code units, that the volume holding `folder` takes: 255 on
// NTFS, FAT and exFAT, less on some network shares. 255 when the volume cannot be asked.
std::size_t MaxNameUnits(const std::string& folder) {
    constexpr std::size_t kUsual = 255;
    // Asked through a handle of the folder itself, and for the name length alone: asking by
    // the volume's root reads its label too, which Wine reports on stderr where it cannot.
    const HANDLE handle =
        ::CreateFileW(WidePath(folder).c_str(), FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return kUsual;
    DWORD longest = 0;
    const BOOL asked =
        ::GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, &longest, nullptr, nullptr, 0);
    ::CloseHandle(handle);
    return asked != 0 && longest != 0 ? longest : kUsual;
}

bool IsDeviceName(std::wstring_view base) {
    static constexpr std::array<std::wstring_view, 6> kPlain{L"CON", L"PRN",    L"AUX",
                                                             L"NUL", L"CONIN$", L"CONOUT$"};
    std::wstring upper(base);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towupper(c)); });
    if (std::find(kPlain.begin(), kPlain.end(), upper) != kPlain.end()) return true;
    // COM1 to COM9 and LPT1 to LPT9, also with the superscript digits ¹ ² ³.
    if (upper.size() != 4 || !(upper.starts_with(L"COM") || upper.starts_with(L"LPT"))) {
        return false;
    }
    const wchar_t digit = upper[3];
    return (digit >= L'1' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' ||
           digit == L'\u00B3';
}

}  // namespace

void NativeFile::Close() noexcept {
    if (handle_ != -1) ::CloseHandle(Native(handle_));
    handle_ = -1;
}

int NativeFile::OpenExclusive(const std::string& path) {
    Close();
    // Sharing neither writing nor the lock's role: while this handle is open, no other job
    // can open the file to write it. Deleting and renaming stay allowed, for the commit.
    const HANDLE handle = ::CreateFileW(
        WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return error == ERROR_SHARING_VIOLATION ? EWOULDBLOCK : ErrnoFrom(error);
    }
    handle_ = reinterpret_cast<std::intptr_t>(handle);
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(handle, &info) == 0) {
        const int error = LastErrno();
        Close();
        return error;
    }
    // A symbolic link or junction opened as itself: never written through.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        Close();
        return ELOOP;
    }
    return 0;
}

NativeFile::Holding NativeFile::Examine(const std::string& path, std::uint64_t& size) const {
    BY_HANDLE_FILE_INFORMATION by_handle{};
    BY_HANDLE_FILE_INFORMATION by_path{};
    if (::GetFileInformationByHandle(Native(handle_), &by_handle) == 0 ||
        !InfoByPath(path, by_path) || IdentityOf(by_handle) != IdentityOf(by_path) ||
        (by_handle.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return Holding::kRenamed;
    }
    size = (static_cast<std::uint64_t>(by_handle.nFileSizeHigh) << 32) | by_handle.nFileSizeLow;
    return by_handle.nNumberOfLinks > 1 ? Holding::kShared : Holding::kOwn;
}

int NativeFile::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (::WriteFile(Native(handle_), bytes.data(), chunk, &written, nullptr) == 0) {
            return LastErrno();
        }
        bytes.remove_prefix(written);
    }
    return 0;
}

int NativeFile::Truncate() {
    const LARGE_INTEGER start{};
    if (::SetFilePointerEx(Native(handle_), start, nullptr, FILE_BEGIN) == 0 ||
        ::SetEndOfFile(Native(handle_)) == 0) {
        return LastErrno();
    }
    return 0;
}

// Windows starts writing dirty pages of its own accord; it has no call to hurry a range.
void NativeFile::StartWriteBack(std::uint64_t /*offset*/, std::uint64_t /*length*/) noexcept {}

int NativeFile::SyncData() noexcept {
    return ::FlushFileBuffers(Native(handle_)) != 0 ? 0 : LastErrno();
}

// Flushing a whole volume takes administrator rights on Windows: each file is flushed alone.
bool NativeFile::SyncWholeFileSystem() noexcept { return false; }

int NativeFile::WrittenWithoutError() noexcept { return SyncData(); }

std::filesystem::path NativePath(const std::string& path) { return WidePath(path); }

std::vector<std::string> FileNamesIn(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry{};
    const HANDLE search =
        ::FindFirstFileExW((WidePath(folder) + L"\\*").c_str(), FindExInfoBasic, &entry,
                           FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            names.push_back(WideToUtf8(entry.cFileName));
        }
    } while (::FindNextFileW(search, &entry) != 0);
    ::FindClose(search);
    return names;
}

PathKind Classify(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(WidePath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::kMissing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::kDirectory : PathKind::kOther;
}

bool NameExists(const std::string& path) {
    if (::GetFileAttributesW(WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    const DWORD error = ::GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

// Without MOVEFILE_REPLACE_EXISTING, Windows refuses a name that is taken, in one step.
int MoveWithoutReplacing(const std::string& from, const std::string& to) {
    if (::MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), 0) != 0) return 0;
    return LastErrno();
}

int MoveReplacing(const std::string& from, const std::string& to) {
    if (::MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), MOVEFILE_REPLACE_EXISTING) !=
        0) {
        return 0;
    }
    return LastErrno();
}

// The file stays open here; Windows removes the name once the last handle closes.
void RemoveName(const std::string& path) noexcept { ::DeleteFileW(WidePath(path).c_str()); }

// NTFS journals its names: a rename that returned survives a power cut once the journal is
// written, and one that did not leaves the temporary file, never a half file under the name.
// There is no folder to sync.
int SyncFolder(const std::string& /*folder*/) { return 0; }

std::size_t LastSeparator(std::string_view path) { return path.find_last_of("/\\"); }

bool NameFits(const std::string& folder, std::string_view name) {
    return Utf8ToWide(name).size() <= MaxNameUnits(folder);
}

// Characters Windows refuses in names (a ':' would even name a stream of another file), and
// the device names, which Windows takes for the device whatever follows their first dot.
bool ReservedName(std::string_view name) {
    if (name.find_first_of("<>:\"|?*") != std::string_view::npos) return true;
    const std::wstring wide = Utf8ToWide(name);
    std::wstring_view base(wide);
    base = base.substr(0, base.find(L'.'));
    while (!base.empty() && base.back() == L' ') base.remove_suffix(1);
    return IsDeviceName(base);
}

}  // namespace kestrova
