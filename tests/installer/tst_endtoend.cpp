// The game installed, started, updated and resumed without a window, against
// the stand-in publisher (nginx on 127.0.0.1).
#include "InstallerFixture.h"
#include "MultithreadedDownloader.h"
#include "StandInPublisher.h"
#include "TestFiles.h"

#include <QDirIterator>

using namespace Zarvek;

namespace {

// When this variable is set, the same executable acts as the installing child instead of running
// the tests. Its value is four parts joined by '|': launcher folder, configuration service, step
// endpoint and bug endpoint.
const char kChildEnv[] = "ZARVEK_E2E_INSTALL_CHILD";

QString serviceUrl(const QString &base, const char *path)
{
    return base + QLatin1String(path);
}

std::unique_ptr<LauncherConfigurator> openStore(const QString &launcherDir, const QString &stepUrl,
                                                const QString &bugUrl)
{
    auto store = std::make_unique<LauncherConfigurator>(launcherDir);
    // The endpoints and the timeout are set before Init, so that whatever is reported from Init
    // onwards goes to the addresses given here.
    store->stepLogger().setEndpoints(QUrl(stepUrl), QUrl(bugUrl));
    store->stepLogger().setTimeoutSeconds(10);
    store->Init();
    return store;
}

// What the window does at start: ask for the server data and apply it.
ErrorCode loadServerData(GameInstaller &installer, const QString &configUrl)
{
    const QByteArray body = installer.FetchUrlData(QUrl(configUrl + QStringLiteral("/LauncherConfig/getLauncherConfig")));
    if (body.isEmpty())
        return ErrorCode::EmptyData;
    return installer.ParseServerConfig(body);
}

// The installing process that the resume test kills: installs from nothing
// into the folders its environment names and exits 0 once the game is ready.
int installChild()
{
    const QStringList args = qEnvironmentVariable(kChildEnv).split(QLatin1Char('|'));
    // Each way to fail has its own exit code: 3 for a malformed environment value, 4 for the
    // server data, 5 for a download that did not start and 6 for a fall back to NotInstalled.
    if (args.size() != 4)
        return 3;
    auto store = openStore(args[0], args[2], args[3]);
    GameInstaller installer(store.get());
    if (loadServerData(installer, args[1]) != ErrorCode::Success)
        return 4;
    installer.SetGameStatus(GameStatus::Downloading);
    if (installer.DownloadGame(GameInstaller::Outcome()) != ErrorCode::Success)
        return 5;
    // DownloadGame returns once the work is under way. The rest is driven by events, so the child
    // needs a running loop until a final status ends it.
    QEventLoop loop;
    QObject::connect(&installer, &GameInstaller::gameStatusChange, &loop, [&loop](GameStatus status) {
        if (status == GameStatus::Ready)
            loop.exit(0);
        if (status == GameStatus::NotInstalled)
            loop.exit(6);
    });
    return loop.exec();
}

} // namespace

