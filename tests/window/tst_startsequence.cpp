// The launcher program's start: configuration, version argument, window,
// start-up checks and the event loop, on the real program in a sandbox.
#include "ConfigCipher.h"
#include "LauncherConfigurator.h"
#include "LauncherConstants.h"
#include "LauncherSandbox.h"
#include "platform/ExecutableName.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

using namespace Zarvek;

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
        // The launcher check comes last before the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(diagnosticLog().contains(QStringLiteral("LaunchStep :  71")), 60000);
        QCOMPARE(launcher.state(), QProcess::Running);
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
        QByteArray errors;
        QTRY_VERIFY_WITH_TIMEOUT((errors += launcher.readAllStandardError()).contains("notice critical")
                                     || launcher.state() != QProcess::Running,
                                 60000);
        QVERIFY2(QString::fromUtf8(errors).contains(notice), errors.constData());
        // The web view shares OpenGL contexts with Qt Quick: the program says so
        // before its application object exists, or the engine warns.
        QVERIFY2(!errors.contains("AA_ShareOpenGLContexts"), errors.constData());
        // After the box the checks go on (the launcher check, the last of them,
        // finds no server version) and the event loop runs.
        QTRY_VERIFY_WITH_TIMEOUT(diagnosticLog().contains(QStringLiteral("LaunchStep :  71")), 60000);
        QCOMPARE(launcher.state(), QProcess::Running);
        const QString log = diagnosticLog();
        QVERIFY(log.contains(QStringLiteral("LaunchStep :  50  ErrorCode : 22")));
        QVERIFY(log.contains(QStringLiteral("LaunchStep :  50  ErrorCode : 53 \"Get data from php server error\"")));
        launcher.terminate();
        QVERIFY(launcher.waitForFinished(20000));
        QCOMPARE(savedConfiguration().value(kCurrentLauncherVersion).toVariant().toString(), version);
    }
};

QTEST_GUILESS_MAIN(TestStartSequence)
#include "tst_startsequence.moc"
