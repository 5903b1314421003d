#include "platform/SingleInstanceGuard.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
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

// How long a new owner may take to write its line into a lock it just created.
constexpr qint64 kOwnerWriteGraceMs = 10 * 1000;

// A process killed between creating its lock and writing its owner's line
// leaves an empty file, which with no stale time Qt would respect for ever.
bool isOwnerlessLeftover(const QString &path)
{
    QLockFile probe(path);
    qint64 pid = 0;
    QString host, application;
    if (probe.getLockInfo(&pid, &host, &application))
        return false;
    const QFileInfo file(path);
    return file.exists() && qAbs(file.lastModified().msecsTo(QDateTime::currentDateTime())) > kOwnerWriteGraceMs;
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
    if (m_lock->error() != QLockFile::LockFailedError || !isOwnerlessLeftover(m_path))
        return false;
    m_lock->removeStaleLockFile();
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
    if (m_lock->isLocked() || isOwnerlessLeftover(m_path))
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
