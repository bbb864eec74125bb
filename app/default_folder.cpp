#include "app/default_folder.h"

#include <unistd.h>
#include <QFile>

namespace kestrova {

bool IsWritableDirectory(const std::filesystem::path& folder) {
    std::error_code error;
    return std::filesystem::is_directory(folder, error) && ::access(folder.c_str(), W_OK) == 0;
}

QString DefaultSaveFolder(const std::filesystem::path& program_folder, const QString& downloads,
                          const QDate& today) {
    const QString base = !program_folder.empty() && IsWritableDirectory(program_folder)
                             ? QFile::decodeName(program_folder.c_str())
                             : downloads;
    return base + u'/' + today.toString(QStringLiteral("yyyyMMdd"));
}

}  // namespace kestrova
