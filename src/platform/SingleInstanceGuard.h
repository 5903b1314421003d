#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

namespace Platform {

// The launcher's single-instance key; the updater holds the same guard while it
// changes the launcher's folder.
constexpr char kLauncherInstanceKey[] = "20230418";

// Makes sure one program of a kind runs per user. Built on a lock file in a
// folder of the user's own rather than shared memory: the lock records its
// owner's process id, so a lock left behind by a crashed or killed process is
// found stale and taken over, where a System V segment would lock every later
// start out.
class SingleInstanceGuard
{
public:
    explicit SingleInstanceGuard(const QString &key);
    ~SingleInstanceGuard();

    SingleInstanceGuard(const SingleInstanceGuard &) = delete;
    SingleInstanceGuard &operator=(const SingleInstanceGuard &) = delete;

    // True when this process now holds the guard (or already held it).
    bool tryAcquire();
    // Lets go of the guard (and removes its lock file) before the process ends.
    void release();
    bool isHeld() const;

    // True when another live process holds the guard (a lock a dead process
    // left before writing its owner is removed on the way).
    bool isHeldElsewhere() const;

    QString lockFilePath() const;

private:
    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
};

} // namespace Platform
