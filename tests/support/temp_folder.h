#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::testing {

// A fresh folder under the system's temporary directory, removed with everything in it.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    // The path as UTF-8, as the engine takes folders.
    [[nodiscard]] std::string str() const;
    // Names of the entries directly inside, in UTF-8, sorted.
    [[nodiscard]] std::vector<std::string> Names() const;
    // Writes `bytes` to `relative` (UTF-8, folders split by '/') inside, making the folders on
    // the way; returns the file's path.
    std::filesystem::path Write(std::string_view relative, std::string_view bytes) const;

  private:
    // Makes a new, empty folder under the temporary directory, never one that was there.
    static std::filesystem::path MakeFresh();

    std::filesystem::path path_;
};

}  // namespace kestrova::testing
