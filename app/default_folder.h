#pragma once

#include <QDate>
#include <QString>
#include <filesystem>

namespace kestrova {

// The save folder offered at start: a folder named after `today` (yyyymmdd) beside the
// program, or under `downloads` when the program's folder is unknown or not writable, as
// for an installed program.
[[nodiscard]] QString DefaultSaveFolder(const std::filesystem::path& program_folder,
                                        const QString& downloads, const QDate& today);

}  // namespace kestrova
