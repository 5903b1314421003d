/*
 * Schedules the retries, resumes and waits of an interrupted download and signals them as
 * reconnecting or recovered. m_incident does the counting and decides what is announced; this
 * class adds the timer, the peek gate and the network status. An attempt carries the token that
 * was current when it was planned, and is dropped if that token has moved on by the time it would
 * run.
 */
#include "Reconnection.h"

#include "NetworkStatus.h"
#include "PeekGate.h"
#include "RetryPolicy.h"
#include "RetryTimer.h"

#include <QDebug>

namespace Zarvek {

Reconnection::Reconnection(NetworkStatusSource *status, PeekGate *peeks, QObject *parent)
    : QObject(parent)
    , m_ownRetryTimer(std::make_unique<QtRetryTimer>())
    , m_retryTimer(m_ownRetryTimer.get())
    , m_peeks(peeks)
{
    // Without a source from the caller one is made here and owned by this object.
    if (!status) {
        m_ownStatus = std::make_unique<SystemNetworkStatus>();
        status = m_ownStatus.get();
    }
    m_status = status;
}

Reconnection::~Reconnection() = default;

void Reconnection::setRetryTimer(RetryTimer *timer)
{
    m_retryTimer = timer ? timer : m_ownRetryTimer.get();
}

bool Reconnection::reaches(const QString &host)
{
    return m_status->reaches(host);
}

quint64 Reconnection::token(Wanted wanted) const
{
    // A WhileCourse attempt goes stale when resumed() starts a new course, a WhileLatest one when
    // a later probe or resume is counted or the incident ends.
    return wanted == Wanted::WhileCourse ? m_incident.course() : m_incident.resumeToken();
}

void Reconnection::schedule(const char *what, int attempt, Wanted wanted, std::function<void()> run)
{
    const int delay = RetryPolicy::waitBeforeAttempt(attempt);
    qDebug() << what << "in" << delay << "ms, attempt" << attempt;
    announce(m_incident.retry(attempt, delay));
    m_retryTimer->callAfter(delay, this, [this, wanted, scheduled = token(wanted), run = std::move(run)] {
        // The token is compared after both the delay and the gate, since the attempt can be
        // superseded during either wait.
        m_peeks->afterPeek([this, wanted, scheduled, run] {
            if (scheduled == token(wanted))
                run();
        });
    });
}

void Reconnection::retryRange(int failures, std::function<void()> attempt)
{
    // Counting a range retry moves no token, so several ranges can wait side by side. Zero
    // failures are taken as the first attempt.
    schedule("retrying a range", qMax(1, failures), Wanted::WhileCourse, std::move(attempt));
}

void Reconnection::retryProbe(std::function<void()> attempt)
{
    // The counter moves the token before schedule() reads it, which outdates probes and resumes
    // planned earlier.
    schedule("asking for the file again", m_incident.nextProbeAttempt(), Wanted::WhileLatest, std::move(attempt));
}

void Reconnection::resumeLater(std::function<void()> attempt)
{
    schedule("resuming by itself", m_incident.nextResume(), Wanted::WhileLatest, std::move(attempt));
}

void Reconnection::waitForInterface()
{
    m_online = false; // the watch goes on once it sees an interface
    const std::optional<RecoveryIncident::Announcement> waiting = m_incident.waitForInterface();
    if (waiting)
        qDebug() << "waiting for a network interface";
    announce(waiting);
}

bool Reconnection::stalled()
{
    // Nothing comes back once the file's stalls are spent; the caller then gets false and no
    // signal is sent.
    const std::optional<RecoveryIncident::Announcement> stall = m_incident.stall();
    announce(stall);
    return stall.has_value();
}

void Reconnection::receiving()
{
    if (m_incident.receiving())
        emit recovered();
}

// Only what the loss of every interface interrupted goes on: a download the
// player paused, or one given up on, waits for the player.
bool Reconnection::interfaceBack(bool running)
{
    if (!m_status->isOnline()) {
        if (m_online)
            qDebug() << "网络断开";
        m_online = false;
        return false;
    }
    // Only the change from offline to online counts, so repeated checks while online resume
    // nothing.
    if (m_online)
        return false;
    m_online = true;
    if (!m_incident.isWaitingForInterface() || !running)
        return false;
    qDebug() << "网络恢复，开始自动重新下载任务";
    m_incident.stopWaitingForInterface();
    return true;
}

void Reconnection::announce(const std::optional<RecoveryIncident::Announcement> &announcement)
{
    if (announcement)
        emit reconnecting(announcement->attempt, announcement->attempts, announcement->delayMs);
}

} // namespace Zarvek
