// The launcher program's start: configuration, version argument, window,
// start-up checks and the event loop, on the real program in a sandbox.
#include "BuildSettings.h"
#include "ConfigCipher.h"
#include "DebugText.h"
#include "LauncherConfigurator.h"
#include "LauncherConstants.h"
#include "LauncherSandbox.h"
#include "PrivateNetwork.h"
#include "platform/ExecutableName.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>

using namespace Zarvek;

namespace {

QString g_noPrivateNetwork;

// Whatever answers at a built-in service address: empty when the connection is refused.
QString answerAt(const char *serviceUrl)
{
    const QUrl url(QString::fromLatin1(serviceUrl));
    QTcpSocket socket;
    socket.connectToHost(url.host(), quint16(url.port()));
    if (socket.waitForConnected(10000))
        return url.toString() + QStringLiteral(" answers");
    return socket.error() == QAbstractSocket::ConnectionRefusedError ? QString()
                                                                      : url.toString() + QLatin1Char(' ') + socket.errorString();
}

} // namespace

class TestStartSequence : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LauncherSandbox> m_sandbox;

    void writeShippedConfiguration()
    {
        const QString config = QStringLiteral("{\"pf\": 3, \"channel_id\": 7, \"packageVersion\": 1000}");
        QFile file(m_sandbox->filePath(kConfigureFileName));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(ConfigCipher::encrypt(config, kConfigAesKey, kConfigAesIv).toLatin1());
    }

    void start(QProcess &launcher, const QStringList &arguments, const QString &language)
    {
        QProcessEnvironment env = m_sandbox->environment();
        env.insert(QStringLiteral("LANG"), language);
        env.insert(QStringLiteral("LC_ALL"), language);
        launcher.setProcessEnvironment(env);
        launcher.setWorkingDirectory(m_sandbox->dir());
        launcher.start(m_sandbox->filePath(Platform::executableName(QStringLiteral("ZarvekLauncher"))), arguments);
        QVERIFY(launcher.waitForStarted(10000));
    }

    QString diagnosticLog() const
    {
        QFile log(m_sandbox->filePath(QStringLiteral("ZarvekLauncher.log")));
        return log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()) : QString();
    }

    // The launcher check is the last before the event loop: once it is
    // logged, the start's checks (and the boxes they show) are done. False
    // when the launcher ended first or did not get there in time.
    bool startChecksDone(const QProcess &launcher) const
    {
        // The result is read again below, where the launcher's state decides.
        (void)QTest::qWaitFor(
            [&] {
                return DebugText::plain(diagnosticLog()).contains(QStringLiteral("LaunchStep : 71"))
                       || launcher.state() != QProcess::Running;
            },
            60000);
        return launcher.state() == QProcess::Running
               && DebugText::plain(diagnosticLog()).contains(QStringLiteral("LaunchStep : 71"));
    }

    QJsonObject savedConfiguration() const
    {
        QFile file(m_sandbox->filePath(kConfigureFileName));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(
                   ConfigCipher::decrypt(QString::fromLatin1(file.readAll()), kConfigAesKey, kConfigAesIv).toUtf8())
            .object();
    }

