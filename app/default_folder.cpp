/*
 * Builds the dated save path as text only; no folder is created here.
 */
#include "app/default_folder.h"

#include <QString>

#include "settings/platform.h"
#include "text/utf8_path.h"

namespace kestrova {

QString DefaultSaveFolder(const std::filesystem::path& program_folder, const QString& downloads,
                          const QDate& today) {
    // The empty check comes first, so an unknown folder is never probed for writing.
    const QString base = !program_folder.empty() && IsWritableFolder(program_folder)
                             ? QString::fromStdString(PathUtf8(program_folder))
                             : downloads;
    return base + u'/' + today.toString(QStringLiteral("yyyyMMdd"));
}

}  // namespace kestrova
