#pragma once

#include <QList>
#include <QtGlobal>

namespace Zarvek {

// Turns the download's progress reports into a speed and the average the
// remaining time is estimated from. The downloader reports once a second and
// once more after each file it verifies, so a game of many small packages
// reports several times a second: a report counts as bytes over the time that
// has passed, and only once enough time has passed to say much. Times are
// milliseconds of a monotonic clock, read by the owner.
class DownloadSpeedometer
{
public:
    enum class Reading {
        Baseline, // the first report since a restart, or a count that went back
        TooSoon,  // too little time since the last measurement: nothing new to say
        Measured, // bytesPerSecond() and averageBytesPerSecond() hold a new measurement
    };

    Reading report(qint64 bytesReceived, qint64 nowMs);
    // A download starts with bytesReceived already present: they are no
    // speed, the first report measures from here.
    void startAt(qint64 bytesReceived, qint64 nowMs);
    // The next report only sets the baseline.
    void restart();
    // While the download is paused no time passes for it: a resume goes on
    // from the count and the time the pause left.
    void pause(qint64 nowMs);
    void resume(qint64 nowMs);
    // While nothing arrives the baseline follows the count and the clock, so
    // the outage's empty seconds count for nothing.
    void follow(qint64 bytesReceived, qint64 nowMs);
    // Measurements taken before now no longer weigh on the average.
    void forgetMeasurements();

    qint64 bytesPerSecond() const { return m_lastRate; }
    double averageBytesPerSecond() const;

    // Reports closer together than this wait for a later one.
    static constexpr qint64 kShortestIntervalMs = 500;
    static constexpr int kMeasurementsAveraged = 10;

private:
    qint64 m_baselineBytes = -1;
    qint64 m_baselineAtMs = 0;
    qint64 m_pausedAtMs = -1; // -1: running
    qint64 m_lastRate = 0;
    QList<qint64> m_rates;
};

} // namespace Zarvek
