/*
 * Holds downloaded files until their digest is known and then judges them. await() queues a task,
 * and take() removes it by path and answers with matched, try again or attempts spent. Failures
 * are counted per path in m_failures, apart from the queue, so the count outlives each removal.
 */
#include "DigestQueue.h"

#include "RetryPolicy.h"

#include "platform/FileDigest.h"

#include <QDebug>

namespace Zarvek {

void DigestQueue::await(const DownloadTask &task, qint64 size)
{
    m_awaited.append(Awaited{task, size});
}

bool DigestQueue::awaits(const QString &path) const
{
    for (const Awaited &each : m_awaited) {
        if (each.task.filePath == path)
            return true;
    }
    return false;
}

// Returns nullopt for a path nobody awaits. With duplicates the earliest entry goes first, and a
// file to be tried again must be awaited anew.
std::optional<DigestQueue::Verdict> DigestQueue::take(const QString &path, const QByteArray &md5Hex,
                                                      const QString &error)
{
    int index = 0;
    while (index < m_awaited.size() && m_awaited.at(index).task.filePath != path)
        ++index;
    if (index == m_awaited.size())
        return std::nullopt;
    const Awaited file = m_awaited.takeAt(index);
    const DownloadTask &task = file.task;
    qDebug() << "任务完成" << task.url;
    const QByteArray expected = task.md5.toUtf8().toLower();
    const bool match = error.isEmpty() && Platform::isSameMd5(md5Hex, task.md5);
    qDebug() << "file path :" << task.filePath << " , file md5 :" << md5Hex << " ,right md5" << expected
             << " 对比结果：" << match << error;
    Verdict verdict{Verdict::Matched, task, file.size, QString(), QString()};
    if (match) {
        m_failures.remove(path);
        return verdict;
    }
    // The first failure gives 1, and only a match clears the count; an unreadable file counts like
    // a wrong digest.
    const int attempts = ++m_failures[path];
    verdict.kind = RetryPolicy::digestAttemptsSpent(attempts) ? Verdict::Spent : Verdict::Again;
    verdict.title = (error.isEmpty() ? QStringLiteral("File md5 does not match after %1 attempts : ")
                                     : QStringLiteral("File could not be verified after %1 attempts : "))
                        .arg(attempts)
                    + path;
    verdict.detail = error.isEmpty()
                         ? QStringLiteral("expected %1, got %2").arg(QString::fromUtf8(expected), QString::fromUtf8(md5Hex))
                         : error;
    return verdict;
}

} // namespace Zarvek
