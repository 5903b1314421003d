#pragma once

#include <QtGlobal>

#include <optional>

namespace Zarvek {

// One incident of the download: the automatic attempts since bytes last
// flowed, what has been said of them, and which scheduled attempts are still
// wanted; with the file's stalls and refused answers, which count across
// incidents. A value the downloader holds and asks; end() is where an
// incident ends, whatever ends it (bytes flow again, the player or the owner
// takes over, the downloader gives up).
class RecoveryIncident
{
public:
    // "Attempt of attempts, in delayMs": -1 once a network interface is up.
    struct Announcement
    {
        int attempt = 0;
        int attempts = 0;
        int delayMs = 0;
        bool operator==(const Announcement &other) const
        {
            return attempt == other.attempt && attempts == other.attempts && delayMs == other.delayMs;
        }
    };

    // Scheduled attempts carry the token current when they were scheduled and
    // run only while it still is. A range's retries belong to the file's
    // course: resumed, paused, fetched another way, each is a new course.
    quint64 course() const { return m_course; }
    void newCourse() { ++m_course; }
    // The probe's next attempt and the automatic resume of the whole download
    // have one token: the latest scheduled is the one wanted.
    quint64 resumeToken() const { return m_resumeToken; }

    // A failed request is tried again after delayMs: said once per attempt.
    std::optional<Announcement> retry(int attempt, int delayMs);
    // The probe's next attempt (1-based); earlier ones go stale.
    int nextProbeAttempt();
    int probeAttempts() const { return m_probeAttempts; }
    // The whole download waits for an automatic resume, the attempt after a
    // range's retries; earlier ones go stale.
    int nextResume();
    int resumes() const { return m_resumes; }
    bool waitsForResume() const { return m_waitsForResume; }
    // The file's connections go on: nothing waits for an automatic resume, and
    // the range retries scheduled before belong to the last course.
    void resumed();

    // Nobody can be asked until an interface is up: said once, as the next attempt.
    std::optional<Announcement> waitForInterface();
    bool isWaitingForInterface() const { return m_waitingForInterface; }
    void stopWaitingForInterface() { m_waitingForInterface = false; }

    // A request of the file stalled: said with the file's stalls, or nothing
    // when they are spent and the downloader gives up.
    std::optional<Announcement> stall();
    int stalls() const { return m_stalls; }

    // An answer of the file refused and asked again.
    int refusedAnswers() const { return m_refusedAnswers; }
    void askedAgain() { ++m_refusedAnswers; }

    // Bytes flow again: true when that ends the incident (recovered is said);
    // an incident that waits for an interface goes on.
    bool receiving();
    bool isRecovering() const { return m_recovering; }

    // The incident is over: nothing said, counted or awaited of it stays, and
    // no automatic resume or probe attempt scheduled in it runs.
    void end();
    // The player (or the owner) resumes: the file's stalls count afresh.
    void forgetStalls() { m_stalls = 0; }
    // A file starts: its stalls, refused answers and probe attempts count afresh.
    void newFile();

private:
    quint64 m_course = 0;
    quint64 m_resumeToken = 0;
    int m_announced = 0; // highest attempt said
    int m_probeAttempts = 0;
    int m_resumes = 0;
    int m_stalls = 0;
    int m_refusedAnswers = 0;
    bool m_waitsForResume = false;
    bool m_recovering = false;
    bool m_waitingForInterface = false;
};

} // namespace Zarvek
