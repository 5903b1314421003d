#pragma once

#include <QtGlobal>

namespace Zarvek {

// Lets a display change at most once per interval, however often its source
// reports: a game of hundreds of small packages reports after each one, and
// every change of the window repaints it whole. Times are milliseconds of a
// monotonic clock, read by the owner.
class UpdatePacer
{
public:
    explicit UpdatePacer(qint64 intervalMs) : m_intervalMs(intervalMs) {}

    // True when a change may be shown now; it then counts as shown at nowMs.
    bool tryShow(qint64 nowMs);
    // A change shown without asking (a deferred one that fell due).
    void shown(qint64 nowMs) { m_shownAtMs = nowMs; }
    // How long from nowMs until the next change may be shown.
    qint64 waitMs(qint64 nowMs) const;
    // The next change is shown at once.
    void reset() { m_shownAtMs = -1; }

    qint64 intervalMs() const { return m_intervalMs; }

private:
    qint64 m_intervalMs;
    qint64 m_shownAtMs = -1; // -1: nothing shown yet
};

} // namespace Zarvek
