/*
 * Counts the attempts, resumes and stalls of a download in trouble and decides which of them are
 * announced. An incident lasts until bytes arrive or end() is called. The tokens are only
 * incremented, never reset, so a stale attempt can be told from the current one.
 */
#include "RecoveryIncident.h"

#include "RetryPolicy.h"

namespace Zarvek {

std::optional<RecoveryIncident::Announcement> RecoveryIncident::retry(int attempt, int delayMs)
{
    m_recovering = true;
    // Ranges failing side by side report the same number: of attempts 1, 1 and 2, the second stays
    // silent.
    if (attempt <= m_announced)
        return std::nullopt;
    m_announced = attempt;
    return Announcement{attempt, RetryPolicy::kIncidentAttempts, delayMs};
}

int RecoveryIncident::nextProbeAttempt()
{
    ++m_resumeToken;
    return ++m_probeAttempts;
}

int RecoveryIncident::nextResume()
{
    ++m_resumeToken;
    m_waitsForResume = true;
    // Resumes are numbered on from the range retries, so that RetryPolicy::waitBeforeAttempt()
    // gives them the longer delays.
    return RetryPolicy::kMaxRetries + ++m_resumes;
}

void RecoveryIncident::resumed()
{
    m_waitsForResume = false;
    ++m_course;
}

std::optional<RecoveryIncident::Announcement> RecoveryIncident::waitForInterface()
{
    if (m_waitingForInterface)
        return std::nullopt;
    m_waitingForInterface = true;
    m_recovering = true;
    return Announcement{m_announced + 1, RetryPolicy::kIncidentAttempts, -1};
}

std::optional<RecoveryIncident::Announcement> RecoveryIncident::stall()
{
    // Stalls count per file: end() leaves them standing and newFile() resets them.
    if (RetryPolicy::stallsSpent(++m_stalls))
        return std::nullopt;
    m_recovering = true;
    return Announcement{m_stalls, RetryPolicy::kMaxStallsPerFile, 0};
}

bool RecoveryIncident::receiving()
{
    // Late bytes do not end an incident that waits for an interface.
    if (!m_recovering || m_waitingForInterface)
        return false;
    end();
    return true;
}

void RecoveryIncident::end()
{
    ++m_resumeToken;
    m_announced = 0;
    m_probeAttempts = 0;
    m_resumes = 0;
    m_waitsForResume = false;
    m_recovering = false;
    m_waitingForInterface = false;
}

void RecoveryIncident::newFile()
{
    m_stalls = 0;
    m_refusedAnswers = 0;
    m_probeAttempts = 0;
}

} // namespace Zarvek
