#include "BlockPool.h"

namespace Zarvek {

BlockPool::BlockPool(int blockSize, int maxFree)
    : m_blockSize(qMax(1, blockSize))
    , m_maxFree(qMax(0, maxFree))
{
}

QByteArray BlockPool::take(int size)
{
    size = qBound(0, size, m_blockSize);
    if (2 * size < m_blockSize)
        return QByteArray(size, Qt::Uninitialized);
    QByteArray block;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_free.isEmpty())
            block = m_free.takeLast();
    }
    if (block.capacity() != m_blockSize)
        block.reserve(m_blockSize); // reserved: resizing within it never reallocates
    block.resize(size);
    return block;
}

void BlockPool::give(QByteArray &block)
{
    // The test and the release under one lock: of two threads giving the same
    // block, the second sees the first one's copy gone and keeps it.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (block.isDetached() && block.capacity() == m_blockSize && m_free.size() < m_maxFree)
        m_free.append(std::move(block));
    block = QByteArray();
}

void BlockPool::clear()
{
    QVector<QByteArray> released;
    std::lock_guard<std::mutex> lock(m_mutex);
    released.swap(m_free);
}

int BlockPool::freeCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_free.size();
}

} // namespace Zarvek
