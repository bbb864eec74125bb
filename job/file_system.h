#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// Every call the engine makes to the file system, with one body per system
// (file_system_posix.cpp, file_system_windows.cpp). Paths are UTF-8. Failures are errno
// values, whatever the system: 0 is success.

// An open file, closed with this object.
class NativeFile {
  public:
    NativeFile() = default;
    NativeFile(NativeFile&& other) noexcept;
    NativeFile& operator=(NativeFile&& other) noexcept;
    NativeFile(const NativeFile&) = delete;
    NativeFile& operator=(const NativeFile&) = delete;
    ~NativeFile();

    [[nodiscard]] bool is_open() const noexcept;
    void Close() noexcept;

    // Opens `path` for writing, creating it (0666 less the umask) when missing, never through
    // a link, and holds it so that no other job writes it while this object lives. EWOULDBLOCK
    // when another job holds it; ELOOP for a link.
    [[nodiscard]] int OpenExclusive(const std::string& path);

    // Whether this is still the regular file named `path` (a leftover can be renamed away
    // between its opening and its holding), and whether it has other names besides: a file
    // sharing its bytes with another one must never be written through.
    enum class Holding { kOwn, kRenamed, kShared };
    [[nodiscard]] Holding Examine(const std::string& path, std::uint64_t& size) const;

    [[nodiscard]] int Write(std::string_view bytes);
    // Empties the file and goes back to its start.
    [[nodiscard]] int Truncate();
    // Asks the system to start writing a range to the disk without waiting for it; nothing
    // where the system has no such call.
    void StartWriteBack(std::uint64_t offset, std::uint64_t length) noexcept;
    // Waits until the file's data is on the disk.
    [[nodiscard]] int SyncData() noexcept;

    // Whether one sync of the file system holding this file writes every file's data on it,
    // so that many files cost one disk-cache flush. Runs that sync when so.
    [[nodiscard]] bool SyncWholeFileSystem() noexcept;
    // After SyncWholeFileSystem: waits for this file's write-back still under way and
    // reports a write error it met since it was opened.
    [[nodiscard]] int WrittenWithoutError() noexcept;

  private:
    // A file descriptor, or a Windows HANDLE.
    std::intptr_t handle_ = -1;
};

// A UTF-8 path in the form std::filesystem hands on to the system: on Windows, absolute and
// with the "\\?\" prefix, so that a folder deeper than 260 characters can still be made.
[[nodiscard]] std::filesystem::path NativePath(const std::string& path);

// The names (UTF-8) of what `folder` holds apart from folders; none when it cannot be read.
// (mingw's std::filesystem lists the wrong folder for a path past 260 characters.)
[[nodiscard]] std::vector<std::string> FileNamesIn(const std::string& folder);

// What stands at a path: nothing, a directory, or anything else (a file, a link, a device).
enum class PathKind { kMissing, kDirectory, kOther };
[[nodiscard]] PathKind Classify(const std::string& path);

// Whether anything, even a dangling link, holds the name; also true when that cannot be
// found out, so that nothing is ever put in its place.
[[nodiscard]] bool NameExists(const std::string& path);

// Gives `from` the name `to` unless something holds `to` now: 0, EEXIST, or why not.
[[nodiscard]] int MoveWithoutReplacing(const std::string& from, const std::string& to);
// Gives `from` the name `to`, replacing what is there.
[[nodiscard]] int MoveReplacing(const std::string& from, const std::string& to);
void RemoveName(const std::string& path) noexcept;

// Makes the names in `folder` (files renamed into it) survive a power cut: 0, or why not.
int SyncFolder(const std::string& folder);

// Where the last folder separator of a path is (npos when none): '/' everywhere, '\\' too on
// Windows.
[[nodiscard]] std::size_t LastSeparator(std::string_view path);

// Whether a file name (no separators) fits the length limit of the file system holding
// `folder`, as that file system states it: an encrypted home folder holds names of 143 bytes,
// not 255. 255 when it cannot be asked.
[[nodiscard]] bool NameFits(const std::string& folder, std::string_view name);
// Whether a file name (no folder; UTF-8 without separators or control bytes) is one the
// system refuses or takes for something else than a plain file of that name.
[[nodiscard]] bool ReservedName(std::string_view name);

}  // namespace kestrova
