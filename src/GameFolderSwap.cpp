/*
 * Replaces the game folder with a newly unpacked one by two renames between sibling folders: game
 * to ".old", then ".new" to game. No progress is stored here; which folders exist tells how far a
 * cut swap got. GameInstaller calls finishCommit only when its install record says the staging
 * folder was whole. The old folder is left for the caller to remove, through leftovers.
 */
#include "GameFolderSwap.h"

#include "LauncherConstants.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

namespace Zarvek {

GameFolderSwap::GameFolderSwap(const QString &installDir, Rename rename)
    : m_rename(std::move(rename))
{
    const QDir dir(installDir);
    m_gameFolder = dir.absoluteFilePath(kGameDirName);
    m_stagingFolder = dir.absoluteFilePath(kGameDirName + QStringLiteral(".new"));
    m_oldFolder = dir.absoluteFilePath(kGameDirName + QStringLiteral(".old"));
}

QString GameFolderSwap::gameFolder() const
{
    return m_gameFolder;
}

QString GameFolderSwap::stagingFolder() const
{
    return m_stagingFolder;
}

QString GameFolderSwap::oldFolder() const
{
    return m_oldFolder;
}

bool GameFolderSwap::rename(const QString &from, const QString &to) const
{
    const bool renamed = m_rename ? m_rename(from, to) : QDir().rename(from, to);
    if (!renamed)
        qWarning().noquote() << "cannot rename" << from << "to" << to;
    return renamed;
}

bool GameFolderSwap::commit()
{
    if (!QFileInfo(m_stagingFolder).isDir())
        return false;
    // An old folder here is an earlier commit's, not yet removed: the name is
    // needed, and a rename would not replace it.
    if (QFileInfo::exists(m_oldFolder) && QFileInfo::exists(m_gameFolder))
        QDir(m_oldFolder).removeRecursively();
    const bool hadGame = QFileInfo::exists(m_gameFolder);
    if (hadGame && !rename(m_gameFolder, m_oldFolder))
        return false;
    // When this second rename fails, the old game is renamed back, so the player keeps what was
    // installed.
    if (!rename(m_stagingFolder, m_gameFolder)) {
        if (hadGame)
            rename(m_oldFolder, m_gameFolder);
        return false;
    }
    return true;
}

bool GameFolderSwap::finishCommit()
{
    // A staging folder still here means the second rename is yet to come. If the game folder is
    // gone, the first was made and only the second is left.
    if (QFileInfo(m_stagingFolder).isDir()) {
        // Cut before its first rename, or between the two.
        if (QFileInfo::exists(m_gameFolder))
            return commit();
        return rename(m_stagingFolder, m_gameFolder);
    }
    // Both renames were made.
    return QFileInfo(m_gameFolder).isDir();
}

void GameFolderSwap::putBackOld()
{
    // Does nothing while a game folder exists, so a new game is not displaced by the old one.
    if (!QFileInfo::exists(m_gameFolder) && QFileInfo(m_oldFolder).isDir())
        rename(m_oldFolder, m_gameFolder);
}

QStringList GameFolderSwap::leftovers() const
{
    QStringList folders;
    if (QFileInfo::exists(m_stagingFolder))
        folders.append(m_stagingFolder);
    // Without a game folder the old one may be the only whole game, so it is not listed for
    // removal.
    if (QFileInfo::exists(m_oldFolder) && QFileInfo::exists(m_gameFolder))
        folders.append(m_oldFolder);
    return folders;
}

} // namespace Zarvek
