#pragma once

#include <QList>
#include <QMap>
#include <QPair>

namespace Zarvek {

// The parts of a file written so far, as spans merged where they meet or
// overlap, so that what is written from the first byte on is known at once.
class WrittenSpans
{
public:
    // Bytes [offset, end) are written.
    void add(qint64 offset, qint64 end);
    // Every byte before this one is written.
    qint64 contiguousEnd() const;
    // Each span as [first byte, end), in order.
    QList<QPair<qint64, qint64>> spans() const;

private:
    QMap<qint64, qint64> m_spans; // start -> end (exclusive)
};

} // namespace Zarvek
