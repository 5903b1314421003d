/*
 * Keeps the written parts of a file as disjoint spans, sorted by start, each end exclusive.
 */
#include "WrittenSpans.h"

namespace Zarvek {

void WrittenSpans::add(qint64 offset, qint64 end)
{
    if (end <= offset)
        return;
    qint64 spanStart = offset;
    qint64 spanEnd = end;
    // Only the span just before this one can reach offset, as the stored spans do not overlap.
    auto it = m_spans.upperBound(offset);
    if (it != m_spans.begin()) {
        const auto previous = std::prev(it);
        // Touching spans join as well: with 0-10 stored, adding 10-20 leaves the single span 0-20.
        if (previous.value() >= offset) {
            spanStart = previous.key();
            spanEnd = qMax(spanEnd, previous.value());
            it = m_spans.erase(previous);
        }
    }
    // An absorbed span can move the end outwards and so bring the next one into reach.
    while (it != m_spans.end() && it.key() <= spanEnd) {
        spanEnd = qMax(spanEnd, it.value());
        it = m_spans.erase(it);
    }
    m_spans.insert(spanStart, spanEnd);
}

qint64 WrittenSpans::contiguousEnd() const
{
    // Zero as long as byte 0 is not written, whatever lies further on.
    return !m_spans.isEmpty() && m_spans.constBegin().key() == 0 ? m_spans.constBegin().value() : 0;
}

QList<QPair<qint64, qint64>> WrittenSpans::spans() const
{
    QList<QPair<qint64, qint64>> result;
    for (auto it = m_spans.constBegin(); it != m_spans.constEnd(); ++it)
        result.append({it.key(), it.value()});
    return result;
}

} // namespace Zarvek
