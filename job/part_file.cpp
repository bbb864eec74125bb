#include "job/part_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "job/save_folder.h"

namespace kestrova {
namespace {

constexpr std::size_t kMaxNameBytes = 255;
constexpr std::string_view kPartSuffix = ".part";

std::uint64_t Fnv1a(std::string_view bytes) {
    std::uint64_t hash = 1469598103934665603ull;
    for (char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

// Whether `fd` is still the regular file named `path`, with no other name: a leftover
// temporary name that shares its bytes with another file (a crash between link and unlink
// leaves one) must never be written through. `size` gets its length.
enum class Holding { kOwn, kRenamed, kShared };
Holding Examine(int fd, const std::string& path, off_t& size) {
    struct stat by_fd {};
    struct stat by_path {};
    if (fstat(fd, &by_fd) != 0 || stat(path.c_str(), &by_path) != 0) return Holding::kRenamed;
    if (!S_ISREG(by_fd.st_mode) || by_fd.st_dev != by_path.st_dev ||
        by_fd.st_ino != by_path.st_ino) {
        return Holding::kRenamed;
    }
    size = by_fd.st_size;
    return by_fd.st_nlink > 1 ? Holding::kShared : Holding::kOwn;
}

std::pair<std::string, std::string> SplitFolder(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// Every file system a Linux desktop writes to holds names of up to 255 bytes; asking each
// folder with pathconf would cost a system call per form for the same answer.
bool NameFits(const std::string& path) { return SplitFolder(path).second.size() <= kMaxNameBytes; }

// Errors that say the file system cannot link or rename without replacing, as opposed to
// saying something about these two names.
bool Unsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EPERM;
}

bool NameExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

using Committed = PartFile::Committed;

// Renames `from` to `to` unless something holds `to` (a file that a user or another program
// put there while the form was arriving must not be replaced). File systems without
// RENAME_NOREPLACE get link + unlink, which fails the same way on a taken name. Where links
// are refused too (FAT-like and some FUSE file systems), the name is checked and then
// renamed: a file created in the moment between the two would be replaced, the one window
// left, and only on such file systems.
Result<Committed> MoveWithoutReplacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return Committed::kCommitted;
    }
    if (errno == EEXIST) return Committed::kNameTaken;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return Failure::Disk("the form could not take its final name");
    }
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return Committed::kCommitted;
    }
    if (errno == EEXIST) return Committed::kNameTaken;
    if (!Unsupported(errno)) return Failure::Disk("the form could not take its final name");
    if (NameExists(to)) return Committed::kNameTaken;
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return Failure::Disk("the form could not take its final name");
    }
    return Committed::kCommitted;
}

constexpr std::uint64_t kWriteBackStep = 8u << 20;

// Asks the kernel to start writing a range of `fd` to the disk, without waiting for it.
void StartWriteBack(int fd, std::uint64_t offset, std::uint64_t length) noexcept {
    ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                      SYNC_FILE_RANGE_WRITE);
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

// Syncs the whole file system that holds `fd`; true when it reports no write error.
bool SyncFileSystemOf(int fd) noexcept { return ::syncfs(fd) == 0; }

// Waits for any write-back of `fd` still under way and reports a write error the file met
// since it was opened. After a file-system sync this costs no disk work.
bool WrittenWithoutError(int fd) noexcept {
    return ::sync_file_range(fd, 0, 0,
                             SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                 SYNC_FILE_RANGE_WAIT_AFTER) == 0;
}

bool SyncData(int fd) noexcept {
    int result = 0;
    do {
        result = ::fdatasync(fd);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

// The names a form's temporary file may take, in order: "<name>.part" (or its hashed form),
// then a few of its own for when a leftover under that name cannot be opened (a run as
// another user or an immutable file left it).
std::vector<std::string> TemporaryNames(const std::string& final_path) {
    std::vector<std::string> names{PartPathFor(final_path)};
    const std::string folder = SplitFolder(final_path).first;
    for (int i = 1; i <= 3; ++i) {
        char name[48];
        std::snprintf(name, sizeof name, ".%016llx-%d.part",
                      static_cast<unsigned long long>(Fnv1a(final_path)), i);
        names.push_back(folder + name);
    }
    return names;
}

// Whether a temporary name that cannot be opened is a leftover to go round (rather than a
// folder that refuses every new file).
bool LeftoverInTheWay(const std::string& path, int error) {
    return (error == EACCES || error == EPERM || error == ELOOP || error == EISDIR ||
            error == ETXTBSY) &&
           NameExists(path);
}

}  // namespace

std::vector<Status> SyncFiles(const std::vector<PartFile*>& files) {
    std::vector<Status> synced(files.size());
    // The whole-system sync flushes the disk's cache once for all of them; should it report
    // an error, which may lie in anybody's file, each file is synced on its own instead.
    const bool all_at_once = files.size() > 1 && files.front()->fd_ >= 0 &&
                             SyncfsWritesFiles(files.front()->fd_) &&
                             SyncFileSystemOf(files.front()->fd_);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const int fd = files[i]->fd_;
        if (fd < 0 || !(all_at_once ? WrittenWithoutError(fd) : SyncData(fd))) {
            synced[i] = Failure::Disk("the disk could not keep the form", fd < 0 ? EBADF : errno);
        }
    }
    return synced;
}

