#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/scratch_disk.h"

namespace kestrova::testing {

// A new folder that refuses new files and folders for as long as this lives, made so the way
// the system allows: on Linux a read-only tmpfs mounted there as root, else no write
// permission; on Windows an access rule that denies everyone adding entries. Whether it took
// is tried out: root passes over permissions, and Wine keeps access rules without enforcing
// them. When it did not take, `why_not` says why, for the test's skip.
class UnwritableFolder {
  public:
    explicit UnwritableFolder(std::filesystem::path folder);
    ~UnwritableFolder();
    UnwritableFolder(const UnwritableFolder&) = delete;
    UnwritableFolder& operator=(const UnwritableFolder&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return folder_; }
    [[nodiscard]] const std::string& why_not() const { return why_not_; }

  private:
    // The system's part: makes the folder refuse new entries, or says why it cannot; and
    // undoes that.
    std::string Restrict();
    void Release() noexcept;

    std::filesystem::path folder_;
    std::unique_ptr<TinyMount> mount_;
    bool restricted_ = false;
    std::string why_not_;
};

}  // namespace kestrova::testing
