#pragma once

#include "platform/FileOperations.h"

#include <QString>
#include <QStringList>

namespace Platform {

// What the updater is doing to the launcher's folder, kept in a small file in
// that folder while it works there, so that whichever program starts next can
// finish or undo an interrupted update and remove what it left behind.
//
// The phases: Download (the package is being fetched and unpacked: nothing of
// the launcher changed yet), Staging (each new file is written beside its
// target under a staged name), Committing (every staged file is whole; each is
// renamed over its target, the old one kept under a backup name) and
// RollingBack (the backups go back over their targets). A journal found in
// Committing is finished, in any other phase undone, so the folder ends wholly
// new or wholly old.
class CopyJournal
{
public:
    enum class Phase { Download, Staging, Committing, RollingBack };

    explicit CopyJournal(const QString &launcherDir = QString());

    static QString fileName();
    static QString stagedSuffix();
    static QString backupSuffix();
    // A package is unpacked into a new folder directly inside the launcher's
    // folder (where only who may change the launcher may write), named
    // "Upvane-" and sixteen lower-case hexadecimal digits of a random number.
    static QString newExtractFolderName();
    static bool isExtractFolderName(const QString &name);
    // Whether path is such a folder of this journal's launcher folder: the
    // only folder that recovery removes with its content.
    bool isExtractFolder(const QString &path) const;

    QString launcherDir() const { return m_launcherDir; }
    QString path() const;

    // Writes the journal whole or not at all (a crash leaves the previous one),
    // and makes it durable before the step it announces begins.
    bool save(QString *error = nullptr) const;
    // False when there is no journal or it cannot be read.
    bool load(QString *error = nullptr);
    bool exists() const;

    Phase phase = Phase::Download;
    // The downloaded package, directly in the launcher's folder.
    QString packagePath;
    // Names that looked like the package's download leftovers before the
    // download began: they are not ours to remove.
    QStringList namesBeforeDownload;
    // The folder the package is unpacked into (see newExtractFolderName).
    QString extractDir;
    // Paths relative to the launcher's folder, "/"-separated.
    QStringList replacedFiles;
    QStringList addedFiles;
    // Folders the copy creates, parents before their children.
    QStringList createdFolders;

private:
    QString m_launcherDir;
};

// Finishes or rolls back an interrupted copy recorded in the launcher folder's
// journal, then removes the package, the unpacked folder, staged files,
// backups, folders of an undone copy and the journal. True when no journal is
// left; false when a step failed (the journal stays for the next start).
bool recoverInterruptedCopy(const QString &launcherDir, FileOperations &operations = FileOperations::system());

// The same for a journal in hand: the updater ends every run through it, so a
// finished, failed or interrupted copy leaves the folder the same way.
bool settleCopy(const CopyJournal &journal, FileOperations &operations = FileOperations::system());

} // namespace Platform
