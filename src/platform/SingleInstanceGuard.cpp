#include "platform/SingleInstanceGuard.h"

#include <QDir>

namespace Platform {

SingleInstanceGuard::SingleInstanceGuard(const QString &key)
    : m_path(QDir(QDir::tempPath()).filePath(QStringLiteral("zarvek-instance-%1.lock").arg(key)))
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
