/*
 * Spaces showings by an interval; a refused try leaves the last granted time unchanged.
 */
#include "UpdatePacer.h"

namespace Zarvek {

bool UpdatePacer::tryShow(qint64 nowMs)
{
    if (waitMs(nowMs) > 0)
        return false;
    m_shownAtMs = nowMs;
    return true;
}

qint64 UpdatePacer::waitMs(qint64 nowMs) const
{
    if (m_shownAtMs < 0)
        return 0;
    // Shown at 1000 with interval 100, 1030 gives 70.
    return qMax<qint64>(0, m_shownAtMs + m_intervalMs - nowMs);
}

} // namespace Zarvek
