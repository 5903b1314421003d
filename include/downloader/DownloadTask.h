#pragma once

#include <QMetaType>
#include <QString>
#include <QtGlobal>

namespace Zarvek {

// One file of a download queue.
struct DownloadTask
{
    QString url;        // absolute address of the file
    QString md5;        // expected digest of the whole file, hex, any letter case
    QString filePath;   // where the file is written
    qint64 size = 0;    // size as the package list gives it
    QString unpackType; // carried for the installer; the downloader never reads it

    bool operator==(const DownloadTask &other) const
    {
        return url == other.url && md5 == other.md5 && filePath == other.filePath && size == other.size
            && unpackType == other.unpackType;
    }
    bool operator!=(const DownloadTask &other) const { return !(*this == other); }
};

} // namespace Zarvek

Q_DECLARE_METATYPE(Zarvek::DownloadTask)
