#include "ConfigCipher.h"
#include "LauncherConfigurator.h"
#include "LauncherSandbox.h"
#include "UserFolders.h"

#include "platform/ExecutableName.h"
#include "platform/SingleInstanceGuard.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSysInfo>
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

    // The guard lives in the user's own runtime folder.
    QString lockFile() const
    {
        return m_sandbox.environment().value("XDG_RUNTIME_DIR") + "/zarvek-instance-20230418.lock";
    }

    // The process id a lock file names on its first line, or 0.
    qint64 lockOwner()
    {
        QFile lock(lockFile());
        return lock.open(QIODevice::ReadOnly) ? lock.readLine().trimmed().toLongLong() : 0;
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
        QVERIFY(m_sandbox.installLauncherWithTextNotices());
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
        // It took the guard over rather than being refused: the lock names it now.
        QTRY_VERIFY_WITH_TIMEOUT(lockOwner() == next.processId() || next.state() != QProcess::Running, 20000);
        QCOMPARE(next.state(), QProcess::Running);
        expectRefused();
        next.kill();
        QVERIFY(next.waitForFinished(20000));
    }

    // Another user's leftover in the shared temporary folder, held by a live
    // process this user cannot take it from, is not this user's guard.
    void lockInTheSharedTemporaryFolderDoesNotRefuse()
    {
        const QString shared = m_sandbox.environment().value("TMPDIR") + "/zarvek-instance-20230418.lock";
        QFile foreign(shared);
        QVERIFY(foreign.open(QIODevice::WriteOnly));
        foreign.write(QByteArray::number(QCoreApplication::applicationPid()) + "\nZarvekLauncher\n"
                      + QSysInfo::machineHostName().toUtf8() + "\n");
        foreign.close();

        QProcess launcher;
        startLauncher(launcher);
        waitUntilRunning(launcher);
        launcher.terminate();
        QVERIFY(launcher.waitForFinished(20000));
        QFile::remove(shared);
    }

    // A launcher killed while it saved leaves the settings lock (empty when
    // killed between its creation and its owner's line) and unfinished saves:
    // the next launcher, holding the guard, removes them instead of waiting.
    void leftoversOfAKilledLauncherGo()
    {
        const QString settings = m_sandbox.environment().value("XDG_CONFIG_HOME") + "/Zarvek/QuarloLauncher.conf";
        QVERIFY(QDir().mkpath(QFileInfo(settings).absolutePath()));
        const QStringList leftovers{settings + ".lock", settings + ".a1B2c3", m_sandbox.filePath("configure.dll.Zz9Yy8")};
        for (const QString &path : leftovers) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const QString unrelated = m_sandbox.filePath("configure.dll.backup");
        QFile keep(unrelated);
        QVERIFY(keep.open(QIODevice::WriteOnly));
        keep.close();

        QProcess launcher;
        startLauncher(launcher);
        waitUntilRunning(launcher);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(leftovers[1]) && !QFile::exists(leftovers[2]), 20000);
        // The settings are written freely from then on: no lock stays behind.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(leftovers[0]), 20000);
        QVERIFY(QFile::exists(unrelated));
        QCOMPARE(launcher.state(), QProcess::Running);
        launcher.terminate();
        QVERIFY(launcher.waitForFinished(20000));
    }

    // Lock files found at start-up: only a live owner keeps the guard, one that
    // has not written its line yet included (it holds the file's native lock
    // from the moment it made the file).
    void leftoverLockFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("ageSeconds");
        QTest::addColumn<bool>("heldByALiveOwner");
        QTest::addColumn<bool>("acquired");

        const QByteArray host = QSysInfo::machineHostName().toUtf8();
        const QByteArray livePid = QByteArray::number(QCoreApplication::applicationPid());
        const QByteArray liveName = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8();
        QTest::newRow("empty lock of a process killed before writing its owner long ago")
            << QByteArray() << 60 << false << true;
        QTest::newRow("empty lock of a process killed before writing its owner just now")
            << QByteArray() << 0 << false << true;
        QTest::newRow("empty lock of a live owner still writing its line") << QByteArray() << 0 << true << false;
        QTest::newRow("empty lock of a live owner writing its line for long") << QByteArray() << 60 << true << false;
        QTest::newRow("lock of a live process") << livePid + "\n" + liveName + "\n" + host + "\n" << 60 << false
                                                << false;
        QTest::newRow("lock of a dead process") << QByteArray("999999999\nZarvekLauncher\n") + host + "\n" << 60
                                                << false << true;
    }

    void leftoverLockFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, ageSeconds);
        QFETCH(bool, heldByALiveOwner);
        QFETCH(bool, acquired);

        // The guard of this process in the sandbox's folders, the machine's own back after each row.
        const QProcessEnvironment sandbox = m_sandbox.environment();
        const UserFolders::InThisProcess folders(sandbox.value("TMPDIR"), sandbox.value("XDG_RUNTIME_DIR"));
        {
            Platform::SingleInstanceGuard guard(QStringLiteral("leftover-test"));
            // A live owner is a lock Qt made and holds (here from a second
            // descriptor of this process, which its native lock refuses too).
            QFile::remove(guard.lockFilePath()); // a failed row's
            QLockFile owner(guard.lockFilePath());
            if (heldByALiveOwner)
                QVERIFY(owner.tryLock(0));
            QFile lock(guard.lockFilePath());
            QVERIFY(lock.open(QIODevice::WriteOnly | QIODevice::Truncate));
            lock.write(content);
            QVERIFY(lock.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds),
                                     QFileDevice::FileModificationTime));
            lock.close();

            QCOMPARE(guard.tryAcquire(), acquired);
            QCOMPARE(guard.isHeldElsewhere(), !acquired);
            owner.unlock();
            guard.release();
            QFile::remove(guard.lockFilePath());
        }
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "tst_singleinstance.moc"