private slots:
    // The launcher asks the services built into it, on this machine's loopback:
    // in a network of the test's own nothing answers there, whatever else runs
    // on the machine (a stand-in publisher started by hand answers every request).
    void initTestCase()
    {
        if (g_noPrivateNetwork.isEmpty())
            return;
        for (const char *service : {BuildSettings::kConfigServiceUrl, BuildSettings::kConfigTestServiceUrl,
                                    BuildSettings::kStepLogServiceUrl, BuildSettings::kBugLogServiceUrl}) {
            const QString answer = answerAt(service);
            if (!answer.isEmpty())
                QSKIP(qPrintable(QStringLiteral("no network of the test's own (%1), and %2")
                                     .arg(g_noPrivateNetwork, answer)));
        }
    }

    void init()
    {
        m_sandbox = std::make_unique<LauncherSandbox>();
        QVERIFY(m_sandbox->installLauncherWithTextNotices());
    }

    void configurationThatDoesNotLoadEndsWithMinusOne()
    {
        QProcess launcher;
        start(launcher, {}, QStringLiteral("en_US.UTF-8"));
        QVERIFY(launcher.waitForFinished(60000));
        QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
        QCOMPARE(launcher.exitCode(), 255); // -1
        QString logged;
        QDirIterator it(m_sandbox->environment().value(QStringLiteral("XDG_DATA_HOME")), {QStringLiteral("zarvek.log")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile log(it.next());
            QVERIFY(log.open(QIODevice::ReadOnly));
            logged += QString::fromLocal8Bit(log.readAll());
        }
        QVERIFY2(logged.contains(QStringLiteral("Init Launcher Configurator faild")), qPrintable(logged));
    }

    void unreachableServiceWarnsAndTheLauncherRunsOn_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("version"); // "currentLauncherVersion" afterwards
        QTest::newRow("English system, no argument")
            << "en_US.UTF-8" << QStringList()
            << "[Warning] Network issue: Unable to connect to network or update program. Please check network connection"
            << "1000";
        QTest::newRow("Chinese system, version handed over")
            << "zh_CN.UTF-8" << QStringList{"1003"} << "[警告] 网络异常：无法连接网络及更新程序，请检查网络情况" << "1003";
        QTest::newRow("failed update leaves the version") << "en_US.UTF-8" << QStringList{"-1"} << "[Warning]" << "1000";
    }

    // The argument is a version, nothing else: not stored when it is no number.
    // No page loads here (no service answers), so whether a switch reaches the
    // web engine is seen in the journeys, where the publisher's page renders.
    void argumentThatIsNoVersion_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::newRow("letters") << "abc";
        QTest::newRow("a web engine switch") << "--renderer-cmd-prefix=/bin/true";
    }

    void argumentThatIsNoVersion()
    {
        QFETCH(QString, argument);
        writeShippedConfiguration();
        QProcess launcher;
        start(launcher, {argument}, QStringLiteral("en_US.UTF-8"));
        QVERIFY2(startChecksDone(launcher), qPrintable(diagnosticLog()));
        launcher.terminate();
        QVERIFY(launcher.waitForFinished(20000));
        QCOMPARE(savedConfiguration().value(kCurrentLauncherVersion).toVariant().toString(), QStringLiteral("1000"));
    }

    void unreachableServiceWarnsAndTheLauncherRunsOn()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, arguments);
        QFETCH(QString, notice);
        QFETCH(QString, version);
        writeShippedConfiguration();
        QProcess launcher;
        start(launcher, arguments, language);
        // The box comes before the launcher check: a box not shown by then will not come.
        QVERIFY2(startChecksDone(launcher), qPrintable(diagnosticLog()));
        launcher.terminate();
        QVERIFY(launcher.waitForFinished(20000));
        const QByteArray errors = launcher.readAllStandardError();
        QVERIFY2(QString::fromUtf8(errors).contains(QStringLiteral("notice critical ") + notice), errors.constData());
        // The web view shares OpenGL contexts with Qt Quick: the program says so
        // before its application object exists, or the engine warns.
        QVERIFY2(!errors.contains("AA_ShareOpenGLContexts"), errors.constData());
        const QString log = DebugText::plain(diagnosticLog());
        QVERIFY(log.contains(QStringLiteral("LaunchStep : 50 ErrorCode : 22")));
        QVERIFY(log.contains(QStringLiteral("LaunchStep : 50 ErrorCode : 53 Get data from php server error")));
        QCOMPARE(savedConfiguration().value(kCurrentLauncherVersion).toVariant().toString(), version);
    }
};

int main(int argc, char *argv[])
{
    // Before any thread starts.
    QString problem;
    if (!PrivateNetwork::enter(&problem))
        g_noPrivateNetwork = problem;
    QCoreApplication app(argc, argv);
    TestStartSequence test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_startsequence.moc"
