#pragma once

#include "RecoveryIncident.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace Zarvek {

class NetworkStatusSource;
class PeekGate;
class RetryTimer;

// How the download tries again by itself: each automatic attempt is waited for
// on the retry timer, said once (reconnecting), and run once a peek at the
// file's answers is done, only while it is still wanted; the wait for a network
// interface, and the bytes that flow again (recovered). What was tried and said
// is the incident's.
class Reconnection : public QObject
{
    Q_OBJECT
public:
    // status is not owned; nullptr watches the system's interfaces.
    Reconnection(NetworkStatusSource *status, PeekGate *peeks, QObject *parent = nullptr);
    ~Reconnection() override;

    // The waits between attempts; not owned, nullptr for Qt's timers.
    void setRetryTimer(RetryTimer *timer);
    RecoveryIncident &incident() { return m_incident; }
    const RecoveryIncident &incident() const { return m_incident; }
    // Whether requests to host can go out as far as the machine's interfaces tell.
    bool reaches(const QString &host);

    // A failed range is asked again after the wait of its failures-th
    // attempt, while the file keeps its course.
    void retryRange(int failures, std::function<void()> attempt);
    // The probe is sent again after the wait of its next attempt.
    void retryProbe(std::function<void()> attempt);
    // The whole download resumes after the wait of the incident's next resume.
    void resumeLater(std::function<void()> attempt);
    // Nobody can be asked until an interface is up; the watch sees to it.
    void waitForInterface();
    // A request stalled: false when the file's stalls are spent.
    bool stalled();
    // Bytes flow: recovered is said when that ends the incident.
    void receiving();

    // The network watch's look: true once an interface is back for an
    // incident that waits for one while the download runs.
    bool interfaceBack(bool running);

signals:
    // attempt of at most attempts, in delayMs (-1: when an interface comes back).
    void reconnecting(int attempt, int attempts, int delayMs);
    void recovered();

private:
    // Which token an attempt carries: the file's course, or the latest resume.
    enum class Wanted { WhileCourse, WhileLatest };
    quint64 token(Wanted wanted) const;
    void schedule(const char *what, int attempt, Wanted wanted, std::function<void()> run);
    void announce(const std::optional<RecoveryIncident::Announcement> &announcement);

    std::unique_ptr<NetworkStatusSource> m_ownStatus;
    NetworkStatusSource *m_status;
    std::unique_ptr<RetryTimer> m_ownRetryTimer;
    RetryTimer *m_retryTimer;
    PeekGate *m_peeks;
    RecoveryIncident m_incident;
    bool m_online = true;
};

} // namespace Zarvek
