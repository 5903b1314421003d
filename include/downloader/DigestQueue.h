#pragma once

#include "DownloadTask.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace Zarvek {

// The files whose digest is on its way (the writer computes it behind their
// blocks, while the next file downloads), found by path when a digest comes;
// and how often each file's digest failed.
class DigestQueue
{
public:
    struct Awaited
    {
        DownloadTask task;
        qint64 size = 0; // as downloaded
    };

    void await(const DownloadTask &task, qint64 size);
    // The file at path whose digest came, the first awaited for it; nothing
    // when none is (a result of a stopped queue).
    std::optional<Awaited> take(const QString &path);
    bool awaits(const QString &path) const;
    bool isEmpty() const { return m_awaited.isEmpty(); }
    // A stopped queue: its digests are no longer awaited.
    void clear() { m_awaited.clear(); }

    // Counts a failed digest of the file; the count so far, this one included.
    int failed(const QString &path) { return ++m_failures[path]; }
    void matched(const QString &path) { m_failures.remove(path); }
    // A new queue: every file has all its attempts again.
    void forgetFailures() { m_failures.clear(); }

private:
    QList<Awaited> m_awaited;
    QHash<QString, int> m_failures;
};

} // namespace Zarvek
