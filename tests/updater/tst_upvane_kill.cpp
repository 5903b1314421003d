#include "TestHttpServer.h"
#include "UpdaterFixture.h"

#include "platform/CopyJournal.h"
#include "platform/SingleInstanceGuard.h"

#include <QtTest>

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QThread>

#ifndef Q_OS_WIN
#include <signal.h>
#endif

namespace {

const QString kZip = QStringLiteral("ZarvekLauncher_v12.zip");

// Enough files that a kill often lands inside the copy itself.
const int kReplacedFiles = 1000;
const int kAddedFiles = 1000;
// A fixed number, whatever the machine's speed: a slow machine takes longer
// instead of testing less (a third of them land in the renames).
const int kKills = 30;
const quint32 kSeed = 20240611;
const QString kFirstRenamed = QStringLiteral("added/a0/s0/g0.txt");
const QString kLastRenamed = QStringLiteral("big.bin");

} // namespace

// The built updater, killed (SIGKILL, with its 7-Zip) at seeded random moments
// of a release of two thousand files; after each kill the next start's
// recovery runs, and the launcher's folder must be wholly old or wholly new,
// with nothing of the update left behind.
class TestUpvaneKill : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void killedAtAnyMomentLeavesTheFolderWhollyOldOrNew();

private:
    void startUpdater();
    bool killUpdater();
    void restoreOldFolder();
    QMap<QString, QByteArray> folderState() const;
    bool waitForRenames(const QString &relative);
    QString masterDir() const { return m_folder->root() + QStringLiteral("/master"); }

    std::unique_ptr<LauncherFolder> m_folder;
    std::unique_ptr<TestHttpServer> m_server;
    std::unique_ptr<QProcess> m_updater;
    std::unique_ptr<UserFolders::InThisProcess> m_userFolders;
    QMap<QString, QByteArray> m_old;
    // The package's files by their paths in the folder.
    QMap<QString, QByteArray> m_release;
};

void TestUpvaneKill::initTestCase()
{
#ifdef Q_OS_WIN
    QSKIP("kills the updater's process group with SIGKILL");
#endif
    m_folder = std::make_unique<LauncherFolder>();
    m_server = std::make_unique<TestHttpServer>();
    QVERIFY(m_server->isListening());
    // The recovery and the guard below run in this process, as the next start would.
    m_userFolders = std::make_unique<UserFolders::InThisProcess>(m_folder->tempDir(), m_folder->runtimeDir());

    const QString built = QDir(TestPaths::binDir()).filePath(Platform::executableName("Upvane"));
    QVERIFY(QFile::copy(built, m_folder->path(Platform::executableName("Upvane_temp"))));
    m_folder->installLauncher();
    m_folder->linkSevenZip();
    LauncherFolder::writeFile(m_folder->path("configure.dll"), "player settings");
    m_release = {{"ZarvekLauncher", m_folder->launcherScript("new launcher")},
                 {"configure.dll", "package default"},
                 {"big.bin", QByteArray(2 * 1024 * 1024, 'n')}};
    LauncherFolder::writeFile(m_folder->path("big.bin"), QByteArray(2 * 1024 * 1024, 'o'));
    for (int i = 0; i < kReplacedFiles; ++i) {
        const QString path = QStringLiteral("data/d%1/f%2.txt").arg(i / 100).arg(i);
        LauncherFolder::writeFile(m_folder->path(path), "old " + path.toUtf8());
        m_release.insert(path, "new " + path.toUtf8());
    }
    for (int i = 0; i < kAddedFiles; ++i) {
        const QString path = QStringLiteral("added/a%1/s%2/g%3.txt").arg(i / 300).arg(i / 50).arg(i);
        m_release.insert(path, "added " + path.toUtf8());
    }
    const QString package = m_folder->root() + "/" + kZip;
    m_folder->makePackage(package, m_release);
    m_server->setFile("/cdn/" + kZip, package);
    m_server->setJson("/cdn/launcher/version/version.json",
                      "{\"packageVersion\":12,\"launcher_name\":\"" + kZip.toUtf8() + "\",\"md5\":\""
                          + LauncherFolder::md5Of(package).toUtf8() + "\",\"fileSize\":"
                          + QByteArray::number(QFileInfo(package).size()) + "}");

    QProcess copy;
    copy.start("cp", {"-a", m_folder->dir(), masterDir()});
    QVERIFY(copy.waitForFinished(60000) && copy.exitCode() == 0);
    m_old = folderState();
}

