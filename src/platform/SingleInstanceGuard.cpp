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
    return m_lock->isLocked() || m_lock->tryLock(0);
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
    if (m_lock->isLocked())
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
