#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Copies an unpacked release tree over the launcher's folder so that a failure
// leaves the old launcher whole: every new file is first written beside its
// target, then each is renamed over its target while the old file is kept
// under a second name until the whole tree is in place; any failure puts the
// old files back. Links in the source are skipped and no target may lie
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

    // True when the whole tree is in place; false when nothing was changed.
    bool copy();
    QString errorText() const;
    int copiedFileCount() const;

private:
    struct Entry
    {
        QString target;
        QString staged;
        QString backup;
        bool existed = false;
        bool committed = false;
    };

    bool stageFolder(const QString &sourceFolder, const QString &relativeFolder);
    bool stageFile(const QString &sourceFile, const QString &relativePath);
    bool commitAll();
    void rollBack();
    void dropBackups();
    bool isInsideTarget(const QString &path) const;
    bool isKeptName(const QString &fileName) const;
    bool isExecutablePath(const QString &relativePath) const;
    bool fail(const QString &text);

    QString m_sourceDir;
    QString m_targetDir;
    QString m_canonicalTarget;
    QString m_keptFileName;
    QStringList m_executablePaths;
    QList<Entry> m_entries;
    QStringList m_createdFolders;
    QString m_error;
};
