#include "job/part_file.h"

#include <cerrno>
#include <cstdio>
#include <utility>

#include "job/save_folder.h"

namespace kestrova {
namespace {

constexpr std::string_view kPartSuffix = ".part";

std::uint64_t Fnv1a(std::string_view bytes) {
    std::uint64_t hash = 1469598103934665603ull;
    for (char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

// The folder part of a path, with its separator ("" for a bare name), and the name.
std::pair<std::string, std::string> SplitFolder(const std::string& path) {
    const std::size_t slash = LastSeparator(path);
    if (slash == std::string::npos) return {"", path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

std::string FolderOf(const std::string& path) {
    std::string folder = SplitFolder(path).first;
    return folder.empty() ? "." : folder;
}

using Committed = PartFile::Committed;

Result<Committed> Moved(int error) {
    if (error == 0) return Committed::kCommitted;
    if (error == EEXIST) return Committed::kNameTaken;
    return Failure::Disk("the form could not take its final name", error);
}

constexpr std::uint64_t kWriteBackStep = 8u << 20;

// The names a form's temporary file may take, in order: "<name>.part" (or its hashed form),
// then a few short ones of its own for when that name cannot be opened (a run as another
// user or an immutable file left it, or the name is too long after all).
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
    const bool all_at_once = files.size() > 1 && files.front()->file_.is_open() &&
                             files.front()->file_.SyncWholeFileSystem();
    for (std::size_t i = 0; i < files.size(); ++i) {
        NativeFile& file = files[i]->file_;
        int error = EBADF;
        if (file.is_open()) error = all_at_once ? file.WrittenWithoutError() : file.SyncData();
        if (error != 0) synced[i] = Failure::Disk("the disk could not keep the form", error);
    }
    return synced;
}

std::string PartPathFor(const std::string& final_path) {
    const auto [folder, name] = SplitFolder(final_path);
    if (NameFits(FolderOf(final_path), name + std::string(kPartSuffix))) {
        return final_path + std::string(kPartSuffix);
    }
    char hashed[32];
    std::snprintf(hashed, sizeof hashed, ".%016llx",
                  static_cast<unsigned long long>(Fnv1a(final_path)));
    return folder + hashed + std::string(kPartSuffix);
}

Result<PartFile> PartFile::Open(const std::string& final_path) {
    // A final name the file system cannot hold must fail now, not after the download.
    if (!NameFits(FolderOf(final_path), SplitFolder(final_path).second)) {
        return Failure::Disk("the form's name is too long", ENAMETOOLONG);
    }
    int error = 0;
    for (const std::string& temp : TemporaryNames(final_path)) {
        // The name may be a leftover that a finishing job renames away between our open and
        // our hold on it; then we hold the wrong file, and the open is repeated.
        for (int attempt = 0; attempt < 8; ++attempt) {
            NativeFile file;
            error = file.OpenExclusive(temp);
            if (error == EWOULDBLOCK) {
                return Failure::Disk("another job is writing this form", EWOULDBLOCK);
            }
            if (error != 0) {
                // The next names are short: they also serve a file system that holds
                // shorter names than it says.
                if (error == ENAMETOOLONG || LeftoverInTheWay(temp, error)) break;
                return Failure::Disk("cannot create the form's file", error);
            }
            std::uint64_t size = 0;
            const NativeFile::Holding holding = file.Examine(temp, size);
            if (holding == NativeFile::Holding::kShared) RemoveName(temp);  // start afresh
            if (holding != NativeFile::Holding::kOwn) continue;
            if (size != 0) {  // a leftover of a killed run
                if (error = file.Truncate(); error != 0) {
                    return Failure::Disk("cannot empty the form's file", error);
                }
            }
            return PartFile(std::move(file), temp, final_path);
        }
    }
    return Failure::Disk("cannot create the form's file", error != 0 ? error : EAGAIN);
}

PartFile::PartFile(NativeFile file, std::string temp_path, std::string final_path)
    : file_(std::move(file)),
      temp_path_(std::move(temp_path)),
      final_path_(std::move(final_path)) {}

PartFile::PartFile(PartFile&& other) noexcept
    : file_(std::move(other.file_)),
      written_(other.written_),
      flushed_to_(other.flushed_to_),
      temp_path_(std::move(other.temp_path_)),
      final_path_(std::move(other.final_path_)) {}

PartFile::~PartFile() { Discard(); }

void PartFile::Discard() noexcept {
    if (!file_.is_open()) return;
    // Removed while still held, so nobody takes over a file about to vanish.
    RemoveName(temp_path_);
    file_.Close();
}

Status PartFile::Write(std::string_view bytes) {
    if (const int error = file_.Write(bytes); error != 0) {
        return Failure::Disk("cannot write the form", error);
    }
    written_ += bytes.size();
    // A large form starts its way to the disk while it still arrives, so that the sync
    // before its final name has little left to wait for.
    if (written_ - flushed_to_ >= kWriteBackStep) {
        file_.StartWriteBack(flushed_to_, written_ - flushed_to_);
        flushed_to_ = written_;
    }
    return {};
}

Status PartFile::Restart() {
    if (const int error = file_.Truncate(); error != 0) {
        return Failure::Disk("cannot empty the form's file", error);
    }
    written_ = 0;
    flushed_to_ = 0;
    return {};
}

Result<PartFile::Committed> PartFile::Commit(Replace replace) {
    if (!file_.is_open()) return Failure::Disk("the form's file is closed", EBADF);
    Result<Committed> result = Committed::kCommitted;
    if (replace == Replace::kNever) {
        result = Moved(MoveWithoutReplacing(temp_path_, final_path_));
    } else if (const int error = MoveReplacing(temp_path_, final_path_); error != 0) {
        result = Failure::Disk("the file could not take its final name", error);
    }
    if (!result || *result != Committed::kCommitted) {
        Discard();
        return result;
    }
    file_.Close();
    return result;
}

Result<PartFile::Committed> Publish(PartFile file, Replace replace) {
    std::vector<PartFile*> one{&file};
    if (Status synced = SyncFiles(one).front(); !synced) return synced.failure();
    Result<PartFile::Committed> committed = file.Commit(replace);
    if (committed && *committed == PartFile::Committed::kCommitted) {
        if (const int error = SyncFolder(FolderOf(file.final_path())); error != 0) {
            return Failure::Disk("the folder could not keep the new name", error);
        }
    }
    return committed;
}

}  // namespace kestrova
