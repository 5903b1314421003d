#include "ConfigCipher.h"
#include "LauncherConfigurator.h"
#include "LauncherSandbox.h"

#include "platform/ExecutableName.h"

#include <QFile>
#include <QProcess>
#include <QtTest>

#include <csignal>

using namespace Zarvek;

// The single-instance guard, on the real launcher program.
class SingleInstanceTest : public QObject
{
    Q_OBJECT

private:
    LauncherSandbox m_sandbox;

    void startLauncher(QProcess &process)
    {
        process.setProcessEnvironment(m_sandbox.environment());
        process.setWorkingDirectory(m_sandbox.dir());
        process.start(m_sandbox.filePath(Platform::executableName("ZarvekLauncher")), QStringList());
        QVERIFY(process.waitForStarted(10000));
    }

    QString lockFile() const
    {
        return m_sandbox.environment().value("TMPDIR") + "/zarvek-instance-20230418.lock";
    }

    // A launcher is up once it has taken the guard.
    void waitUntilRunning(QProcess &process)
    {
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(lockFile()) || process.state() != QProcess::Running, 20000);
        QCOMPARE(process.state(), QProcess::Running);
    }

    void expectRefused()
    {
        QProcess second;
        startLauncher(second);
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(second.readAllStandardError().contains("[Notice] Launcher is running"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_sandbox.isValid());
        QVERIFY(m_sandbox.installProgram("ZarvekLauncher"));
        const QString config = QStringLiteral("{\"pf\": 3, \"channel_id\": 7, \"packageVersion\": 1000}");
        QFile file(m_sandbox.filePath("configure.dll"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(ConfigCipher::encrypt(config, kConfigAesKey, kConfigAesIv).toLatin1());
    }

    void secondLauncherIsRefused()
    {
        QProcess first;
        startLauncher(first);
        waitUntilRunning(first);
        expectRefused();
        QCOMPARE(first.state(), QProcess::Running);
        first.terminate();
        QVERIFY(first.waitForFinished(20000));
    }

    void killedLauncherDoesNotLockOut()
    {
        QProcess first;
        startLauncher(first);
        waitUntilRunning(first);
        ::kill(pid_t(first.processId()), SIGKILL);
        QVERIFY(first.waitForFinished(20000));

        QVERIFY(QFile::exists(lockFile())); // left behind by the killed process
        QProcess next;
        startLauncher(next);
        // Still running after a while: it took the guard rather than being refused.
        QTest::qWait(1500);
        QCOMPARE(next.state(), QProcess::Running);
        expectRefused();
        next.kill();
        QVERIFY(next.waitForFinished(20000));
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "tst_singleinstance.moc"
