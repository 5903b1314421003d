#include "platform/SingleInstanceGuard.h"

#include <QDir>
#include <QStandardPaths>

namespace Platform {

namespace {

// Windows keeps the guard in the user's temporary folder, which terminal
// sessions get one each of. Elsewhere the shared temporary folder would let one
// user's leftover lock refuse every other user's launcher: the guard lives in
// the user's own runtime folder (or data folder where there is none).
QString guardFolder()
{
#ifdef Q_OS_WIN
    return QDir::tempPath();
#else
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QDir().mkpath(folder);
    return folder;
#endif
}

// A process killed between creating its lock and writing its owner's line
// leaves an empty file, which with no stale time Qt would respect for ever. A
// live creator holds the file's native lock from the moment it made the file,
// and Qt's removal of a stale lock takes that lock first: the file goes only
// when its creator is gone, however young it is.
bool removeOwnerlessLeftover(const QString &path)
{
    QLockFile probe(path);
    qint64 pid = 0;
    QString host, application;
    if (probe.getLockInfo(&pid, &host, &application))
        return false;
    return probe.removeStaleLockFile();
}

} // namespace

SingleInstanceGuard::SingleInstanceGuard(const QString &key)
    : m_path(QDir(guardFolder()).filePath(QStringLiteral("zarvek-instance-%1.lock").arg(key)))
    , m_lock(std::make_unique<QLockFile>(m_path))
{
    // Only a dead owner makes the lock stale: a launcher may run for days.
    m_lock->setStaleLockTime(0);
}

SingleInstanceGuard::~SingleInstanceGuard() = default;

bool SingleInstanceGuard::tryAcquire()
{
    if (m_lock->isLocked() || m_lock->tryLock(0))
        return true;
    if (m_lock->error() != QLockFile::LockFailedError || !removeOwnerlessLeftover(m_path))
        return false;
    return m_lock->tryLock(0);
}

void SingleInstanceGuard::release()
{
    m_lock->unlock();
}

bool SingleInstanceGuard::isHeld() const
{
    return m_lock->isLocked();
}

bool SingleInstanceGuard::isHeldElsewhere() const
{
    if (m_lock->isLocked() || removeOwnerlessLeftover(m_path))
        return false;
    QLockFile probe(m_path);
    probe.setStaleLockTime(0);
    if (probe.tryLock(0)) {
        probe.unlock();
        return false;
    }
    return probe.error() == QLockFile::LockFailedError;
}

QString SingleInstanceGuard::lockFilePath() const
{
    return m_path;
}

} // namespace Platform
