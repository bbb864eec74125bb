#include "job/file_system.h"

#include <utility>

namespace kestrova {

// What does not depend on the system; Close() and the rest are in file_system_*.cpp.

NativeFile::NativeFile(NativeFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

NativeFile& NativeFile::operator=(NativeFile&& other) noexcept {
    if (this != &other) {
        Close();
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

NativeFile::~NativeFile() { Close(); }

bool NativeFile::is_open() const noexcept { return handle_ != -1; }

}  // namespace kestrova
