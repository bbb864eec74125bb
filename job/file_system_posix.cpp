#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

#include "job/file_system.h"

namespace kestrova {
namespace {

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

// Errors that say the file system cannot link or rename without replacing, as opposed to
// saying something about these two names.
bool Unsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EPERM;
}

// Whether a whole-file-system sync of the one holding `fd` is known to write every file's
// data: true for local file systems whose syncfs walks their own dirty pages. FUSE, network
// and unknown file systems may ignore it, so their files are synced one by one.
bool SyncfsWritesFiles(int fd) noexcept {
    constexpr long kExt4 = 0xEF53;  // ext2, ext3 and ext4 share it
    constexpr long kXfs = 0x58465342;
    constexpr long kBtrfs = 0x9123683E;
    constexpr long kTmpfs = 0x01021994;
    struct statfs info {};
    if (::fstatfs(fd, &info) != 0) return false;
    const long type = static_cast<long>(info.f_type);
    return type == kExt4 || type == kXfs || type == kBtrfs || type == kTmpfs;
}

// The longest name the file system holding `folder` takes, in bytes: most hold 255, an
// eCryptfs home folder 143 (its encrypted names must fit the 255 of the disk below). One
// statfs per form, against the fsync each form costs anyway.
std::size_t MaxNameBytes(const std::string& folder) {
    constexpr long kUsual = 255;
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return static_cast<std::size_t>(limit > 0 ? limit : kUsual);
}

}  // namespace

void NativeFile::Close() noexcept {
    if (handle_ >= 0) ::close(Fd(handle_));
    handle_ = -1;
}

int NativeFile::OpenExclusive(const std::string& path) {
    Close();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return errno;
    // A leftover of a killed run holds no lock and is simply taken over.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return EWOULDBLOCK;
    }
    handle_ = fd;
    return 0;
}

NativeFile::Holding NativeFile::Examine(const std::string& path, std::uint64_t& size) const {
    struct stat by_fd {};
    struct stat by_path {};
    if (::fstat(Fd(handle_), &by_fd) != 0 || ::stat(path.c_str(), &by_path) != 0) {
        return Holding::kRenamed;
    }
    if (!S_ISREG(by_fd.st_mode) || by_fd.st_dev != by_path.st_dev ||
        by_fd.st_ino != by_path.st_ino) {
        return Holding::kRenamed;
    }
    size = static_cast<std::uint64_t>(by_fd.st_size);
    return by_fd.st_nlink > 1 ? Holding::kShared : Holding::kOwn;
}

int NativeFile::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(Fd(handle_), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

int NativeFile::Truncate() {
    if (::ftruncate(Fd(handle_), 0) != 0 || ::lseek(Fd(handle_), 0, SEEK_SET) != 0) return errno;
    return 0;
}

void NativeFile::StartWriteBack(std::uint64_t offset, std::uint64_t length) noexcept {
    ::sync_file_range(Fd(handle_), static_cast<off_t>(offset), static_cast<off_t>(length),
                      SYNC_FILE_RANGE_WRITE);
}

int NativeFile::SyncData() noexcept {
    int result = 0;
    do {
        result = ::fdatasync(Fd(handle_));
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

bool NativeFile::SyncWholeFileSystem() noexcept {
    return SyncfsWritesFiles(Fd(handle_)) && ::syncfs(Fd(handle_)) == 0;
}

// After a file-system sync this costs no disk work.
int NativeFile::WrittenWithoutError() noexcept {
    return ::sync_file_range(Fd(handle_), 0, 0,
                             SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                 SYNC_FILE_RANGE_WAIT_AFTER) == 0
               ? 0
               : errno;
}

std::filesystem::path NativePath(const std::string& path) { return path; }

std::vector<std::string> FileNamesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (!it->is_directory(ec)) names.push_back(it->path().filename());
    }
    return names;
}

PathKind Classify(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        return S_ISDIR(info.st_mode) ? PathKind::kDirectory : PathKind::kOther;
    }
    // A dangling link still occupies the name.
    if (::lstat(path.c_str(), &info) == 0) return PathKind::kOther;
    return PathKind::kMissing;
}

bool NameExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

// File systems without RENAME_NOREPLACE get link + unlink, which fails the same way on a
// taken name. Where links are refused too (FAT-like and some FUSE file systems), the name is
// checked and then renamed: a file created in the moment between the two would be replaced,
// the one window left, and only on such file systems.
int MoveWithoutReplacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (!Unsupported(errno)) return errno;
    if (NameExists(to)) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int MoveReplacing(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void RemoveName(const std::string& path) noexcept { ::unlink(path.c_str()); }

int SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    // Taken before close, which may change errno.
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

std::size_t LastSeparator(std::string_view path) { return path.rfind('/'); }

bool NameFits(const std::string& folder, std::string_view name) {
    return name.size() <= MaxNameBytes(folder);
}

// Linux takes any name without a slash or a NUL, and the callers have left both out.
bool ReservedName(std::string_view /*name*/) { return false; }

}  // namespace kestrova
