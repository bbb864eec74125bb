#include "job/part_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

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

// Whether `fd` is still the regular file named `path`; `size` gets its length.
bool StillNamed(int fd, const std::string& path, off_t& size) {
    struct stat by_fd {};
    struct stat by_path {};
    if (fstat(fd, &by_fd) != 0 || stat(path.c_str(), &by_path) != 0) return false;
    size = by_fd.st_size;
    return S_ISREG(by_fd.st_mode) && by_fd.st_dev == by_path.st_dev &&
           by_fd.st_ino == by_path.st_ino;
}

std::pair<std::string, std::string> SplitFolder(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// Every file system a Linux desktop writes to holds names of up to 255 bytes; asking each
// folder with pathconf would cost a system call per form for the same answer.
bool NameFits(const std::string& path) { return SplitFolder(path).second.size() <= kMaxNameBytes; }

using CommitResult = PartFile::CommitResult;

CommitResult FromErrno() {
    return errno == EEXIST ? CommitResult::kNameTaken : CommitResult::kFailed;
}

// Renames `from` to `to` unless something holds `to` (a file that a user or another program
// put there while the form was arriving must not be replaced). File systems without
// RENAME_NOREPLACE get link + unlink, which fails the same way on a taken name.
CommitResult MoveWithoutReplacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return CommitResult::kCommitted;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return FromErrno();
    if (::link(from.c_str(), to.c_str()) != 0) return FromErrno();
    ::unlink(from.c_str());
    return CommitResult::kCommitted;
}

constexpr std::uint64_t kWriteBackStep = 8u << 20;

// Asks the kernel to start writing a range of `fd` to the disk, without waiting for it.
void StartWriteBack(int fd, std::uint64_t offset, std::uint64_t length) noexcept {
    ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                      SYNC_FILE_RANGE_WRITE);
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

}  // namespace

std::vector<bool> SyncFiles(const std::vector<PartFile*>& files) {
    std::vector<bool> synced(files.size(), false);
    // The whole-system sync flushes the disk's cache once for all of them; should it report
    // an error, which may lie in anybody's file, each file is synced on its own instead.
    const bool all_at_once =
        files.size() > 1 && files.front()->fd_ >= 0 && SyncFileSystemOf(files.front()->fd_);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const int fd = files[i]->fd_;
        synced[i] = fd >= 0 && (all_at_once ? WrittenWithoutError(fd) : SyncData(fd));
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

std::optional<PartFile> PartFile::Open(const std::string& final_path) {
    // A final name the file system cannot hold must fail now, not after the download.
    if (!NameFits(final_path)) return std::nullopt;
    const std::string temp = PartPathFor(final_path);
    // The name may be a leftover that a finishing job renames away between our open and our
    // lock; then the lock is on the wrong file, and the open is repeated.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) return std::nullopt;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return std::nullopt;  // another job is writing this form right now
        }
        off_t size = 0;
        if (!StillNamed(fd, temp, size)) {
            ::close(fd);
            continue;
        }
        if (size != 0 && ftruncate(fd, 0) != 0) {  // a leftover of a killed run
            ::close(fd);
            return std::nullopt;
        }
        return PartFile(fd, temp, final_path);
    }
    return std::nullopt;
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

PartFile::CommitResult PartFile::Commit() {
    if (fd_ < 0) return CommitResult::kFailed;
    const CommitResult result = MoveWithoutReplacing(temp_path_, final_path_);
    if (result != CommitResult::kCommitted) {
        Discard();
        return result;
    }
    ::close(fd_);
    fd_ = -1;
    return result;
}

}  // namespace kestrova
