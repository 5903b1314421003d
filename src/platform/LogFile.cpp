/*
 * Builds a log's path from the running program's folder, falling back to the bare name when that
 * folder is unknown.
 */
#include "platform/LogFile.h"

#include <QCoreApplication>
#include <QDir>

namespace Platform {

QString logFileBesideProgram(const QString &fileName)
{
    const QString folder = QCoreApplication::applicationDirPath();
    if (folder.isEmpty() || !QDir(folder).exists())
        return fileName;
    return QDir(folder).absoluteFilePath(fileName);
}

} // namespace Platform
