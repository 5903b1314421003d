#pragma once

#include <QNetworkReply>

namespace Zarvek {

// Whether a failure is tried again by itself, after how long, and when the
// download gives up. One incident's automatic attempts are a failed range's
// retries (the other ranges go on), then resumes of the whole download; a
// failed probe is tried as often. The resumes are for a lost network: a server
// that answered but brought nothing new, or whose answer is refused for what it
// is, answers the same when asked again, and is given up on once a range's
// retries are spent. A server that keeps stalling, or a file whose digest keeps
// failing, ends the attempts too.
class RetryPolicy
{
public:
    // A failed range is asked again this often, after 1, 2, 4... seconds,
    // while the other ranges go on; then the download pauses.
    static constexpr int kMaxRetries = 3;
    static constexpr int kFirstRetryDelayMs = 1000;
    // After a pause for a failure of the server, the download resumes by itself
    // this often, waiting twice as long each time up to the longest wait.
    static constexpr int kAutoResumeAttempts = 10;
    static constexpr int kFirstAutoResumeDelayMs = 5000;
    static constexpr int kLongestAutoResumeDelayMs = 300000;
    static constexpr int kIncidentAttempts = kMaxRetries + kAutoResumeAttempts;
    // How long a request may bring nothing (no answer, no next bytes)
    // before it is asked again; the probe's bound too. The build's setting.
    static const int kSilenceMs;
    // Stalls of one file (no data for the silence, or less than the low-speed
    // floor) before the download gives up on a server too slow.
    static constexpr int kMaxStallsPerFile = 10;
    // A request that brings less than this many bytes a second over the
    // silence is a stall, as curl's speed-limit and speed-time.
    static constexpr int kDefaultLowSpeedBytesPerSecond = 1024;
    // Downloads of one file whose digest did not match, before the queue fails.
    static constexpr int kMaxDigestAttempts = 3;

    // Failures that pass by themselves: the same request may succeed a moment later.
    static bool isTransient(QNetworkReply::NetworkError err, int status);
    // The wait before an incident's attempt (1-based).
    static int waitBeforeAttempt(int attempt);

    enum class Step {
        WaitForInterface, // nobody to ask until a network interface is up
        TryAgain,         // the failed request (a range, or the probe) after waitBeforeAttempt
        ResumeLater,      // the whole download pauses and resumes by itself
        GiveUp,           // the player decides
    };
    // A range failed; reachable: its server can be reached as far as the
    // machine's interfaces tell; failures: the range's in a row, this one
    // included; resumes: the incident's automatic resumes so far; answered:
    // the server answered this request, but brought nothing new or an answer
    // refused for what it is.
    static Step afterRangeFailure(bool transient, bool reachable, int failures, int resumes, bool answered);
    // The probe failed; attempts: its automatic attempts in the incident so
    // far; answered: as for a range.
    static Step afterProbeFailure(bool transient, bool reachable, int attempts, bool answered);
    // The file stalled for the stalls-th time.
    static bool stallsSpent(int stalls) { return stalls > kMaxStallsPerFile; }
    // The file's digest did not match for the attempts-th time.
    static bool digestAttemptsSpent(int attempts) { return attempts >= kMaxDigestAttempts; }
};

} // namespace Zarvek
