#include "LaunchStepLogger.h"

#include "BuildSettings.h"
#include "LauncherConstants.h"
#include "LauncherLogger.h"
#include "Utils.h"

#include "platform/http/HttpClient.h"
#include "platform/http/HttpRequest.h"

#include <QDateTime>
#include <QDebug>
#include <QRegularExpression>
#include <QSysInfo>

namespace Zarvek {

const QUrl kStepLogUrl(QString::fromLatin1(BuildSettings::kStepLogServiceUrl) +
                       QStringLiteral("/Api/ClientServer/starterStepLog"));
const QUrl kBugLogUrl(QString::fromLatin1(BuildSettings::kBugLogServiceUrl) +
                      QStringLiteral("/Api/ClientServer/starterBugLog"));

namespace {

quint64 systemSeconds()
{
    return QDateTime::currentDateTimeUtc().toTime_t();
}

QString withoutBraces(QString uuid)
{
    static const QRegularExpression braces(QStringLiteral("[{}]+"));
    return uuid.remove(braces);
}

// The bytes text takes in an address at most (every byte but the unreserved
// ones percent-encoded).
int encodedSize(const QString &text)
{
    return QUrl::toPercentEncoding(text).size();
}

// text, or its start marked as cut, within bytes once encoded (never half a
// surrogate pair).
QString within(const QString &text, int bytes)
{
    if (encodedSize(text) <= bytes)
        return text;
    const QString mark = QStringLiteral("...");
    int keep = 0;
    for (int used = encodedSize(mark); keep < text.size(); ++keep) {
        used += encodedSize(QString(text.at(keep)));
        if (used > bytes)
            break;
    }
    if (keep > 0 && text.at(keep - 1).isHighSurrogate())
        --keep;
    return text.left(keep) + mark;
}

} // namespace

LaunchStepLogger::LaunchStepLogger()
    : LaunchStepLogger(systemSeconds)
{
}

LaunchStepLogger::LaunchStepLogger(Clock clock)
    : m_httpClient(std::make_unique<Net::HttpClient>())
    , m_stepLogUrl(kStepLogUrl)
    , m_bugLogUrl(kBugLogUrl)
    , m_timeoutSeconds(BuildSettings::kReportTimeoutSeconds)
    , m_clock(std::move(clock))
{
    // The store builds its reporter first thing at the launcher's start: a
    // report sent before Init counts from there, not from 1970.
    m_lastTime = m_clock();
}

LaunchStepLogger::LaunchStepLogger(const QString &uuid, int pfId, int channelId, const quint64 &launcherVersion,
                                   const quint64 &gameVersion)
    : LaunchStepLogger()
{
    reidentify(uuid, pfId, channelId, launcherVersion, gameVersion);
}

LaunchStepLogger::~LaunchStepLogger() = default;

void LaunchStepLogger::reidentify(const QString &uuid, int pfId, int channelId, const quint64 &launcherVersion,
                                  const quint64 &gameVersion)
{
    m_uuid = withoutBraces(uuid);
    m_pfId = pfId;
    m_channelId = channelId;
    m_launcherVersion = launcherVersion;
    m_gameVersion = gameVersion;
    m_cpu = QSysInfo::prettyProductName();
    m_system = QSysInfo::productType();
    m_systemVersion = QSysInfo::productVersion();
    m_lastTime = m_clock();
}

void LaunchStepLogger::setLauncherVersion(const quint64 &version)
{
    m_launcherVersion = version;
}

void LaunchStepLogger::setGameVersion(const quint64 &version)
{
    m_gameVersion = version;
}

void LaunchStepLogger::setEndpoints(const QUrl &stepLogUrl, const QUrl &bugLogUrl)
{
    m_stepLogUrl = stepLogUrl;
    m_bugLogUrl = bugLogUrl;
}

void LaunchStepLogger::setTimeoutSeconds(int seconds)
{
    m_timeoutSeconds = seconds;
}

void LaunchStepLogger::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

QMap<QString, QString> LaunchStepLogger::buildParams()
{
    QMap<QString, QString> params;
    params.insert(QStringLiteral("uuid"), m_uuid);
    params.insert(QStringLiteral("pf_id"), QString::number(m_pfId));
    params.insert(QStringLiteral("channel_id"), QString::number(m_channelId));
    params.insert(QStringLiteral("launcher_version"), QString::number(m_launcherVersion));
    params.insert(QStringLiteral("game_version"), QString::number(m_gameVersion));
    params.insert(QStringLiteral("step"), QString::number(m_step));
    const quint64 now = m_clock();
    params.insert(QStringLiteral("deviceTime"), QString::number(now));
    // Whole seconds since the previous report; a clock set back counts as no time.
    params.insert(QStringLiteral("costTime"), QString::number(now >= m_lastTime ? now - m_lastTime : 0));
    m_lastTime = now;
    return params;
}

void LaunchStepLogger::logStep(const LaunchStep &step, const QString &)
{
    m_step = toInt(step);
    sendToServer(Utils::GetSignedUrl(m_stepLogUrl, buildParams()), false);
}

void LaunchStepLogger::logErrorStep(const LaunchStep &step, const ErrorCode &code, const QString &msg,
                                    const QString &detail, const QString &url)
{
    m_step = toInt(step);
    QMap<QString, QString> params = buildParams();
    const QString content = QStringLiteral("error_content");
    const QString address = QStringLiteral("error_url");
    params.insert(QStringLiteral("cpu"), m_cpu);
    params.insert(QStringLiteral("system"), m_system);
    params.insert(QStringLiteral("system_version"), m_systemVersion);
    // The report is a GET: a server answers an address past its limit with 414
    // and the report is lost. What the fixed items leave is shared by the two
    // texts, cut at their ends: the address of the failure gets up to a third
    // when the content needs more (its start says what failed).
    params.insert(content, QString());
    params.insert(address, QString());
    const int room = qMax(0, kLongestReportAddress - int(Utils::GetSignedUrl(m_bugLogUrl, params).toEncoded().size()));
    // A text longer than the address cannot fit whatever its encoding.
    const QString fullContent = (msg + QStringLiteral(" : ") + detail).left(kLongestReportAddress);
    const QString fullUrl = url.left(kLongestReportAddress);
    const int urlRoom = qMin(encodedSize(fullUrl), qMax(room / 3, room - encodedSize(fullContent)));
    params.insert(content, within(fullContent, room - urlRoom));
    params.insert(address, within(fullUrl, urlRoom));
    const QUrl report = Utils::GetSignedUrl(m_bugLogUrl, params);
    sendToServer(report, true);
    // The local log keeps no more of a text than a report could carry.
    qDebug() << "LaunchStep : " << toInt(step) << " ErrorCode :" << toInt(code) << msg
             << detail.left(kLongestReportAddress) << url.left(kLongestReportAddress);
}

void LaunchStepLogger::sendToServer(const QUrl &url, bool block)
{
    m_httpClient->get(url.toString())
        .onSuccess([](const QByteArray &) {})
        .onFailed([url](const QString &) { qDebug() << "upload url error: " << url; })
        .timeout(m_timeoutSeconds)
        .block(block)
        .exec();
}

// ---- Kept for the class's named interface: no caller in this system

void LaunchStepLogger::logReportSent(bool failed)
{
    const QString detail = QStringLiteral("Step: ") + QString::number(m_step);
    if (failed)
        LauncherLogger::error(ErrorCode::Success, QStringLiteral("Launch step log sent"), detail);
    else
        LauncherLogger::info(QStringLiteral("Launch step log sent"), detail);
}

} // namespace Zarvek