// Each test starts the publisher, calls prepareLauncher for fresh launcher and install folders,
// then openInstaller, which may be called again to imitate a restart on the same folders. The
// settings folder is shared by the whole run, while the other state is replaced or released
// between tests.
class EndToEndTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_settingsHome;
    StandInPublisher m_publisher;
    std::unique_ptr<QTemporaryDir> m_launcherDir;
    std::unique_ptr<QTemporaryDir> m_installDir;
    std::unique_ptr<RecordingNotifier> m_notifier;
    std::unique_ptr<LauncherConfigurator> m_store;
    // Holds a plain pointer to the store, so it is declared after it: members are destroyed in
    // reverse order and the installer goes first.
    std::unique_ptr<GameInstaller> m_installer;

    QString stepUrl() const { return serviceUrl(m_publisher.configServiceUrl(), "/Api/ClientServer/starterStepLog"); }
    QString bugUrl() const { return serviceUrl(m_publisher.reportTestUrl(), "/Api/ClientServer/starterBugLog"); }
    QString gameFolder() const { return QDir(m_installDir->path()).filePath(kGameDirName); }

    void prepareLauncher()
    {
        m_launcherDir = std::make_unique<QTemporaryDir>();
        m_installDir = std::make_unique<QTemporaryDir>();
        // The configuration is written in encrypted form, with the same key and vector constants,
        // before the first store is opened on the folder.
        const QByteArray shipped = "{\"pf\": 3, \"channel_id\": 7, \"g\": 5, \"packageVersion\": 1000}";
        QVERIFY(InstallerTest::writeFile(QDir(m_launcherDir->path()).filePath(kConfigureFileName),
                                         ConfigCipher::encrypt(QString::fromUtf8(shipped), kConfigAesKey, kConfigAesIv)
                                             .toLatin1()));
        QVERIFY(QFile::link(InstallerTest::builtSevenZip(),
                            QDir(m_launcherDir->path()).filePath(InstallerTest::sevenZipName())));
        m_store = openStore(m_launcherDir->path(), stepUrl(), bugUrl());
        m_store->SetValue(kGameInstallDir, m_installDir->path());
        // The install folder has to be on disk before openInstaller builds a second store, which
        // starts from the saved files and not from this object.
        m_store->WaitForSaves();
    }

    void openInstaller()
    {
        // The order matters: the installer goes first because it uses the store, then pending
        // saves are finished. The new store is built while the old one still exists, so anything
        // unsaved at that point would be missing from it.
        m_installer.reset();
        if (m_store)
            m_store->WaitForSaves();
        m_store = openStore(m_launcherDir->path(), stepUrl(), bugUrl());
        m_installer = std::make_unique<GameInstaller>(m_store.get());
    }

    void installFromNothing()
    {
        QCOMPARE(loadServerData(*m_installer, m_publisher.configServiceUrl()), ErrorCode::Success);
        m_installer->SetGameStatus(GameStatus::Downloading);
        QCOMPARE(m_installer->DownloadGame(GameInstaller::Outcome()), ErrorCode::Success);
        // Success from DownloadGame only means that the download began. This line keeps the event
        // loop running, for up to 120 seconds, until unpacking has finished too.
        QTRY_COMPARE_WITH_TIMEOUT(m_installer->GetGameStatus(), GameStatus::Ready, 120000);
    }

    QByteArray installedVersion() const
    {
        return InstallerTest::readFile(QDir(gameFolder()).filePath(QStringLiteral("version.txt"))).trimmed();
    }

    // Files of the package that are complete in the download folder.
    QStringList completeFiles() const
    {
        QStringList complete;
        for (const DownloadTask &task : m_installer->downloadTasks()) {
            // A missing or partly written file has another digest than its task, so only fully
            // downloaded packages are counted.
            if (TestFiles::md5OfFile(task.filePath) == task.md5.toLatin1())
                complete.append(QFileInfo(task.filePath).fileName());
        }
        return complete;
    }

