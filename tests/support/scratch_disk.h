#pragma once

#include <filesystem>
#include <string>

namespace kestrova::testing {

// File systems mounted for one test and unmounted at its end, for disks that are read-only,
// full, or run out of room only at write-back. Linux only, and as root; otherwise nothing is
// mounted and `why_not` says why, for the test's skip.

// A tmpfs with the given mount options.
class TinyMount {
  public:
    TinyMount(std::filesystem::path where, const char* options);
    ~TinyMount();
    TinyMount(const TinyMount&) = delete;
    TinyMount& operator=(const TinyMount&) = delete;
    [[nodiscard]] bool mounted() const { return why_not_.empty(); }
    [[nodiscard]] const std::string& why_not() const { return why_not_; }
    // Makes the mounted file system read-only; false when it cannot.
    bool MakeReadOnly();

  private:
    std::filesystem::path where_;
    std::string why_not_;
};

// An ext4 file system on a loop device whose backing file lies sparse on a small tmpfs: writes
// succeed into the page cache, and the disk runs out of room only at write-back, as a thin
// provisioned or nearly full disk does. Needs loop devices too.
class ThinDisk {
  public:
    explicit ThinDisk(const std::filesystem::path& where);
    ~ThinDisk();
    ThinDisk(const ThinDisk&) = delete;
    ThinDisk& operator=(const ThinDisk&) = delete;
    [[nodiscard]] bool mounted() const { return why_not_.empty(); }
    [[nodiscard]] const std::string& why_not() const { return why_not_; }
    [[nodiscard]] const std::filesystem::path& path() const { return mount_; }

  private:
    std::filesystem::path backing_;
    std::filesystem::path mount_;
    TinyMount store_;
    std::string why_not_;
};

}  // namespace kestrova::testing
