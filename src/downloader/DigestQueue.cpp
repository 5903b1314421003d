#include "DigestQueue.h"

namespace Zarvek {

void DigestQueue::await(const DownloadTask &task, qint64 size)
{
    m_awaited.append(Awaited{task, size});
}

std::optional<DigestQueue::Awaited> DigestQueue::take(const QString &path)
{
    for (int i = 0; i < m_awaited.size(); ++i) {
        if (m_awaited.at(i).task.filePath == path)
            return m_awaited.takeAt(i);
    }
    return std::nullopt;
}

bool DigestQueue::awaits(const QString &path) const
{
    for (const Awaited &each : m_awaited) {
        if (each.task.filePath == path)
            return true;
    }
    return false;
}

} // namespace Zarvek