private slots:
    void initTestCase()
    {
        // Set before any store is opened, so that on Linux QSettings writes below the temporary
        // folder and not into the user's own settings. The child process inherits the variable.
        qputenv("XDG_CONFIG_HOME", m_settingsHome.path().toUtf8());
        // Registered under this name so that QSignalSpy can record the status argument of
        // gameStatusChange.
        qRegisterMetaType<GameStatus>("Zarvek::GameStatus");
    }

    void init()
    {
        m_notifier = std::make_unique<RecordingNotifier>();
        qunsetenv("ZARVEK_GAME_EXIT_CODE");
        qunsetenv("ZARVEK_GAME_HOLD_FILE");
    }

    void cleanup()
    {
        // Taken down from the user to the used: the installer, then the store once its saves are
        // done, and only then the publisher they talk to.
        m_installer.reset();
        if (m_store)
            m_store->WaitForSaves();
        m_store.reset();
        m_publisher.stop();
        m_notifier.reset();
        qunsetenv("ZARVEK_GAME_EXIT_CODE");
    }

    void installStartAndUpdate()
    {
        QVERIFY2(m_publisher.start(), qPrintable(m_publisher.errorText()));
        prepareLauncher();
        openInstaller();

        installFromNothing();
        QCOMPARE(installedVersion(), QByteArray("1"));
        QCOMPARE(m_store->GetValue(kCurrentGameVersion), QStringLiteral("1"));
        const QString game = QDir(gameFolder()).filePath(Platform::executableName(QStringLiteral("QuarloGame")));
        QCOMPARE(QString::fromLatin1(TestFiles::md5OfFile(game)), m_store->GetValue(kGameExeMd5));
        // The temporary folder may still be there when the status turns to Ready, so its removal
        // is waited for rather than checked once.
        QTRY_VERIFY(!QFileInfo::exists(QDir(m_installDir->path()).filePath(QStringLiteral("temp"))));
        QTRY_VERIFY(m_publisher.requests(QStringLiteral("/Api/ClientServer/starterStepLog")).size() >= 5);
        QVERIFY(!m_publisher.requests(QStringLiteral("/LauncherConfig/getLauncherConfig")).isEmpty());

        // Started: 10 while it runs, 6 after a clean exit.
        QSignalSpy closed(m_installer.get(), &GameInstaller::gameClosed);
        // Created after the installation, so that the first recorded status belongs to StartGame.
        QSignalSpy statuses(m_installer.get(), &GameInstaller::gameStatusChange);
        m_installer->StartGame();
        QVERIFY(closed.wait(30000));
        QCOMPARE(statuses.value(0).value(0).value<GameStatus>(), GameStatus::Playing);
        QCOMPARE(m_installer->GetGameStatus(), GameStatus::Ready);

        // A crash is reported to the error endpoint.
        const int bugReports = m_publisher.requests(QStringLiteral("/Api/ClientServer/starterBugLog")).size();
        qputenv("ZARVEK_GAME_EXIT_CODE", "crash");
        // Cleared so that the count of 2 below covers the crashing run alone: Playing when it
        // starts and Ready when it ends.
        statuses.clear();
        m_installer->StartGame();
        QTRY_COMPARE_WITH_TIMEOUT(statuses.count(), 2, 30000);
        QCOMPARE(m_installer->GetGameStatus(), GameStatus::Ready);
        // The count is still the 1 from the clean exit: a crash brings the status back to Ready
        // but does not emit gameClosed.
        QCOMPARE(closed.count(), 1);
        QTRY_COMPARE(m_publisher.requests(QStringLiteral("/Api/ClientServer/starterBugLog")).size(), bugReports + 1);
        qunsetenv("ZARVEK_GAME_EXIT_CODE");

        // Version 2 is published: the version request sees it, the update installs it.
        StandInPublisher::Options second;
        second.gameVersion = 2;
        QVERIFY2(m_publisher.publish(second), qPrintable(m_publisher.errorText()));
        m_installer->RequestGameVersion();
        QCOMPARE(m_store->GetValue(kNewGameVersion), QStringLiteral("2"));
        m_installer->SetGameStatus(GameStatus::Updating);
        // The tasks still describe version 1 at this point. The package list has to be loaded
        // again before DownloadGame, or the old packages would be the ones queued.
        QCOMPARE(m_installer->LoadPackageInfo(m_installer->GetGameJsonUrlFromSource()), ErrorCode::Success);
        QCOMPARE(m_installer->DownloadGame(GameInstaller::Outcome()), ErrorCode::Success);
        QTRY_COMPARE_WITH_TIMEOUT(m_installer->GetGameStatus(), GameStatus::Ready, 120000);
        QCOMPARE(installedVersion(), QByteArray("2"));
        QCOMPARE(m_store->GetValue(kCurrentGameVersion), QStringLiteral("2"));
        QCOMPARE(m_notifier->count(), 0);
    }

    // The player picks another folder after the package list was read: the
    // packages are downloaded into that folder's "temp" and unpacked there.
    void installIntoAFolderChosenAfterThePackageList()
    {
        QVERIFY2(m_publisher.start(), qPrintable(m_publisher.errorText()));
        prepareLauncher();
        openInstaller();
        QCOMPARE(loadServerData(*m_installer, m_publisher.configServiceUrl()), ErrorCode::Success);
        // Without this check an empty list would let the loop below pass without comparing
        // anything.
        QVERIFY(!m_installer->downloadTasks().isEmpty());

        QTemporaryDir chosen;
        QVERIFY(m_installer->SetGameInstallDir(chosen.path()));
        for (const DownloadTask &task : m_installer->downloadTasks())
            QCOMPARE(QFileInfo(task.filePath).absolutePath(), QDir(chosen.path()).filePath(QStringLiteral("temp")));

        m_installer->SetGameStatus(GameStatus::Downloading);
        QCOMPARE(m_installer->DownloadGame(GameInstaller::Outcome()), ErrorCode::Success);
        QTRY_COMPARE_WITH_TIMEOUT(m_installer->GetGameStatus(), GameStatus::Ready, 120000);
        QVERIFY(QFileInfo(QDir(chosen.path()).filePath(kGameDirName)).isDir());
        // The folder set at first must have no "temp", which shows that no package was downloaded
        // to the old place before or after the change.
        QVERIFY(!QFileInfo::exists(QDir(m_installDir->path()).filePath(QStringLiteral("temp"))));
        QCOMPARE(m_notifier->count(), 0);
    }

    void resumeAfterTheInstallerWasKilled()
    {
        StandInPublisher::Options options;
        // Small volumes and a slow rate leave time for the kill: at 64k per second a full 256k
        // volume takes about 4 seconds, so some files can be complete while others are not.
        options.volumeSize = QStringLiteral("256k");
        options.fillerBytes = 2 * 1024 * 1024;
        options.limitRate = QStringLiteral("64k");
        QVERIFY2(m_publisher.start(options), qPrintable(m_publisher.errorText()));
        prepareLauncher();
        openInstaller(); // the parent's installer only reads the queue here
        QCOMPARE(loadServerData(*m_installer, m_publisher.configServiceUrl()), ErrorCode::Success);
        const int fileCount = m_installer->downloadTasks().size();
        QVERIFY(fileCount >= 6);
        m_installer.reset();
        // The child reads the same launcher folder, so the parent's settings have to be on disk
        // and its store closed before the child starts.
        m_store->WaitForSaves();
        m_store.reset();

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The order of the four parts has to match the indexes used in installChild.
        env.insert(QString::fromLatin1(kChildEnv), QStringList{m_launcherDir->path(), m_publisher.configServiceUrl(),
                                                               stepUrl(), bugUrl()}.join(QLatin1Char('|')));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForStarted());

        // Kill it once some files, but not all, are complete.
        openInstaller();
        // This second installer downloads nothing. It loads the package list so that completeFiles
        // knows which paths and digests to check while the child does the work.
        QCOMPARE(loadServerData(*m_installer, m_publisher.configServiceUrl()), ErrorCode::Success);
        QStringList completeAtKill;
        QVERIFY(QTest::qWaitFor([&] {
            completeAtKill = completeFiles();
            // The wait also ends when the child stops by itself, so an early exit is not waited
            // out for the full 120 seconds.
            return completeAtKill.size() >= 2 || child.state() == QProcess::NotRunning;
        }, 120000));
        child.kill(); // SIGKILL
        QVERIFY(child.waitForFinished(10000));
        // Counted again once the process is gone, because another file may have been completed
        // between the last poll and the kill.
        completeAtKill = completeFiles();
        QVERIFY2(completeAtKill.size() < fileCount, "the child finished before it could be killed");
        // Remembers the length of the access log, so that the check at the end looks only at
        // requests made after the kill.
        const int logLinesAtKill = m_publisher.accessLog().size();
        // A kill during a settings sync can leave the mirror's lock file without
        // its owner's id; Qt then takes it as stale only after 30 s, stalling the
        // next start's first event loop that long. Remove what the kill left.
        QDirIterator locks(m_settingsHome.path(), {QStringLiteral("*.lock")}, QDir::Files | QDir::Hidden,
                           QDirIterator::Subdirectories);
        while (locks.hasNext()) {
            const QString lock = locks.next();
            qInfo().noquote() << "removing the lock file the kill left:" << lock << "size" << QFileInfo(lock).size();
            QFile::remove(lock);
        }
        qInfo().noquote() << "complete when killed:" << completeAtKill.join(QLatin1Char(' ')) << "of" << fileCount;

        // A new start: the restore resumes the download and ends installed.
        openInstaller();
        const ErrorCode loaded = loadServerData(*m_installer, m_publisher.configServiceUrl());
        if (loaded != ErrorCode::Success) {
            qInfo().noquote() << m_publisher.accessLog().mid(logLinesAtKill).join(QLatin1Char('\n'));
            qInfo().noquote() << InstallerTest::readFile(m_publisher.root() + QStringLiteral("/nginx/logs/error.log"));
        }
        QCOMPARE(loaded, ErrorCode::Success);
        const QString stored = m_store->GetValue(kGameStatus);
        // The saved status has to be one of the two that belong to an unfinished download, 1 while
        // downloading or 2 while paused, for the restore to have something to resume.
        QVERIFY2(stored == QLatin1String("1") || stored == QLatin1String("2"), qPrintable(stored));
        QSignalSpy statuses(m_installer.get(), &GameInstaller::gameStatusChange);
        m_installer->RestoreGameStatus({});
        QTRY_COMPARE_WITH_TIMEOUT(m_installer->GetGameStatus(), GameStatus::Ready, 120000);
        // Downloading (between files paused), then extracting, then ready.
        QList<int> seen;
        for (const QList<QVariant> &args : qAsConst(statuses))
            seen.append(toInt(args.value(0).value<GameStatus>()));
        QVERIFY(seen.size() >= 3);
        QCOMPARE(seen.first(), 1);
        // With the statuses 1, 2, 1, 5, 6 the size is 5, so mid(3) yields 5 and 6, and the loop
        // below checks the remaining 1, 2, 1.
        QCOMPARE(seen.mid(seen.size() - 2), (QList<int>{5, 6}));
        for (int status : seen.mid(0, seen.size() - 2))
            QVERIFY2(status == 1 || status == 2, qPrintable(QString::number(status)));

        // Files complete at the kill were not fetched again.
        const QStringList after = m_publisher.accessLog().mid(logLinesAtKill);
        // The name is matched between '/' and '?', so a file whose name merely contains it does
        // not count. Requests for Package.json are exempt, since the list is read anew at each
        // start.
        for (const QString &name : qAsConst(completeAtKill)) {
            for (const QString &line : after)
                QVERIFY2(!line.contains(QLatin1Char('/') + name + QLatin1Char('?')) || line.contains("Package.json"),
                         qPrintable(name + QStringLiteral(" fetched again: ") + line));
        }
        const QString game = QDir(gameFolder()).filePath(Platform::executableName(QStringLiteral("QuarloGame")));
        QCOMPARE(QString::fromLatin1(TestFiles::md5OfFile(game)), m_store->GetValue(kGameExeMd5));
        // The full 2097152 bytes show that volumes from before and after the kill were joined into
        // one complete archive.
        QCOMPARE(InstallerTest::readFile(QDir(gameFolder()).filePath(QStringLiteral("data/filler.bin"))).size(),
                 2 * 1024 * 1024);
        QCOMPARE(installedVersion(), QByteArray("1"));
    }
};

// Written by hand instead of using a Qt Test macro, so that the child role can branch off before
// any test runs. The application object comes first because both roles need it for their event
// loops.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(kChildEnv))
        return installChild();
    EndToEndTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_endtoend.moc"
