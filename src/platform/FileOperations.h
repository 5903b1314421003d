#pragma once

#include <QString>
#include <QStringList>

namespace Platform {

// The file operations that replace the launcher's files, behind one interface
// so a test can make a file "still in use" or count the waits without sleeping.
class FileOperations
{
public:
    virtual ~FileOperations();

    // Moves from onto to in one step, replacing a file there, so the name
    // always holds a whole file. On failure error (when given) says why.
    virtual bool replace(const QString &from, const QString &to, QString *error) = 0;
    // Deletes a file or link; true when nothing is left under the name.
    virtual bool remove(const QString &path) = 0;
    // Gives the file a second, complete name (a hard link where possible).
    virtual bool keepCopy(const QString &path, const QString &copyPath) = 0;
    // Makes one new folder in an existing one, writable by no one the parent
    // folder does not already let write (its owner alone on Unix; on Windows
    // it takes the parent's rights). False when it exists or cannot be made.
    virtual bool makeFolder(const QString &path) = 0;
    // Waits before another attempt.
    virtual void pause(int milliseconds) = 0;

    // The real file system.
    static FileOperations &system();
};

// A file still open in another program cannot be replaced on Windows; it is
// usually let go within moments, so a failed replacement is tried again a few
// times over about three seconds before it counts as failed.
bool replaceRetrying(FileOperations &operations, const QString &from, const QString &to, QString *error);

// Writes what the system still holds in memory for the file system of path to
// the disk, so data written before a journal step survives a power loss.
void flushFileSystem(const QString &path);

// Writes the folder's own entries to the disk: a rename in it is durable only then.
void syncFolder(const QString &folder);

// Writes data as the whole file at path through a file beside it renamed over
// it, flushed to the disk first: the name always holds the old file or the new
// one, whole, whatever ends the program or fills the disk. On failure error
// (when given) says why.
bool saveWhole(const QString &path, const QByteArray &data, QString *error = nullptr);

// The files beside targetPath that saves of it left behind (isSaveLeftover), as
// absolute paths.
QStringList saveLeftovers(const QString &targetPath);

} // namespace Platform
