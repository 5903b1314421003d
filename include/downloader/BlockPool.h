#pragma once

#include <QByteArray>
#include <QVector>

#include <mutex>

namespace Zarvek {

// Buffers of one size for the blocks a download receives and reads back, used
// again once the writer and the digest are done with them: a fast transfer
// then neither faults in fresh pages for every block nor leaves the heap
// fragmented behind it. Shared by the GUI thread and the writer's threads.
class BlockPool
{
public:
    explicit BlockPool(int blockSize, int maxFree);

    int blockSize() const { return m_blockSize; }
    // A block of size bytes (at most the block size) to fill: one of the pool's
    // when it fills at least half of it, else an array of its own size.
    QByteArray take(int size);
    // Keeps block for a later take when nobody else holds it, and empties it.
    void give(QByteArray &block);
    // Lets go of the kept blocks.
    void clear();
    int freeCount() const;

private:
    const int m_blockSize;
    const int m_maxFree;
    mutable std::mutex m_mutex;
    QVector<QByteArray> m_free;
};

} // namespace Zarvek
