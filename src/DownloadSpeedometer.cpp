/*
 * Computes download rates from running byte counts and times given by the caller, and averages the
 * latest ones. Each measurement runs from a baseline, a byte count with its time, which then moves
 * up to the new report. A negative byte baseline means there is none yet.
 */
#include "DownloadSpeedometer.h"

namespace Zarvek {

DownloadSpeedometer::Reading DownloadSpeedometer::report(qint64 bytesReceived, qint64 nowMs)
{
    if (m_baselineBytes < 0 || bytesReceived < m_baselineBytes) {
        startAt(bytesReceived, nowMs);
        return Reading::Baseline;
    }
    // A report while paused (the last bytes in flight) counts up to the pause.
    const qint64 now = m_pausedAtMs >= 0 ? m_pausedAtMs : nowMs;
    const qint64 elapsed = now - m_baselineAtMs;
    // The baseline stays put, so these bytes count in the next measurement.
    if (elapsed < kShortestIntervalMs)
        return Reading::TooSoon;
    // Times are in milliseconds: 500000 bytes in 250 ms give 2000000 bytes per second.
    m_lastRate = (bytesReceived - m_baselineBytes) * 1000 / elapsed;
    m_rates.append(m_lastRate);
    if (m_rates.size() > kMeasurementsAveraged)
        m_rates.removeFirst();
    m_baselineBytes = bytesReceived;
    m_baselineAtMs = now;
    return Reading::Measured;
}

void DownloadSpeedometer::startAt(qint64 bytesReceived, qint64 nowMs)
{
    restart();
    m_baselineBytes = bytesReceived;
    m_baselineAtMs = nowMs;
}

void DownloadSpeedometer::restart()
{
    m_baselineBytes = -1;
    m_pausedAtMs = -1;
    m_rates.clear();
}

void DownloadSpeedometer::pause(qint64 nowMs)
{
    if (m_pausedAtMs < 0)
        m_pausedAtMs = nowMs;
}

void DownloadSpeedometer::resume(qint64 nowMs)
{
    if (m_pausedAtMs < 0)
        return;
    // Baseline at 1000, paused at 1500, resumed at 4500: it moves to 4000, which keeps the 500 ms
    // before the pause.
    m_baselineAtMs += nowMs - m_pausedAtMs;
    m_pausedAtMs = -1;
}

void DownloadSpeedometer::follow(qint64 bytesReceived, qint64 nowMs)
{
    if (m_baselineBytes < 0)
        return;
    m_baselineBytes = bytesReceived;
    m_baselineAtMs = nowMs;
}

void DownloadSpeedometer::forgetMeasurements()
{
    m_rates.clear();
}

double DownloadSpeedometer::averageBytesPerSecond() const
{
    if (m_rates.isEmpty())
        return 0;
    double sum = 0;
    for (qint64 rate : m_rates)
        sum += static_cast<double>(rate);
    return sum / m_rates.size();
}

} // namespace Zarvek
