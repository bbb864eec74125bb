#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "job/failure.h"

namespace kestrova {

// A form being downloaded: a temporary file beside its final name, which only takes the
// final name once complete. Until then a reader of the folder never sees a half form under
// a name that later runs would skip.
//
// The temporary file is locked for as long as this object lives, so two jobs never write
// the same one; a leftover of a killed run holds no lock and is simply taken over.
// Destroying an uncommitted PartFile deletes its temporary file.
class PartFile {
  public:
    // nullopt when the temporary file cannot be created, or another job holds it.
    static std::optional<PartFile> Open(const std::string& final_path);

    PartFile(PartFile&& other) noexcept;
    PartFile& operator=(PartFile&&) = delete;
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    ~PartFile();

    // Fails when the bytes could not all be written.
    Status Write(std::string_view bytes);

    // Gives the complete file its final name, never replacing what holds that name now.
    // Anything but kCommitted leaves the temporary file gone.
    enum class CommitResult { kCommitted, kNameTaken, kFailed };
    CommitResult Commit();

    [[nodiscard]] const std::string& final_path() const { return final_path_; }

  private:
    friend std::vector<bool> SyncFiles(const std::vector<PartFile*>& files);
    PartFile(int fd, std::string temp_path, std::string final_path);
    void Discard() noexcept;

    int fd_ = -1;
    std::uint64_t written_ = 0;     // bytes written so far
    std::uint64_t flushed_to_ = 0;  // write-back started up to here
    std::string temp_path_;
    std::string final_path_;
};

// The temporary name used for a final path: "<name>.part" beside it, or a short hashed
// name when that would exceed the file-name length limit.
[[nodiscard]] std::string PartPathFor(const std::string& final_path);

// Puts every file on stable storage; element i tells whether files[i] made it (a full disk
// can surface only now, after every write succeeded). Several files cost about one sync: a sync per
// file costs the disk a cache flush per file.
[[nodiscard]] std::vector<bool> SyncFiles(const std::vector<PartFile*>& files);

}  // namespace kestrova
