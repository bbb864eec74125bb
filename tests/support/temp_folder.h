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
    [[nodiscard]] std::string str() const { return path_.string(); }
    // Names of the entries directly inside, sorted.
    [[nodiscard]] std::vector<std::string> Names() const;
    // Writes `bytes` to `relative` inside, making the folders on the way; returns the file's
    // path.
    std::filesystem::path Write(const std::filesystem::path& relative,
                                std::string_view bytes) const;

  private:
    std::filesystem::path path_;
};

}  // namespace kestrova::testing
