/*
 * Carries out the file steps of an update on the real disk: renames, deletions, second names,
 * flushes and whole-file saves. Replacement, removal and copying go through the FileOperations
 * interface, whose system instance wraps std::filesystem and Qt, and replaceRetrying adds its
 * waits on top of whichever implementation it is given. Failures come back as return values,
 * except that the flush functions report nothing.
 */
#include "platform/FileOperations.h"

#include "platform/FileNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>

#include <filesystem>
#include <system_error>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace Platform {

namespace {

// Waits between the attempts of a replacement: five attempts within three seconds.
const int kRetryPauses[] = {200, 400, 800, 1600};

// On Unix the path takes Qt's file-name encoding, so std::filesystem and QFile mean the same file.
std::filesystem::path fsPath(const QString &path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

class SystemFileOperations : public FileOperations
{
public:
    bool replace(const QString &from, const QString &to, QString *error) override
    {
        // With an error_code the call reports failure through it instead of throwing a filesystem
        // error.
        std::error_code code;
        std::filesystem::rename(fsPath(from), fsPath(to), code);
        if (code && error)
            *error = QString::fromLocal8Bit(code.message().c_str());
        return !code;
    }

    bool remove(const QString &path) override
    {
        std::error_code code;
        std::filesystem::remove(fsPath(path), code);
        // The result of remove is false for a missing file, but code stays clear, so an absent
        // file counts as success here.
        return !code;
    }

    bool keepCopy(const QString &path, const QString &copyPath) override
    {
        // A hard link cannot be made over an existing name, so an earlier copy has to go first.
        remove(copyPath);
        std::error_code code;
        std::filesystem::create_hard_link(fsPath(path), fsPath(copyPath), code);
        if (!code)
            return true;
        // Where links are not supported: a copy under a passing name, so the
        // second name never holds half a file.
        const QString part = copyPath + QLatin1String(".part");
        // QFile::copy refuses to overwrite, so a part file left by an interrupted run would block
        // the copy.
        remove(part);
        if (!QFile::copy(path, part)) {
            remove(part);
            return false;
        }
        // When the rename fails, the comma expression deletes the part file and still yields
        // false.
        return replace(part, copyPath, nullptr) || (remove(part), false);
    }

    bool makeFolder(const QString &path) override
    {
#ifdef Q_OS_UNIX
        return ::mkdir(QFile::encodeName(path).constData(), 0700) == 0;
#else
        return QDir().mkdir(path);
#endif
    }

    void pause(int milliseconds) override { QThread::msleep(static_cast<unsigned long>(milliseconds)); }
};

#ifdef Q_OS_UNIX
// Opens path read-only (a folder too) and hands the descriptor to sync; nothing
// happens when it cannot be opened.
void syncThrough(const QString &path, int (*sync)(int))
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        sync(fd);
        ::close(fd);
    }
}
#endif

} // namespace

FileOperations::~FileOperations() = default;

FileOperations &FileOperations::system()
{
    // Built on first use and shared by all callers; it holds no state of its own.
    static SystemFileOperations operations;
    return operations;
}

bool replaceRetrying(FileOperations &operations, const QString &from, const QString &to, QString *error)
{
    // Each failed attempt is followed by a longer wait, 200 + 400 + 800 + 1600 = 3000 ms in total;
    // the fifth attempt, after the loop, decides the result.
    for (const int pause : kRetryPauses) {
        if (operations.replace(from, to, error))
            return true;
        operations.pause(pause);
    }
    return operations.replace(from, to, error);
}

void flushFileSystem(const QString &path)
{
#ifdef Q_OS_LINUX
    // This flushes the whole file system that holds path, not just that one file, so a single call
    // covers many freshly written files.
    syncThrough(path, ::syncfs);
#elif defined(Q_OS_UNIX)
    Q_UNUSED(path);
    ::sync();
#else
    // Windows flushes a file only through a handle of its own; the journal's
    // own writes are flushed by QSaveFile.
    Q_UNUSED(path);
#endif
}

void syncFolder(const QString &folder)
{
#ifdef Q_OS_UNIX
    syncThrough(folder, ::fsync);
#else
    Q_UNUSED(folder);
#endif
}

bool saveWhole(const QString &path, const QByteArray &data, QString *error)
{
    QSaveFile file(path);
    // A short write counts as failure. Unless commit succeeds, the new data is dropped and the old
    // file stays in place.
    if (file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit())
        return true;
    if (error)
        *error = file.errorString();
    return false;
}

QStringList saveLeftovers(const QString &targetPath)
{
    const QFileInfo target(targetPath);
    const QDir folder = target.absoluteDir();
    QStringList leftovers;
    // Hidden entries are listed too, because on Unix the leftovers of a target whose name starts
    // with a dot are hidden themselves.
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (isSaveLeftover(name, target.fileName()))
            leftovers.append(folder.absoluteFilePath(name));
    }
    return leftovers;
}

} // namespace Platform