void TestUpvaneKill::cleanupTestCase()
{
    if (m_updater && m_updater->state() != QProcess::NotRunning)
        killUpdater();
    m_updater.reset();
    m_server.reset();
    m_userFolders.reset();
    m_folder.reset();
}

void TestUpvaneKill::startUpdater()
{
    m_updater = std::make_unique<QProcess>();
    m_updater->setStandardOutputFile(QProcess::nullDevice());
    m_updater->setStandardErrorFile(QProcess::nullDevice());
    m_updater->setProcessEnvironment(m_folder->updaterEnvironment());
    // A process group of its own, so the kill takes its 7-Zip along: a 7-Zip
    // left running would write into the folder the recovery removes.
    m_updater->start("setsid", QStringList{m_folder->path(Platform::executableName("Upvane_temp"))}
                                   + m_folder->args("11", m_server->url("/cdn/launcher")).mid(1));
    QVERIFY(m_updater->waitForStarted(10000));
}

bool TestUpvaneKill::killUpdater()
{
    if (m_updater->state() == QProcess::NotRunning)
        return true; // it had already ended
#ifndef Q_OS_WIN
    const qint64 pid = m_updater->processId();
    if (pid > 0)
        ::kill(-static_cast<pid_t>(pid), SIGKILL);
#endif
    return m_updater->waitForFinished(30000);
}

void TestUpvaneKill::restoreOldFolder()
{
    QVERIFY(QDir(m_folder->dir()).removeRecursively());
    QProcess copy;
    copy.start("cp", {"-a", masterDir(), m_folder->dir()});
    QVERIFY(copy.waitForFinished(60000) && copy.exitCode() == 0);
    QFile::remove(m_folder->recordPath());
}

// Waits until this file begins as the release's copy does (the old one does
// not): its staged copy has been renamed over it. That lasts, so a poll that
// comes late still sees it, where it could miss the staged copy's whole life.
// False when the updater ended first.
bool TestUpvaneKill::waitForRenames(const QString &relative)
{
    const QByteArray releaseStart = m_release.value(relative).left(16);
    const auto renamed = [&] {
        QFile file(m_folder->path(relative));
        return file.open(QIODevice::ReadOnly) && file.read(releaseStart.size()) == releaseStart;
    };
    QElapsedTimer since;
    since.start();
    while (!renamed()) {
        if (m_updater->state() == QProcess::NotRunning || since.elapsed() >= 60000)
            return renamed();
        QThread::usleep(100);
        m_updater->waitForFinished(0); // notices an updater that has ended
    }
    return true;
}

QMap<QString, QByteArray> TestUpvaneKill::folderState() const
{
    QMap<QString, QByteArray> state = m_folder->snapshot();
    state.remove("zarvekUpdater.log");
    return state;
}

