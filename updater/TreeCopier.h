#pragma once

#include "platform/CopyJournal.h"
#include "platform/FileOperations.h"

#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>

// Copies an unpacked release tree over the launcher's folder so that the folder
// ends wholly new or wholly old, even when the process dies on the way: the
// copy is planned and recorded in the folder's journal first, every new file is
// then written beside its target, and only once all are whole is each renamed
// over its target, the old file kept under a second name. A failure, or the
// next start after a crash, finishes or undoes it through the journal (see
// Platform::CopyJournal). Links in the source are skipped and no target may lie
// outside the launcher's folder.
class TreeCopier
{
public:
    TreeCopier(const QString &sourceDir, const QString &targetDir);

    // A file of this name is never replaced where the target already has one.
    void setKeptFileName(const QString &fileName);
    // Paths, relative to the target folder, of the programs that must be
    // executable after the copy (archives made on Windows carry no modes).
    void setExecutablePaths(const QStringList &relativePaths);
    // What the journal already records of this update (the package, the
    // unpacked folder): removed together with the copy's own leftovers.
    void setJournal(const Platform::CopyJournal &journal);
    // The file operations used (not owned); the real file system by default.
    void setFileOperations(Platform::FileOperations *operations);

    // True when the whole tree is in place; false when the folder is as before.
    bool copy();
    QString errorText() const;
    int copiedFileCount() const;

private:
    struct Entry
    {
        QString source;
        QString relative;
        QString target;
        bool existed = false;
    };

    bool plan(const QString &sourceFolder, const QString &relativeFolder);
    bool planFile(const QFileInfo &source, const QString &relative);
    bool stageAll();
    bool stageFile(const Entry &entry);
    bool commitAll();
    bool finish(Platform::CopyJournal::Phase phase);
    bool isInsideTarget(const QString &path) const;
    bool isKeptName(const QString &fileName) const;
    bool isExecutablePath(const QString &relativePath) const;
    bool fail(const QString &text);

    QString m_sourceDir;
    QString m_targetDir;
    QString m_canonicalTarget;
    QString m_keptFileName;
    QStringList m_executablePaths;
    Platform::CopyJournal m_journal;
    Platform::FileOperations *m_operations;
    QList<Entry> m_entries;
    QString m_error;
};
