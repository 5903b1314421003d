#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace Zarvek {

// The game folder and the two folders beside it that an installation passes
// through: a package is unpacked into the staging folder, which takes the game
// folder's place by two renames once it is whole; the game it replaces waits
// in the old folder until it is removed. Each rename is one step of the file
// system, so after a cut at any moment the three names tell how far it got.
class GameFolderSwap
{
public:
    // How a folder is renamed (the file system's rename by default).
    using Rename = std::function<bool(const QString &from, const QString &to)>;

    explicit GameFolderSwap(const QString &installDir, Rename rename = {});

    QString gameFolder() const;
    QString stagingFolder() const;
    QString oldFolder() const;

    // The installed game aside (when there is one), the staged one in its
    // place. False when a rename fails, everything then put back as it was.
    bool commit();
    // After a cut in a commit: what is left of it. True when the game folder
    // then holds the staged game.
    bool finishCommit();
    // A game folder that a cut commit moved aside, back in its place when no
    // game took it (there is nothing to finish).
    void putBackOld();

    // Folders of earlier installations that no start needs: a staging folder
    // (a part of some package) and an old folder beside a game folder.
    // Call only when no commit is to be finished.
    QStringList leftovers() const;

private:
    bool rename(const QString &from, const QString &to) const;

    QString m_gameFolder;
    QString m_stagingFolder;
    QString m_oldFolder;
    Rename m_rename;
};

} // namespace Zarvek
