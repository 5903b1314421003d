/*
 * Tells by MD5 digest which packages still need downloading and which file in a folder is the
 * game's program. Both searches take the digest as a callable and may read whole files, so
 * GameInstaller runs them on its check pool. The stop flag is polled between files and handed to
 * the digest. Once it is set, an empty result no longer means that every package is verified or
 * that no program matches.
 */
#include "FileChecks.h"

#include "platform/ExecutableName.h"
#include "platform/FileDigest.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Zarvek::FileChecks {

QByteArray systemDigest(const QString &path, const std::atomic<bool> &stop)
{
    return Platform::fileMd5Hex(path, &stop);
}

QQueue<DownloadTask> packagesToFetch(const QQueue<DownloadTask> &tasks, const FileDigest &digest,
                                     const std::atomic<bool> &stop)
{
    QQueue<DownloadTask> toFetch;
    for (const DownloadTask &task : tasks) {
        if (stop.load())
            break;
        const QFileInfo file(task.filePath);
        if (!file.isFile()) {
            toFetch.enqueue(task);
            continue;
        }
        // The size is compared first because that spares reading the whole file.
        if (file.size() != task.size) {
            qDebug().noquote() << QStringLiteral("package of another size than listed (%1, listed %2), removed: %3")
                                      .arg(file.size())
                                      .arg(task.size)
                                      .arg(task.filePath);
            QFile::remove(task.filePath);
            toFetch.enqueue(task);
            continue;
        }
        // A file of the right size but another digest is queued and stays on the disk.
        if (!Platform::isSameMd5(digest(task.filePath, stop), task.md5))
            toFetch.enqueue(task);
    }
    return toFetch;
}

QString findGameProgram(const QString &folder, const QString &expectedMd5, const FileDigest &digest,
                        const std::atomic<bool> &stop)
{
    // With no digest to look for, no file is read.
    if (expectedMd5.isEmpty())
        return QString();
    // Windows programs end in ".exe" (case-sensitive); where programs carry no
    // suffix, the candidates are the executable files.
    const QString suffix = Platform::executableSuffix();
    // Subfolders are not searched. The order is unspecified, so of several matching files either
    // may be returned.
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        if (stop.load())
            break;
        const bool candidate = suffix.isEmpty() ? entry.isExecutable() && !entry.isSymLink()
                                                : entry.fileName().endsWith(suffix);
        if (candidate && Platform::isSameMd5(digest(entry.absoluteFilePath(), stop), expectedMd5))
            return entry.absoluteFilePath();
    }
    return QString();
}

} // namespace Zarvek::FileChecks
