/*
 * Runs the publisher script as a child process and tells tests where it serves. start() picks
 * ports, launches the script and reads its output until it reports being ready, and publish() runs
 * the script a second time beside the serving one. Both build their command line in arguments()
 * from the same root folder and port members, so publish() belongs after start(), which sets the
 * ports. The URL getters read those ports too, while the log readers work from the access log
 * nginx leaves under the root.
 */
#include "StandInPublisher.h"

#include "TestPaths.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

namespace {

// A port nobody listens on right now (the kernel's choice for an ephemeral bind).
quint16 freePort()
{
    // The probe gives its port up again when it goes out of scope, so the number is free for nginx
    // but not reserved. 0 means that no port could be bound.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

QString script()
{
    return QDir(TestPaths::sourceDir()).filePath(QStringLiteral("tools/publisher/run.sh"));
}

} // namespace

StandInPublisher::StandInPublisher()
{
    // Standard error joins standard output, so one readAll() sees both the ready message and
    // whatever explains a failure.
    m_server.setProcessChannelMode(QProcess::MergedChannels);
}

StandInPublisher::~StandInPublisher()
{
    stop();
}

QStringList StandInPublisher::arguments(const Options &options, bool publishOnly) const
{
    QStringList args{script(),
                     QStringLiteral("--root"), m_root.path(),
                     QStringLiteral("--bin-dir"), TestPaths::binDir(),
                     QStringLiteral("--game-version"), QString::number(options.gameVersion),
                     QStringLiteral("--launcher-version"), QString::number(options.launcherVersion),
                     QStringLiteral("--config-port"), QString::number(m_configPort),
                     QStringLiteral("--test-port"), QString::number(m_testPort),
                     QStringLiteral("--game-port"), QString::number(m_gamePort),
                     QStringLiteral("--launcher-port"), QString::number(m_launcherPort),
                     QStringLiteral("--filler-bytes"), QString::number(options.fillerBytes)};
    // Empty options add no flag at all, so the script is never handed an empty value.
    if (!options.volumeSize.isEmpty())
        args << QStringLiteral("--volume-size") << options.volumeSize;
    if (!options.limitRate.isEmpty())
        args << QStringLiteral("--limit-rate") << options.limitRate;
    if (!options.gameCdnUrl.isEmpty())
        args << QStringLiteral("--game-cdn-url") << options.gameCdnUrl;
    if (publishOnly)
        args << QStringLiteral("--publish-only");
    return args;
}

bool StandInPublisher::start(const Options &options)
{
    // A QProcess that is still running cannot be started again, and the folder removed next is the
    // one being served.
    stop();
    // Every start publishes afresh: versions of an earlier start would stay listed.
    QDir(QDir(m_root.path()).filePath(QStringLiteral("www"))).removeRecursively();
    // Ports are chosen afresh for every try: another program may take one between
    // the probe and nginx's bind.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // A port named in the options stays the same on all three attempts; the others are drawn
        // again.
        m_configPort = options.configPort ? options.configPort : freePort();
        m_testPort = options.testPort ? options.testPort : freePort();
        m_gamePort = freePort();
        m_launcherPort = freePort();
        m_server.start(QStringLiteral("bash"), arguments(options, false));
        // When bash itself cannot be launched, other ports would not help, so this returns without
        // another attempt.
        if (!m_server.waitForStarted(10000)) {
            m_errorText = m_server.errorString();
            return false;
        }
        QByteArray output;
        const QDeadlineTimer deadline(60000);
        // Output is gathered across reads because the ready message may arrive in two pieces. The
        // loop wakes at least every 200 ms and ends when the script exits or 60 seconds have
        // passed.
        while (!deadline.hasExpired() && m_server.state() == QProcess::Running) {
            m_server.waitForReadyRead(200);
            output += m_server.readAll();
            if (output.contains("publisher ready"))
                return true;
        }
        // Picks up what the script wrote between the last read and its exit, often the reason it
        // failed. After three failures errorText() holds the last attempt's output.
        output += m_server.readAll();
        m_errorText = QString::fromUtf8(output);
        stop();
    }
    return false;
}

bool StandInPublisher::publish(const Options &options)
{
    // A process of its own, since m_server is busy serving. A timeout, a crash and a nonzero exit
    // code all count as failure.
    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QStringLiteral("bash"), arguments(options, true));
    if (!run.waitForFinished(120000) || run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0) {
        m_errorText = QString::fromUtf8(run.readAll());
        return false;
    }
    return true;
}

void StandInPublisher::stop()
{
    if (m_server.state() == QProcess::NotRunning)
        return;
    m_server.terminate(); // the script stops nginx on its way out
    // The waits are bounded, so a script that ignores the request to end holds a test up for about
    // 20 seconds at most.
    if (!m_server.waitForFinished(15000)) {
        m_server.kill();
        m_server.waitForFinished(5000);
    }
}

QString StandInPublisher::configServiceUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_configPort);
}

QString StandInPublisher::reportTestUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_testPort);
}

QString StandInPublisher::gameCdnUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(m_gamePort);
}

QString StandInPublisher::launcherCdnUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(m_launcherPort);
}

QString StandInPublisher::gameFile(const QString &relativePath) const
{
    return QDir(m_root.path()).filePath(QStringLiteral("www/game/") + relativePath);
}

QStringList StandInPublisher::accessLog() const
{
    QFile log(QDir(m_root.path()).filePath(QStringLiteral("nginx/logs/access.log")));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList StandInPublisher::requests(const QString &pathPrefix) const
{
    // Captures the URI: from 8081 200 "GET /Package.json?v=2" it takes /Package.json?v=2. Entries
    // of another shape are passed over.
    static const QRegularExpression line(QStringLiteral("^\\d+ \\d+ \"[A-Z]+ (\\S+)\"$"));
    QStringList uris;
    for (const QString &entry : accessLog()) {
        const QRegularExpressionMatch match = line.match(entry);
        if (match.hasMatch() && match.captured(1).startsWith(pathPrefix))
            uris.append(match.captured(1));
    }
    return uris;
}

QJsonArray StandInPublisher::firstPackageVolumes(const QByteArray &packageList)
{
    // A missing key, a wrong type or an empty list becomes an empty value along this chain, so
    // malformed input ends as an empty array.
    return QJsonDocument::fromJson(packageList)
        .object()
        .value(QStringLiteral("full_package_list"))
        .toArray()
        .first()
        .toObject()
        .value(QStringLiteral("sub_package_list"))
        .toArray();
}
