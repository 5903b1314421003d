/*
 * Decides which failures deserve another attempt, how long to wait before it, and what follows a
 * failed range or probe. The answers depend on the arguments and constants alone, so the callers
 * keep the counts.
 */
#include "RetryPolicy.h"

#include "BuildSettings.h"

namespace Zarvek {

const int RetryPolicy::kSilenceMs = BuildSettings::kDownloadRequestTimeoutSeconds * 1000;

bool RetryPolicy::isTransient(QNetworkReply::NetworkError err, int status)
{
    if (status == 408 || status == 425 || status == 429 || status == 500 || status == 502 || status == 503
        || status == 504)
        return true;
    // This comes before the switch, so a 505 is final although its UnknownServerError is listed as
    // transient below.
    if (status >= 400)
        return false;
    switch (err) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return true;
    default:
        return false;
    }
}

int RetryPolicy::waitBeforeAttempt(int attempt)
{
    attempt = qMax(1, attempt);
    // The wait doubles with each retry: attempt n waits the first delay times 2^(n-1).
    if (attempt <= kMaxRetries)
        return kFirstRetryDelayMs << (attempt - 1);
    // Later attempts double again from a base of their own. The shift stops at 16 and runs in 64
    // bits, so a high attempt number meets the cap instead of overflowing.
    const int resume = qMin(attempt - kMaxRetries - 1, 16);
    return int(qMin<qint64>(qint64(kFirstAutoResumeDelayMs) << resume, kLongestAutoResumeDelayMs));
}

RetryPolicy::Step RetryPolicy::afterRangeFailure(bool transient, bool reachable, int failures, int resumes, bool answered)
{
    if (!transient)
        return Step::GiveUp;
    if (!reachable)
        return Step::WaitForInterface;
    if (failures <= kMaxRetries)
        return Step::TryAgain;
    // With the retries used up, only failures without an answer lead on to the automatic resumes.
    if (answered)
        return Step::GiveUp;
    // The server fails for all of its ranges alike: the whole download waits.
    return resumes < kAutoResumeAttempts ? Step::ResumeLater : Step::GiveUp;
}

RetryPolicy::Step RetryPolicy::afterProbeFailure(bool transient, bool reachable, int attempts, bool answered)
{
    if (!transient)
        return Step::GiveUp;
    if (!reachable)
        return Step::WaitForInterface;
    // Unlike the <= for ranges, a count equal to the limit already gives up.
    return attempts < (answered ? kMaxRetries : kIncidentAttempts) ? Step::TryAgain : Step::GiveUp;
}

} // namespace Zarvek
