#include "DownloadSpeedometer.h"

#include <QElapsedTimer>

namespace Zarvek {

namespace {

qint64 processClockMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}

} // namespace

DownloadSpeedometer::DownloadSpeedometer(Clock clock)
{
    setClock(std::move(clock));
}

void DownloadSpeedometer::setClock(Clock clock)
{
    m_clock = clock ? std::move(clock) : Clock(processClockMs);
}

DownloadSpeedometer::Reading DownloadSpeedometer::report(qint64 bytesReceived)
{
    const qint64 now = m_clock();
    if (m_baselineBytes < 0 || bytesReceived < m_baselineBytes) {
        restart();
        m_baselineBytes = bytesReceived;
        m_baselineAtMs = now;
        return Reading::Baseline;
    }
    const qint64 elapsed = now - m_baselineAtMs;
    if (elapsed < kShortestIntervalMs)
        return Reading::TooSoon;
    m_lastRate = (bytesReceived - m_baselineBytes) * 1000 / elapsed;
    m_rates.append(m_lastRate);
    if (m_rates.size() > kMeasurementsAveraged)
        m_rates.removeFirst();
    m_baselineBytes = bytesReceived;
    m_baselineAtMs = now;
    return Reading::Measured;
}

void DownloadSpeedometer::restart()
{
    m_baselineBytes = -1;
    m_rates.clear();
}

void DownloadSpeedometer::follow(qint64 bytesReceived)
{
    const qint64 now = m_clock();
    if (m_baselineBytes < 0)
        return;
    m_baselineBytes = bytesReceived;
    m_baselineAtMs = now;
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
