#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "job/failure.h"
#include "job/file_system.h"

namespace kestrova {

// Whether a file given its final name may take the place of one already there: never for a
// form (a file the user or another job put there is kept), always for a run's report.
enum class Replace { kNever, kAlways };

// A file being written: a temporary file beside its final name, which only takes the final
// name once complete. Until then a reader of the folder never sees a half file under a name
// that later runs would skip.
//
// The temporary file is locked for as long as this object lives, so two jobs never write
// the same one; a leftover of a killed run holds no lock and is simply taken over.
// Destroying an uncommitted PartFile deletes its temporary file.
class PartFile {
  public:
    // Fails when no temporary file can be created, or another job holds it. A new file gets
    // the mode any file the user creates gets (0666 less the umask).
    static Result<PartFile> Open(const std::string& final_path);

    PartFile(PartFile&& other) noexcept;
    PartFile& operator=(PartFile&&) = delete;
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    ~PartFile();

    Status Write(std::string_view bytes);

    // Empties the file, for a transfer that starts again from its first byte.
    Status Restart();

    // Gives the complete (synced) file its final name. kNever fails with kNameTaken when
    // something holds the name now. Anything but success leaves the temporary file gone.
    enum class Committed { kCommitted, kNameTaken };
    Result<Committed> Commit(Replace replace);

    [[nodiscard]] const std::string& final_path() const { return final_path_; }
    [[nodiscard]] const std::string& temp_path() const { return temp_path_; }

  private:
    friend std::vector<Status> SyncFiles(const std::vector<PartFile*>& files);
    PartFile(NativeFile file, std::string temp_path, std::string final_path);
    void Discard() noexcept;

    NativeFile file_;
    std::uint64_t written_ = 0;     // bytes written so far
    std::uint64_t flushed_to_ = 0;  // write-back started up to here
    std::string temp_path_;
    std::string final_path_;
};

// The temporary name used for a final path: "<name>.part" beside it, or a short hashed
// name when that would exceed the length limit of the file system holding the folder.
[[nodiscard]] std::string PartPathFor(const std::string& final_path);

// Puts every file on stable storage; element i tells whether files[i] made it (a full disk
// can surface only now, after every write succeeded). On file systems whose whole-system
// sync is known to write every file, several files cost one sync: a sync per file costs the
// disk a cache flush per file. Elsewhere (FUSE, network file systems) each file gets its own.
[[nodiscard]] std::vector<Status> SyncFiles(const std::vector<PartFile*>& files);

// Writes a complete file's way to its final name: synced, named, the folder synced, so the
// name and the bytes both survive a power cut.
Result<PartFile::Committed> Publish(PartFile file, Replace replace);

}  // namespace kestrova