std::string PartPathFor(const std::string& final_path) {
    const auto slash = final_path.rfind('/');
    const std::size_t name_size =
        slash == std::string::npos ? final_path.size() : final_path.size() - slash - 1;
    if (name_size + kPartSuffix.size() <= kMaxNameBytes) {
        return final_path + std::string(kPartSuffix);
    }
    char hashed[32];
    std::snprintf(hashed, sizeof hashed, ".%016llx",
                  static_cast<unsigned long long>(Fnv1a(final_path)));
    const std::string folder = slash == std::string::npos ? "" : final_path.substr(0, slash + 1);
    return folder + hashed + std::string(kPartSuffix);
}

Result<PartFile> PartFile::Open(const std::string& final_path) {
    // A final name the file system cannot hold must fail now, not after the download.
    if (!NameFits(final_path)) return Failure::Disk("the form's name is too long", ENAMETOOLONG);
    int error = 0;
    for (const std::string& temp : TemporaryNames(final_path)) {
        // The name may be a leftover that a finishing job renames away between our open and
        // our lock; then the lock is on the wrong file, and the open is repeated.
        for (int attempt = 0; attempt < 8; ++attempt) {
            const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
            if (fd < 0) {
                error = errno;
                if (LeftoverInTheWay(temp, error)) break;  // try the next name
                return Failure::Disk("cannot create the form's file", error);
            }
            if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
                ::close(fd);
                return Failure::Disk("another job is writing this form", EWOULDBLOCK);
            }
            off_t size = 0;
            const Holding holding = Examine(fd, temp, size);
            if (holding == Holding::kShared) ::unlink(temp.c_str());  // start afresh
            if (holding != Holding::kOwn) {
                ::close(fd);
                continue;
            }
            if (size != 0 && ftruncate(fd, 0) != 0) {  // a leftover of a killed run
                error = errno;
                ::close(fd);
                return Failure::Disk("cannot empty the form's file", error);
            }
            return PartFile(fd, temp, final_path);
        }
    }
    return Failure::Disk("cannot create the form's file", error != 0 ? error : EAGAIN);
}

PartFile::PartFile(int fd, std::string temp_path, std::string final_path)
    : fd_(fd), temp_path_(std::move(temp_path)), final_path_(std::move(final_path)) {}

PartFile::PartFile(PartFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      written_(other.written_),
      flushed_to_(other.flushed_to_),
      temp_path_(std::move(other.temp_path_)),
      final_path_(std::move(other.final_path_)) {}

PartFile::~PartFile() { Discard(); }

void PartFile::Discard() noexcept {
    if (fd_ < 0) return;
    // Unlink while still holding the lock, so nobody takes over a file about to vanish.
    ::unlink(temp_path_.c_str());
    ::close(fd_);
    fd_ = -1;
}

Status PartFile::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Failure::Disk("cannot write the form");
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        written_ += static_cast<std::uint64_t>(n);
    }
    // A large form starts its way to the disk while it still arrives, so that the sync
    // before its final name has little left to wait for.
    if (written_ - flushed_to_ >= kWriteBackStep) {
        StartWriteBack(fd_, flushed_to_, written_ - flushed_to_);
        flushed_to_ = written_;
    }
    return {};
}

Status PartFile::Restart() {
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
        return Failure::Disk("cannot empty the form's file");
    }
    written_ = 0;
    flushed_to_ = 0;
    return {};
}

Result<PartFile::Committed> PartFile::Commit(Replace replace) {
    if (fd_ < 0) return Failure::Disk("the form's file is closed", EBADF);
    Result<Committed> result = Committed::kCommitted;
    if (replace == Replace::kNever) {
        result = MoveWithoutReplacing(temp_path_, final_path_);
    } else if (::rename(temp_path_.c_str(), final_path_.c_str()) != 0) {
        result = Failure::Disk("the file could not take its final name");
    }
    if (!result || *result != Committed::kCommitted) {
        Discard();
        return result;
    }
    ::close(fd_);
    fd_ = -1;
    return result;
}

Result<PartFile::Committed> Publish(PartFile file, Replace replace) {
    std::vector<PartFile*> one{&file};
    if (Status synced = SyncFiles(one).front(); !synced) return synced.failure();
    Result<PartFile::Committed> committed = file.Commit(replace);
    if (committed && *committed == PartFile::Committed::kCommitted &&
        !SyncFolder(SplitFolder(file.final_path()).first)) {
        return Failure::Disk("the folder could not keep the new name");
    }
    return committed;
}

}  // namespace kestrova
