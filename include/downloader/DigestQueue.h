#pragma once

#include "DownloadTask.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace Zarvek {

// The files whose digest is on its way (the writer computes it behind their
// blocks, while the next file downloads), found by path when a digest comes,
// and what that digest says: the file is good, is to be downloaded again, or
// failed as often as it may.
class DigestQueue
{
public:
    void await(const DownloadTask &task, qint64 size);
    bool awaits(const QString &path) const;
    bool isEmpty() const { return m_awaited.isEmpty(); }
    // A stopped queue: its digests are no longer awaited.
    void clear() { m_awaited.clear(); }
    // A new queue: every file has all its attempts again.
    void forgetFailures() { m_failures.clear(); }

    struct Verdict
    {
        enum Kind { Matched, Again, Spent } kind = Matched;
        DownloadTask task;
        qint64 size = 0;  // as downloaded
        QString title;    // Spent: what failed, and why, for the log
        QString detail;
    };
    // The digest (hex) of the first file awaited at path, or why it could not
    // be read back (which counts as a mismatch); nothing when no file at path
    // is awaited (a result of a stopped queue).
    std::optional<Verdict> take(const QString &path, const QByteArray &md5Hex, const QString &error);

private:
    struct Awaited
    {
        DownloadTask task;
        qint64 size = 0;
    };
    QList<Awaited> m_awaited;
    QHash<QString, int> m_failures;
};

} // namespace Zarvek
