#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "job/failure.h"
#include "job/file_system.h"
#include "job/listing.h"

namespace kestrova {

// The save folder: the names forms take in it, and what the job asks about it. The calls
// that differ between systems are in file_system.h.

// `folder` + "/" + title + "(" + stamp + ")." + extension ("说明书(20100115).doc") as a UTF-8
// file name, title + "." + extension for a form without a stamp, or nullopt when the title or
// stamp is not valid GBK or holds a path separator or a control byte once decoded, the
// extension is not a document's, or the name is one the system reserves (Windows:
// "nul.x(...).doc", a ':'). Nothing else in the name is changed; no separator is added or
// removed at the folder's end.
[[nodiscard]] std::optional<std::string> TargetPath(std::string_view folder,
                                                    const FormEntry& entry);

[[nodiscard]] bool IsDirectory(const std::string& path);

// Creates `path` with every missing parent; fails, saying why, when it is no directory
// afterwards.
Status MakeDirectories(const std::string& path);

// Whether forms can be saved in `folder` (trimmed), which is made when missing; why not.
[[nodiscard]] Status UsableFolder(const std::string& folder);

// The stamps of the form files in a folder by title, both as the (UTF-8) names write them:
// "a(b)(20080101).doc" is title "a(b)", stamp "20080101". Names are split at their last "(";
// anything not ending in an eight-digit stamp, ")." and a document's extension
// ("说明书(副本).doc", "说明书.pdf"), and directories, are left out. Unreadable folders give
// none. The key of a ".doc" form is its title, of another its StampsKey.
using StampsByTitle = std::map<std::string, std::vector<std::string>, std::less<>>;
[[nodiscard]] StampsByTitle ScanStamps(const std::string& folder);

// The key of a form's earlier stamps in StampsByTitle: the title for a ".doc", the title, a
// unit separator (never in a title that names a file) and the extension for any other.
[[nodiscard]] std::string StampsKey(std::string_view title_utf8, std::string_view extension);

}  // namespace kestrova
