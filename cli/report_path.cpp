#include "cli/report_path.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "job/file_system.h"
#include "job/part_file.h"
#include "text/ascii.h"

namespace kestrova {
namespace {

// What the forms are saved as, and what else a clerk keeps beside them.
constexpr std::array<std::string_view, 13> kDocumentExtensions{
    "doc", "docx", "pdf", "xls", "xlsx", "wps", "et", "rtf", "odt", "ods", "zip", "rar", "7z"};

// What follows the last full stop of a file name, in lower case; empty when there is none.
std::string ExtensionOf(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string() : ascii::Lower(name.substr(dot + 1));
}

// Why the thing already at `path` must not be replaced by a report; nullopt for nothing there
// or a regular file (an earlier report, most likely).
std::optional<std::string> WhyNotReplaced(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Not following a link: the rename would replace the link itself.
    switch (fs::symlink_status(NativePath(path), ec).type()) {
        case fs::file_type::not_found:
        case fs::file_type::regular:
            return std::nullopt;
        case fs::file_type::directory:
            return "it is a folder";
        case fs::file_type::symlink:
            return "it is a link, which the report would replace";
        case fs::file_type::none:
            return "it cannot be looked at: " + ec.message();
        default:
            return "it is not a regular file but a device, a pipe or a socket";
    }
}

bool SameFolder(const std::string& a, const std::string& b) {
    std::error_code ec;
    return std::filesystem::equivalent(NativePath(a), NativePath(b), ec) && !ec;
}

}  // namespace

std::optional<std::string> WhyNoReportAt(const std::string& report, const std::string& folder) {
    const std::size_t slash = LastSeparator(report);
    const std::string name = slash == std::string::npos ? report : report.substr(slash + 1);
    const std::string report_folder =
        slash == std::string::npos ? "." : report.substr(0, slash + 1);
    if (name.empty()) return "it names a folder, not a file";
    if (const std::string extension = ExtensionOf(name);
        std::find(kDocumentExtensions.begin(), kDocumentExtensions.end(), extension) !=
        kDocumentExtensions.end()) {
        return "it ends in ." + extension + ", as a document does; a report is JSON";
    }
    if (auto why = WhyNotReplaced(report)) return why;
    switch (Classify(report_folder)) {
        case PathKind::kMissing:
            return "its folder does not exist";
        case PathKind::kOther:
            return "its folder is not a folder";
        case PathKind::kDirectory:
            break;
    }
    // A form's temporary file is its name with ".part" appended, or a short name of its own
    // ending in ".part".
    if (ExtensionOf(name) == "part" && SameFolder(report_folder, folder)) {
        return "a form of the run could take that name in the save folder";
    }
    // Made and removed again: whether the report can be written is known before the run, not
    // after it.
    if (const Result<PartFile> probe = PartFile::Open(report); !probe) {
        std::string why = "no file can be made in its folder";
        if (probe.failure().error_number != 0) {
            why += ": " + std::generic_category().message(probe.failure().error_number);
        }
        return why;
    }
    return std::nullopt;
}

}  // namespace kestrova