void TestUpvaneKill::killedAtAnyMomentLeavesTheFolderWhollyOldOrNew()
{
    // One whole run gives the new folder and the span the kills are spread over.
    QElapsedTimer clock;
    clock.start();
    startUpdater();
    // Where the copy begins and how long its renames take, to aim kills at them:
    // the first file renamed is the first added one, the last one "big.bin".
    qint64 copyStartMs = -1;
    while (copyStartMs < 0 && m_updater->state() != QProcess::NotRunning && clock.elapsed() < 60000) {
        if (LauncherFolder::readLines(m_folder->path("zarvekUpdater.log"), true).contains("解压缩完成"))
            copyStartMs = clock.elapsed();
        m_updater->waitForFinished(1);
    }
    QVERIFY(waitForRenames(kFirstRenamed));
    const qint64 commitStartMs = clock.elapsed();
    QVERIFY(waitForRenames(kLastRenamed));
    const int commitMs = static_cast<int>(qMax<qint64>(1, clock.elapsed() - commitStartMs));
    // It may have ended already, when the wait above came late.
    QVERIFY(m_updater->state() == QProcess::NotRunning || m_updater->waitForFinished(60000));
    const qint64 runMs = clock.elapsed();
    qInfo("a whole run takes %lld ms, its copy begins at %lld ms, its renames take %d ms", runMs, copyStartMs,
          commitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!m_folder->started().isEmpty(), 15000);
    QVERIFY2(m_folder->started() == (QStringList{"new launcher", "1", "12"}),
             qPrintable(LauncherFolder::readLines(m_folder->path("zarvekUpdater.log"), true).join('\n')));
    const QMap<QString, QByteArray> whollyNew = folderState();
    QCOMPARE(whollyNew.value("data/d0/f0.txt"), QByteArray("new data/d0/f0.txt"));
    QCOMPARE(whollyNew.value("configure.dll"), QByteArray("player settings"));
    QVERIFY(!whollyNew.contains(kZip));
    QCOMPARE(m_folder->tempLeftovers(), QStringList());

    QRandomGenerator random(kSeed);
    int kills = 0;
    int endedOld = 0;
    int endedNew = 0;
    restoreOldFolder();
    while (kills < kKills) {
        // A third anywhere in the run, a third in the copy, a third in its renames.
        startUpdater();
        int moment = 0;
        if (kills % 3 == 2) {
            waitForRenames(kFirstRenamed);
            moment = random.bounded(commitMs);
            QElapsedTimer delay;
            delay.start();
            while (delay.elapsed() < moment)
                QThread::usleep(200);
        } else {
            const int from = kills % 3 == 0 ? 0 : static_cast<int>(copyStartMs);
            moment = from + random.bounded(qMax(1, static_cast<int>(runMs) - from));
            QTest::qWait(moment);
        }
        QVERIFY(killUpdater());
        ++kills;
        qInfo("kill %d at %d ms%s", kills, moment, kills % 3 == 0 ? " into the renames" : "");

        // The next start: it takes the guard (the dead updater's lock is stale,
        // even one it was killed before writing its owner into) and recovers.
        {
            Platform::SingleInstanceGuard guard(QString::fromLatin1(Platform::kLauncherInstanceKey));
            QVERIFY2(guard.tryAcquire(), qPrintable(QStringLiteral("kill %1 at %2 ms, the lock holding \"%3\"")
                                                        .arg(kills)
                                                        .arg(moment)
                                                        .arg(QString::fromUtf8(LauncherFolder::readFile(
                                                            guard.lockFilePath())))));
            QVERIFY2(Platform::recoverInterruptedCopy(m_folder->dir()),
                     qPrintable(QStringLiteral("kill %1 at %2 ms").arg(kills).arg(moment)));
        }

        const QMap<QString, QByteArray> state = folderState();
        const bool isOld = state == m_old;
        const bool isNew = state == whollyNew;
        if (!isOld && !isNew) {
            int asOld = 0;
            int asNew = 0;
            QStringList neither;
            for (auto it = state.cbegin(); it != state.cend(); ++it) {
                const bool old = m_old.value(it.key()) == it.value();
                const bool fresh = whollyNew.value(it.key()) == it.value();
                asOld += old && !fresh;
                asNew += fresh && !old;
                if (!old && !fresh)
                    neither << it.key();
            }
            for (auto it = whollyNew.cbegin(); it != whollyNew.cend(); ++it) {
                if (!state.contains(it.key()) && m_old.contains(it.key()))
                    neither << "missing " + it.key();
            }
            const QString differences = QStringLiteral("%1 entries as before, %2 as after, others: %3")
                                            .arg(asOld)
                                            .arg(asNew)
                                            .arg(neither.mid(0, 10).join(", "));
            QFAIL(qPrintable(QStringLiteral("kill %1 at %2 ms left a mixed folder: %3")
                                 .arg(kills)
                                 .arg(moment)
                                 .arg(differences)));
        }
        // A folder found wholly old is already what the next run starts from.
        if (isOld) {
            ++endedOld;
        } else {
            ++endedNew;
            restoreOldFolder();
        }
        QFile::remove(m_folder->recordPath());
        QVERIFY2(m_folder->tempLeftovers().isEmpty(),
                 qPrintable(QStringLiteral("kill %1 at %2 ms left %3")
                                .arg(kills)
                                .arg(moment)
                                .arg(m_folder->tempLeftovers().join(", "))));
    }
    qInfo("%d kills in a run of %lld ms: %d left the old folder, %d the new one", kills, runMs, endedOld,
          endedNew);
}

QTEST_GUILESS_MAIN(TestUpvaneKill)
#include "tst_upvane_kill.moc"
