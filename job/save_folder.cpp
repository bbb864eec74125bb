#include "job/save_folder.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "job/html_listing.h"
#include "text/ascii.h"
#include "text/gbk.h"

namespace kestrova {
namespace {

// The file-name separators of both platforms and the control bytes, tested on decoded
// characters, so that a GBK character whose second byte is 0x5C is not taken for a
// backslash. A control byte in a name would reach terminals and scripts raw.
bool HoldsForbiddenChar(std::string_view utf8) {
    return std::any_of(utf8.begin(), utf8.end(),
                       [](char c) { return c == '/' || c == '\\' || ascii::IsControl(c); });
}

// The date stamps Kestrova writes: eight digits, such as "20080115".
bool IsDateStamp(std::string_view stamp) { return stamp.size() == 8 && ascii::AllDigits(stamp); }

}  // namespace

std::optional<std::string> TargetPath(std::string_view folder, const FormEntry& entry) {
    const auto title = GbkToUtf8(entry.title);
    const auto stamp = GbkToUtf8(entry.stamp);
    if (!title || !stamp || HoldsForbiddenChar(*title) || HoldsForbiddenChar(*stamp) ||
        !IsDocumentExtension(entry.extension) || entry.extension != ascii::Lower(entry.extension)) {
        return std::nullopt;
    }
    std::string name = *title;
    if (!stamp->empty()) name += '(' + *stamp + ')';
    name += '.' + entry.extension;
    if (ReservedName(name)) return std::nullopt;
    std::string path(folder);
    path += '/';
    path += name;
    return path;
}

bool IsDirectory(const std::string& path) { return Classify(path) == PathKind::kDirectory; }

Status MakeDirectories(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(NativePath(path), ec);
    if (IsDirectory(path)) return {};
    // The library's own code, in errno's terms where it has one.
    const std::error_condition condition = ec.default_error_condition();
    int error = condition.category() == std::generic_category() ? condition.value() : 0;
    if (error == 0 || error == EEXIST) error = ENOTDIR;  // a file holds the name
    return Failure::Disk("cannot make the folder", error);
}

Status UsableFolder(const std::string& folder) {
    if (folder.empty()) return Failure{Failure::Kind::kDisk, "no folder given"};
    if (IsDirectory(folder)) return {};
    return MakeDirectories(folder);
}

std::string StampsKey(std::string_view title_utf8, std::string_view extension) {
    std::string key(title_utf8);
    if (extension != "doc") key.append("\x1F").append(extension);
    return key;
}

StampsByTitle ScanStamps(const std::string& folder) {
    StampsByTitle stamps;
    for (const std::string& name : FileNamesIn(folder)) {
        const auto dot = name.rfind('.');
        if (dot == std::string::npos || dot == 0 || name[dot - 1] != ')') continue;
        const std::string_view extension = std::string_view(name).substr(dot + 1);
        if (!IsDocumentExtension(extension) || extension != ascii::Lower(extension)) continue;
        const std::string_view stem(name.data(), dot - 1);
        const auto open = stem.rfind('(');
        if (open == std::string_view::npos || !IsDateStamp(stem.substr(open + 1))) continue;
        stamps[StampsKey(stem.substr(0, open), extension)].emplace_back(stem.substr(open + 1));
    }
    for (auto& [title, list] : stamps) std::sort(list.begin(), list.end());
    return stamps;
}

}  // namespace kestrova
