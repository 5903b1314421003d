#pragma once

#include "DownloadTask.h"

#include <QList>
#include <QQueue>
#include <QString>
#include <QStringList>

namespace Zarvek {

// What the launcher is installing, kept in the download folder beside the
// packages so that a later start, with or without the servers, knows it: the
// package's version, unpacked size and executable digest, its files (which of
// the folder's files are the launcher's, and what to unpack), and how far the
// installation got. The file is replaced whole or not at all.
class InstallRecord
{
public:
    enum class Stage {
        // The packages are being downloaded or unpacked into the staging folder.
        Download,
        // The staging folder holds the whole new game: it takes the game
        // folder's place, however often a start is cut.
        Swap,
    };

    struct File
    {
        QString url;
        QString md5;
        qint64 size = 0;
        QString fileName; // plain, in the download folder
        QString unpackType;

        bool operator==(const File &other) const
        {
            return url == other.url && md5 == other.md5 && size == other.size && fileName == other.fileName
                && unpackType == other.unpackType;
        }
    };

    qint64 version = -1;
    qint64 unpackSize = 0;
    QString exeMd5;
    QList<File> files;
    Stage stage = Stage::Download;

    // The file's name in the download folder.
    static QString fileName();
    static QString pathIn(const QString &downloadFolder);

    static InstallRecord fromTasks(qint64 version, qint64 unpackSize, const QString &exeMd5,
                                   const QQueue<DownloadTask> &tasks);
    // The download queue, its files in this download folder.
    QQueue<DownloadTask> tasks(const QString &downloadFolder) const;
    QStringList fileNames() const;

    // A record that names a package: a version and at least one file.
    bool isValid() const { return version >= 0 && !files.isEmpty(); }
    // The same package (the stage aside).
    bool samePackage(const InstallRecord &other) const;

    // The folder's record; an invalid one when there is none or it does not
    // read (problem says why, empty when there is none).
    static InstallRecord load(const QString &downloadFolder, QString *problem = nullptr);
    // Replaces the folder's record (creating the folder); false, the old
    // record unchanged, when it cannot be written.
    bool save(const QString &downloadFolder) const;
    static bool remove(const QString &downloadFolder);

    QByteArray toJson() const;
    static InstallRecord fromJson(const QByteArray &json, QString *problem = nullptr);

    bool operator==(const InstallRecord &other) const { return samePackage(other) && stage == other.stage; }
};

} // namespace Zarvek
