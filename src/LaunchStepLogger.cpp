#include "LaunchStepLogger.h"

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
    m_uuid = withoutBraces(uuid);
    m_pfId = pfId;
    m_channelId = channelId;
    m_launcherVersion = launcherVersion;
    m_gameVersion = gameVersion;
    m_cpu = QSysInfo::prettyProductName();
    m_system = QSysInfo::productType();
    m_systemVersion = QSysInfo::productVersion();
}

LaunchStepLogger::~LaunchStepLogger() = default;

LaunchStepLogger &LaunchStepLogger::operator=(const LaunchStepLogger &other)
{
    if (this == &other)
        return *this;
    m_uuid = other.m_uuid;
    m_pfId = other.m_pfId;
    m_channelId = other.m_channelId;
    m_launcherVersion = other.m_launcherVersion;
    m_gameVersion = other.m_gameVersion;
    m_cpu = other.m_cpu;
    m_system = other.m_system;
    m_systemVersion = other.m_systemVersion;
    m_lastTime = other.m_lastTime;
    return *this;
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
    params.insert(QStringLiteral("error_content"), msg + QStringLiteral(" : ") + detail);
    params.insert(QStringLiteral("cpu"), m_cpu);
    params.insert(QStringLiteral("system"), m_system);
    params.insert(QStringLiteral("system_version"), m_systemVersion);
    params.insert(QStringLiteral("error_url"), url);
    sendToServer(Utils::GetSignedUrl(m_bugLogUrl, params), true);
    qDebug() << "LaunchStep : " << toInt(step) << " ErrorCode :" << toInt(code) << msg << detail << url;
}

void LaunchStepLogger::logReportSent(bool failed)
{
    const QString detail = QStringLiteral("Step: ") + QString::number(m_step);
    if (failed)
        LauncherLogger::error(ErrorCode::Success, QStringLiteral("Launch step log sent"), detail);
    else
        LauncherLogger::info(QStringLiteral("Launch step log sent"), detail);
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

} // namespace Zarvek
