/*
 * Turns received bytes into a progress figure that does not fall between calls of begin() and does
 * not pass a known total.
 */
#include "ProgressCount.h"

namespace Zarvek {

void ProgressCount::begin(qint64 received, qint64 total)
{
    m_received = received;
    m_total = total;
    m_shown = 0;
}

qint64 ProgressCount::shown(qint64 written, qint64 fileSize)
{
    // Bytes written past the file's size are not counted; a negative size sets no cap.
    const qint64 current = m_received + (fileSize >= 0 ? qMin(written, fileSize) : written);
    m_shown = qMax(m_shown, current);
    if (m_total > 0)
        m_shown = qMin(m_shown, m_total);
    return m_shown;
}

} // namespace Zarvek
