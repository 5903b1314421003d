#pragma once

#include "ResultCodes.h"

#include <QMap>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace Net {
class HttpClient;
}

namespace Zarvek {

// Where step reports and error reports are sent.
extern const QUrl kStepLogUrl;
extern const QUrl kBugLogUrl;

// Tells the publisher's step-log service how far each launch got and what went
// wrong: a step report is sent in the background, an error report holds its
// caller (in a local event loop) until answered or timed out.
class LaunchStepLogger
{
public:
    using Clock = std::function<quint64()>;

    // The longest address an error report is sent to, in bytes once encoded:
    // within what every common server accepts in a request line (IIS takes a
    // query of 2048 bytes by default, nginx and Apache about 8 KiB). Longer
    // texts are cut at their ends.
    static constexpr int kLongestReportAddress = 2000;

    LaunchStepLogger();
    // Reads the time from clock (seconds since 1970, UTC), from its construction on.
    explicit LaunchStepLogger(Clock clock);
    // Built identified (see reidentify).
    LaunchStepLogger(const QString &uuid, int pfId, int channelId, const quint64 &launcherVersion,
                     const quint64 &gameVersion);
    ~LaunchStepLogger();

    LaunchStepLogger(const LaunchStepLogger &) = delete;
    LaunchStepLogger &operator=(const LaunchStepLogger &) = delete;

    // Who the following reports speak for: the install id (every "{" and "}"
    // removed), the platform and channel ids, both versions and the system's
    // texts; "costTime" counts from now. The HTTP client, the step, the
    // endpoints and the clock stay: reports in flight go on.
    void reidentify(const QString &uuid, int pfId, int channelId, const quint64 &launcherVersion,
                    const quint64 &gameVersion);

    void setLauncherVersion(const quint64 &version);
    void setGameVersion(const quint64 &version);

    void logStep(const LaunchStep &step, const QString &text);
    void logErrorStep(const LaunchStep &step, const ErrorCode &code, const QString &msg, const QString &detail,
                      const QString &url);

    // Where the reports go and how long one may take (defaults: the build settings).
    void setEndpoints(const QUrl &stepLogUrl, const QUrl &bugLogUrl);
    void setTimeoutSeconds(int seconds);
    // Seconds since 1970 (UTC); replaceable so report times can be checked.
    void setClock(Clock clock);

    // ---- Kept for the class's named interface: no caller in this system.
    // Writes that a report was sent to the local error log.
    void logReportSent(bool failed);

private:
    QMap<QString, QString> buildParams();
    void sendToServer(const QUrl &url, bool block);

    QString m_uuid;
    int m_pfId = 0;
    int m_channelId = 0;
    quint64 m_launcherVersion = 0;
    quint64 m_gameVersion = 0;
    QString m_cpu;
    QString m_system;
    QString m_systemVersion;
    quint64 m_lastTime = 0;
    int m_step = 0;
    std::unique_ptr<Net::HttpClient> m_httpClient;

    QUrl m_stepLogUrl;
    QUrl m_bugLogUrl;
    int m_timeoutSeconds;
    Clock m_clock;
};

} // namespace Zarvek
