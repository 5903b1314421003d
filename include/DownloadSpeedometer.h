#pragma once

#include <QList>
#include <QtGlobal>

#include <functional>

namespace Zarvek {

// Turns the download's progress reports into a speed and the average the
// remaining time is estimated from. The downloader reports once a second and
// once more after each file it verifies, so a game of many small packages
// reports several times a second: a report counts as bytes over the time the
// clock says has passed, and only once enough time has passed to say much.
class DownloadSpeedometer
{
public:
    // Milliseconds of a monotonic clock; the default is the process's own.
    using Clock = std::function<qint64()>;

    enum class Reading {
        Baseline, // the first report since a restart, or a count that went back
        TooSoon,  // too little time since the last measurement: nothing new to say
        Measured, // bytesPerSecond() and averageBytesPerSecond() hold a new measurement
    };

    explicit DownloadSpeedometer(Clock clock = Clock());
    void setClock(Clock clock);

    // Reads the clock once.
    Reading report(qint64 bytesReceived);
    // The next report only sets the baseline.
    void restart();
    // While nothing arrives the baseline follows the count and the clock, so
    // the outage's empty seconds count for nothing; reads the clock once.
    void follow(qint64 bytesReceived);
    // Measurements taken before now no longer weigh on the average.
    void forgetMeasurements();

    qint64 bytesPerSecond() const { return m_lastRate; }
    double averageBytesPerSecond() const;

    // Reports closer together than this wait for a later one.
    static constexpr qint64 kShortestIntervalMs = 500;
    static constexpr int kMeasurementsAveraged = 10;

private:
    Clock m_clock;
    qint64 m_baselineBytes = -1;
    qint64 m_baselineAtMs = 0;
    qint64 m_lastRate = 0;
    QList<qint64> m_rates;
};

} // namespace Zarvek
