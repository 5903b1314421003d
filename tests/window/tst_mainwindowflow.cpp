// The main window's control flow against a local stand-in of the publisher's
// services: initialisation, the stored status, version checks, the buttons,
// the game's start and end.
#include "CommonSettingsWindow.h"
#include "ConfigCipher.h"
#include "FileChecks.h"
#include "MultithreadedDownloader.h"
#include "MultithreadedDownloaderWriter.h"
#include "TestHttpFault.h"
#include "UIController.h"
#include "WindowFixture.h"
#include "platform/SingleInstanceGuard.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStorageInfo>

#include <cerrno>
#include <csignal>

using namespace Zarvek;
using namespace WindowTest;

namespace {

// A stand-in program that writes its process id and then sleeps in its own
// process (exec), so that ending the process ends the stand-in.
bool writeSleeper(const QString &path, const QString &pidFile)
{
    if (!writeFile(path, "#!/bin/sh\necho $$ > \"" + pidFile.toUtf8() + ".tmp\"\nmv \"" + pidFile.toUtf8()
                             + ".tmp\" \"" + pidFile.toUtf8() + "\"\nexec sleep 120\n"))
        return false;
    return QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner | QFile::ExeUser);
}

qint64 readPid(const QString &pidFile)
{
    QFile file(pidFile);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
}

bool isAlive(qint64 pid)
{
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno != ESRCH);
}

// The digest of a file the test cannot have read whole (a sparse one of more
// than the volume holds) is known; every reading may be held until let go.
struct HeldDigest
{
    QMap<QString, QByteArray> known; // file name -> digest
    QSemaphore gate;
    QSemaphore entered;
    bool held = false;

    Zarvek::FileDigest function()
    {
        return [this](const QString &path, const std::atomic<bool> &stop) {
            entered.release();
            if (held && QThread::currentThread() != qApp->thread())
                gate.acquire();
            const QString name = QFileInfo(path).fileName();
            return known.contains(name) ? known.value(name) : Zarvek::FileChecks::systemDigest(path, stop);
        };
    }
};

// A package list of one archive, "game.7z", of the given size and digest.
QByteArray listOfOne(qint64 size, const QByteArray &md5, const QByteArray &version = "9")
{
    return "{\"full_package_list\": [{\"unpack_size\": 100, \"game_version\": " + version
           + ", \"startup_exe_md5\": \"aa\", \"sub_package_list\": [{\"unpack_type\": \"7z\", \"md5\": \"" + md5
           + "\", \"file_size\": " + QByteArray::number(size) + ", \"sub_package_path\": \"game.7z\"}]}]}";
}

// Ends a stand-in that outlived its test, whatever the test's outcome.
struct EndAtScopeExit
{
    QString pidFile;
    ~EndAtScopeExit()
    {
        const qint64 pid = readPid(pidFile);
        if (isAlive(pid))
            ::kill(pid_t(pid), SIGKILL);
    }
};

} // namespace

class TestMainWindowFlow : public QObject
{
    Q_OBJECT

private:
    Fixture f;

private slots:
    void initTestCase() { f.initOnce(); }
    void init() { f.setUp(); }
    void cleanup() { f.tearDown(); }

    void initRestoresTheStoredStatus_data()
    {
        QTest::addColumn<QString>("stored"); // "" for none
        QTest::addColumn<bool>("gameFolder");
        QTest::addColumn<QByteArray>("served"); // the newest game version on the server; installed: 7
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("storedAfter");
        QTest::newRow("nothing stored") << "" << false << QByteArray("8") << 0 << "0";
        QTest::newRow("not installed") << "0" << false << QByteArray("8") << 0 << "0";
        QTest::newRow("3 is no status") << "3" << false << QByteArray("8") << 0 << "0";
        QTest::newRow("letters") << "abc" << false << QByteArray("8") << 0 << "0";
        QTest::newRow("above ten") << "12" << false << QByteArray("8") << 0 << "0";
        QTest::newRow("ready") << "6" << true << QByteArray("8") << 6 << "6";
        QTest::newRow("a game that was running is ready") << "10" << true << QByteArray("8") << 6 << "6";
        QTest::newRow("download without a download folder") << "1" << false << QByteArray("8") << 0 << "0";
        QTest::newRow("update without a download folder") << "7" << false << QByteArray("8") << 0 << "0";
        QTest::newRow("update available asks the servers") << "8" << true << QByteArray("8") << 8 << "8";
        // Once dead: "Initializing" with a disabled button at every start.
        QTest::newRow("update available, nothing newer: ready") << "8" << true << QByteArray("7") << 6 << "6";
        QTest::newRow("update available, game folder gone: not installed")
            << "8" << false << QByteArray("8") << 0 << "0";
    }

    void initRestoresTheStoredStatus()
    {
        QFETCH(QString, stored);
        QFETCH(bool, gameFolder);
        QFETCH(QByteArray, served);
        QFETCH(int, status);
        QFETCH(QString, storedAfter);
        f.serveLauncherConfig();
        f.server->setJson(QStringLiteral("/cdn/Package.json"), manifest(served));
        f.store->SetValue(kCurrentGameVersion, QStringLiteral("7"));
        if (!stored.isEmpty())
            f.store->SetValue(kGameStatus, stored);
        if (gameFolder)
            QVERIFY(QDir().mkpath(f.installDir->filePath(kGameDirName)));
        ZarvekLauncher &window = f.makeWindow();

        QCOMPARE(window.Init(), ErrorCode::Success);
        QCOMPARE(f.status(), status);
        QCOMPARE(f.value(kGameStatus), storedAfter);
        QVERIFY(window.trayIcon());
        QVERIFY(!window.trayIcon()->isVisible());
        QTRY_VERIFY(f.stepReports().contains(toInt(LaunchStep::LauncherInitialized)));
        QVERIFY(f.errorReports().isEmpty());

        // The signed request carries the ids of the shipped configuration.
        const QUrlQuery query(window.lastLauncherConfigRequest());
        for (const char *item : {"g", "data", "sign", "time"})
            QVERIFY2(query.hasQueryItem(QLatin1String(item)), item);
        QCOMPARE(f.value(kBackgroundUrl), f.server->url(QStringLiteral("/news")));
    }

    // Without the servers' data the launcher has nothing to download or update,
    // but a whole game on the disk still starts; the failure is reported as before.
    void initWithoutServerConfiguration_data()
    {
        QTest::addColumn<QString>("failure"); // how the servers' data fails
        QTest::addColumn<QString>("stored");  // "gameStatus"
        QTest::addColumn<bool>("gameFolder");
        QTest::addColumn<QString>("current"); // "currentGameVersion", "" for none
        QTest::addColumn<int>("status");      // -1: the initialising look stays
        QTest::newRow("service unreachable, game installed: ready") << "unreachable" << "6" << true << "7" << 6;
        QTest::newRow("empty reply, a game that was running: ready") << "empty reply" << "10" << true << "7" << 6;
        QTest::newRow("reply not JSON, game installed: ready") << "not JSON" << "6" << true << "7" << 6;
        QTest::newRow("an address of a refused scheme, game installed: ready")
            << "refused scheme" << "6" << true << "7" << 6;
        QTest::newRow("package list missing, game installed: ready") << "package list" << "6" << true << "7" << 6;
        QTest::newRow("no newer version known: ready") << "unreachable" << "4" << true << "7" << 6;
        QTest::newRow("update available: the installed game is ready") << "unreachable" << "8" << true << "7" << 6;
        QTest::newRow("an update downloading: the installed game is whole, ready")
            << "unreachable" << "2" << true << "7" << 6;
        QTest::newRow("an update waiting for its download: ready") << "unreachable" << "7" << true << "7" << 6;
        QTest::newRow("a first install downloading: nothing to start") << "unreachable" << "1" << true << "" << -1;
        // The update is unpacked beside the game, which stays whole until then.
        QTest::newRow("an update extracting: the installed game is whole, ready")
            << "unreachable" << "5" << true << "7" << 6;
        QTest::newRow("a first install extracting: nothing to start") << "unreachable" << "5" << false << "" << -1;
        QTest::newRow("ready, but the game folder is gone") << "unreachable" << "6" << false << "7" << -1;
        QTest::newRow("not installed") << "unreachable" << "0" << false << "" << -1;
    }

    void initWithoutServerConfiguration()
    {
        QFETCH(QString, failure);
        QFETCH(QString, stored);
        QFETCH(bool, gameFolder);
        QFETCH(QString, current);
        QFETCH(int, status);
        f.store->SetValue(kGameStatus, stored);
        if (!current.isEmpty())
            f.store->SetValue(kCurrentGameVersion, current);
        // The servers announced a newer version at an earlier start.
        f.store->SetValue(kNewGameVersion, QStringLiteral("9"));
        if (gameFolder)
            QVERIFY(writeFile(f.installDir->filePath(kGameDirName + QStringLiteral("/game.exe")), "game"));
        ZarvekLauncher &window = f.makeWindow();
        const QString config = QStringLiteral("/LauncherConfig/getLauncherConfig");
        if (failure == QLatin1String("unreachable")) {
            window.setLauncherConfigUrl(QUrl(QStringLiteral("http://127.0.0.1:1/LauncherConfig/getLauncherConfig")));
        } else if (failure == QLatin1String("empty reply")) {
            f.server->setResponse(config, 200, QByteArray());
        } else if (failure == QLatin1String("not JSON")) {
            f.server->setContent(config, "<html>502 Bad Gateway</html>", "text/html");
        } else {
            f.serveLauncherConfig();
            if (failure == QLatin1String("refused scheme"))
                f.server->setJson(config, "{\"data\": {\"launcher\": {\"launcher_cdn_url\": \"file:///etc/\"}, "
                                          "\"game\": {\"game_cdn_url\": \"file:///etc/\"}, \"channel\": "
                                          "{\"background_url\": \"file:///etc/\", \"user_agreement_url\": "
                                          "\"file:///a\", \"privacy_policy_url\": \"file:///b\"}}}");
            // "package list": no Package.json is served.
        }

        QCOMPARE(window.Init(), ErrorCode::ServerDataFailed);
        // The last report says that the server data failed.
        const QList<ErrorReport> reports = f.errorReports();
        QVERIFY(!reports.isEmpty());
        QCOMPARE(reports.last().step, 50);
        QCOMPARE(reports.last().code, 22);
        QVERIFY(!f.stepReports().contains(toInt(LaunchStep::LauncherInitialized)));
        // The start goes on with the version check, which cannot reach the servers either.
        window.CheckGameVersion();
        if (status < 0) {
            QCOMPARE(window.form().showButton->text(), QStringLiteral("正在初始化"));
            QVERIFY(!window.form().showButton->isEnabled());
        } else {
            QCOMPARE(f.status(), status);
            QCOMPARE(window.form().showButton->text(), QStringLiteral("开始游戏"));
            QVERIFY(window.form().showButton->isEnabled());
        }
    }

    void checkGameVersion_data()
    {
        QTest::addColumn<QString>("current"); // "" for none
        QTest::addColumn<QString>("newest");  // "" for none
        QTest::addColumn<bool>("gameFolder");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("status"); // -1: unchanged (stays 6)
        QTest::addColumn<int>("errorStep");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<bool>("answered"); // the servers tell the newest version
        QTest::newRow("no game installed") << "" << "8" << true << 0 << -1 << 0 << "" << true;
        QTest::newRow("no newer version known") << "7" << "" << true << 0 << 4 << 0 << "" << false;
        QTest::newRow("newer version") << "7" << "8" << true << 0 << 8 << 0 << "" << true;
        QTest::newRow("numbers, not texts") << "9" << "10" << true << 0 << 8 << 0 << "" << true;
        QTest::newRow("same version, game present") << "8" << "8" << true << 0 << -1 << 0 << "" << true;
        QTest::newRow("same version, game folder gone") << "8" << "8" << false << 0 << 0 << 0 << "" << true;
        QTest::newRow("older version") << "8" << "7" << true << 15 << -1 << 91 << "new version  7 , old version: .8"
                                       << true;
        QTest::newRow("version 0") << "7" << "0" << true << 15 << -1 << 93 << "0" << true;
        QTest::newRow("negative installed version is above all") << "-1" << "5" << true << 15 << -1 << 91 << ""
                                                                 << true;
        // The stored newest version stands, but an update the servers cannot
        // deliver now is not offered: the installed game stays playable.
        QTest::newRow("newer version known, the servers do not answer") << "7" << "8" << true << 0 << -1 << 0 << ""
                                                                        << false;
        QTest::newRow("same version, game folder gone, the servers do not answer")
            << "8" << "8" << false << 0 << 0 << 0 << "" << false;
    }

    void checkGameVersion()
    {
        QFETCH(QString, current);
        QFETCH(QString, newest);
        QFETCH(bool, gameFolder);
        QFETCH(int, result);
        QFETCH(int, status);
        QFETCH(int, errorStep);
        QFETCH(QString, detail);
        QFETCH(bool, answered);
        f.store->SetValue(kGameCdnUrl, f.server->url(QStringLiteral("/cdn/")));
        if (answered)
            f.server->setJson(QStringLiteral("/cdn/Package.json"), manifest(newest.toUtf8()));
        if (!current.isEmpty())
            f.store->SetValue(kCurrentGameVersion, current);
        if (!newest.isEmpty())
            f.store->SetValue(kNewGameVersion, newest);
        if (gameFolder)
            QVERIFY(QDir().mkpath(f.installDir->filePath(kGameDirName)));
        f.makeWindow();
        f.installer().SetGameStatus(GameStatus::Ready);
        {
            QMutexLocker lock(&g_logMutex);
            g_log.clear();
        }

        QCOMPARE(toInt(f.window->CheckGameVersion()), result);
        QCOMPARE(f.status(), status < 0 ? 6 : status);
        QList<ErrorReport> reports;
        for (const ErrorReport &report : f.errorReports())
            // The failed version request reports itself; only the check's own reports count here.
            if (report.code == toInt(ErrorCode::GameVersionInvalid))
                reports << report;
        if (errorStep == 0) {
            QVERIFY(reports.isEmpty());
        } else {
            QCOMPARE(reports.size(), 1);
            QCOMPARE(reports.first().step, errorStep);
            QCOMPARE(reports.first().code, 15);
            QVERIFY2(reports.first().text.contains(detail), qPrintable(reports.first().text));
        }
        if (status == 4)
            QTRY_VERIFY(f.stepReports().contains(toInt(LaunchStep::CheckGameVersion)));
    }

    // A download, an extraction or a running game keeps its status: "Update
    // Game" over a running game would let a press delete the game's folder.
    void versionCheckLeavesABusyStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("newest"); // "" for none known
        QTest::addColumn<bool>("gameFolder");
        QTest::addColumn<int>("statusAfter");
        for (int busy : {0, 1, 2, 5, 7, 9, 10}) {
            QTest::addRow("%d stays with a newer version", busy) << busy << "9" << true << busy;
            QTest::addRow("%d stays with no version known", busy) << busy << "" << true << busy;
            QTest::addRow("%d stays with the game folder gone", busy) << busy << "8" << false << busy;
        }
        QTest::newRow("version unknown moves to update") << 4 << "9" << true << 8;
        QTest::newRow("ready moves to update") << 6 << "9" << true << 8;
        QTest::newRow("update stays update") << 8 << "9" << true << 8;
        QTest::newRow("ready moves to version unknown") << 6 << "" << true << 4;
        QTest::newRow("update moves to not installed with the game gone") << 8 << "8" << false << 0;
    }

    void versionCheckLeavesABusyStatus()
    {
        QFETCH(int, status);
        QFETCH(QString, newest);
        QFETCH(bool, gameFolder);
        QFETCH(int, statusAfter);
        f.store->SetValue(kGameCdnUrl, f.server->url(QStringLiteral("/cdn/")));
        f.store->SetValue(kCurrentGameVersion, QStringLiteral("8"));
        if (!newest.isEmpty()) {
            f.store->SetValue(kNewGameVersion, newest);
            f.server->setJson(QStringLiteral("/cdn/Package.json"), manifest(newest.toUtf8()));
        }
        if (gameFolder)
            QVERIFY(QDir().mkpath(f.installDir->filePath(kGameDirName)));
        f.makeWindow();
        f.installer().SetGameStatus(GameStatus(status));

        QCOMPARE(f.window->CheckGameVersion(), ErrorCode::Success);
        QCOMPARE(f.status(), statusAfter);
    }

    // An extraction that ends asks the servers again: a version published
    // while it ran (a resumed one unpacks the package it began) is offered at
    // once, not at the next start.
    void extractionThatEndsChecksTheVersion_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        QTest::newRow("an extraction ends: the newer version is offered") << 5 << 8;
        QTest::newRow("a game ends: the window's return checks, not the status") << 10 << 6;
    }

    void extractionThatEndsChecksTheVersion()
    {
        QFETCH(int, before);
        QFETCH(int, after);
        f.store->SetValue(kGameCdnUrl, f.server->url(QStringLiteral("/cdn/")));
        f.server->setJson(QStringLiteral("/cdn/Package.json"), manifest("9"));
        f.store->SetValue(kCurrentGameVersion, QStringLiteral("8"));
        QVERIFY(QDir().mkpath(f.installDir->filePath(kGameDirName)));
        f.makeWindow();
        f.installer().SetGameStatus(GameStatus(before));
        f.installer().SetGameStatus(GameStatus::Ready);
        QCOMPARE(f.status(), 6);
        QTRY_COMPARE(f.status(), after);
        // Whatever was queued has run: a status that stays, stays.
        QTRY_VERIFY(f.server->requests(QStringLiteral("/cdn/Package.json")).size() == (after == 8 ? 1 : 0));
        QCOMPARE(f.status(), after);
    }

    // The installed game stays until every package of its update is verified:
    // a package list that does not come, a package that is missing, one that
    // still downloads or one whose download fails for good leave it playable.
    void updateKeepsTheGameUntilItsPackagesAreVerified_data()
    {
        QTest::addColumn<bool>("manifest");
        QTest::addColumn<QString>("package"); // "missing", "slow" or "damaged"
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("notice"); // "" for none of the window's own
        QTest::newRow("package list missing") << false << "missing" << 8
                                              << "网络异常：无法连接网络及更新程序，请检查网络情况";
        QTest::newRow("package missing") << true << "missing" << 8 << "";
        QTest::newRow("package still downloading") << true << "slow" << 1 << "";
        QTest::newRow("package damaged: the download gives up") << true << "damaged" << 2 << "";
    }

    void updateKeepsTheGameUntilItsPackagesAreVerified()
    {
        QFETCH(bool, manifest);
        QFETCH(QString, package);
        QFETCH(int, status);
        QFETCH(QString, notice);
        f.serveLauncherConfig();
        f.server->setJson(QStringLiteral("/cdn/Package.json"), WindowTest::manifest("9"));
        // Ten bytes whose digest is not the package list's.
        f.server->setContent(QStringLiteral("/cdn/game.7z"), QByteArray(10, 'x'));
        if (package == QLatin1String("slow"))
            f.server->addFault(QStringLiteral("/cdn/game.7z"), TestHttpFault::drip(1).onlyGet());
        f.store->SetValue(kCurrentGameVersion, QStringLiteral("8"));
        f.store->SetValue(kGameStatus, QStringLiteral("6"));
        const QString game = f.installDir->filePath(kGameDirName + QStringLiteral("/game.exe"));
        QVERIFY(writeFile(game, "the installed game"));
        ZarvekLauncher &window = f.makeWindow();
        QCOMPARE(window.Init(), ErrorCode::Success);
        QCOMPARE(window.CheckGameVersion(), ErrorCode::Success);
        QCOMPARE(f.status(), 8);
        if (!manifest)
            f.server->setResponse(QStringLiteral("/cdn/Package.json"), 404, QByteArray());
        if (package == QLatin1String("missing"))
            f.server->setResponse(QStringLiteral("/cdn/game.7z"), 404, QByteArray());
        f.notifier->clear();

        window.form().showButton->click();
        if (package == QLatin1String("slow")) {
            QTRY_VERIFY_WITH_TIMEOUT(f.server->openConnections() > 0, 30000);
            QCOMPARE(f.status(), status);
        } else if (package == QLatin1String("damaged")) {
            QTRY_COMPARE_WITH_TIMEOUT(f.status(), status, 60000);
            QTRY_VERIFY(f.notifier->count() > 0); // the box that the launcher gave up
        } else {
            QCOMPARE(f.status(), status);
            QVERIFY(window.form().showButton->isEnabled());
            QCOMPARE(window.form().showButton->text(), QStringLiteral("更新游戏"));
        }
        // Nothing removes the game: no removal runs, none has run.
        QVERIFY(!f.installer().isRemovingGameFolder());
        QCOMPARE(readFile(game), QByteArray("the installed game"));
        // The downloader's own notice says why (after its handling returned).
        if (notice.isEmpty() && status == 8)
            QTRY_VERIFY(f.notifier->count() > 0);
        QStringList texts;
        for (const auto &box : f.notifier->notices())
            texts << box.text;
        if (!notice.isEmpty())
            QCOMPARE(texts, QStringList{notice});
    }

    // A download that does not start goes back to the status before the press
    // with its reason, instead of a paused download whose button repeats the failure.
    void downloadThatDoesNotStartGoesBack_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<bool>("package");
        QTest::addColumn<QString>("notice");
        const QByteArray noFiles = "{\"full_package_list\": [{\"unpack_size\": 100, \"game_version\": 9, "
                                   "\"startup_exe_md5\": \"aa\", \"sub_package_list\": []}]}";
        // A list that names nothing to install is broken, not a network failure.
        QTest::newRow("first install, a package list without files")
            << 0 << noFiles << false << "游戏资源列表已损坏，请联系官方客服";
        // The downloader's own notice says why.
        QTest::newRow("first install, package missing") << 0 << manifest("9") << false
                                                        << "网络异常：资源无法找到，请联系官方客服";
        QTest::newRow("update, package missing") << 8 << manifest("9") << false << "网络异常：资源无法找到，请联系官方客服";
    }

    void downloadThatDoesNotStartGoesBack()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, manifest);
        QFETCH(bool, package);
        QFETCH(QString, notice);
        f.serveLauncherConfig();
        f.server->setJson(QStringLiteral("/cdn/Package.json"), manifest);
        if (package)
            f.server->setContent(QStringLiteral("/cdn/game.7z"), QByteArray(10, 'x'));
        ZarvekLauncher &window = f.makeWindow();
        QCOMPARE(window.GetDataFromPHPServer(), ErrorCode::Success);
        f.installer().SetGameStatus(GameStatus(status));
        f.notifier->clear();
        QSignalSpy statuses(&f.installer(), &GameInstaller::gameStatusChange);

        window.form().showButton->click();
        QCOMPARE(f.status(), status);
        QVERIFY(window.form().showButton->isEnabled());
        QStringList texts;
        const auto told = [&] {
            texts.clear();
            for (const auto &box : f.notifier->notices())
                texts << box.text;
            return texts.contains(notice);
        };
        QTRY_VERIFY2(told(), qPrintable(texts.join(QLatin1Char('|'))));
        QCOMPARE(f.status(), status);
        // The start was tried: a status of the download went before the way back.
        QVERIFY(statuses.count() >= 2);
        QVERIFY(f.errorSteps().contains(toInt(LaunchStep::StartDownload)));
    }

    void closeEndsTheLaunchersWorkAndLeavesTheGame_data()
    {
        QTest::addColumn<QString>("work");
        QTest::newRow("while downloading") << "download";
        QTest::newRow("while extracting") << "extraction";
        QTest::newRow("while the game runs") << "game";
    }

    // Close ends the launcher's own work before the process ends (the writer
    // thread, 7-Zip, queued saves) and lets go of the guard; the game is the
    // player's and runs on.
    void closeEndsTheLaunchersWorkAndLeavesTheGame()
    {
        QFETCH(QString, work);
        f.serveLauncherConfig();
        f.server->setJson(QStringLiteral("/cdn/Package.json"), manifest("9"));
        f.server->setContent(QStringLiteral("/cdn/game.7z"), QByteArray(10, 'x'));
        f.server->addFault(QStringLiteral("/cdn/game.7z"), TestHttpFault::drip(1));
        Platform::SingleInstanceGuard guard(QStringLiteral("close-test-%1").arg(QCoreApplication::applicationPid()));
        QVERIFY(guard.tryAcquire());
        ZarvekLauncher &window = f.makeWindow();
        window.setInstanceGuard(&guard);
        QCOMPARE(window.Init(), ErrorCode::Success);
        QPointer<MultithreadedDownloaderWriter> writer =
            f.installer().downloader()->findChild<MultithreadedDownloaderWriter *>();
        QVERIFY(writer);

        const QString sevenZipPid = f.launcherPath(QStringLiteral("7z.pid"));
        const QString gamePid = f.launcherPath(QStringLiteral("game.pid"));
        const EndAtScopeExit endSevenZip{sevenZipPid};
        const EndAtScopeExit endGame{gamePid};
        if (work == QLatin1String("download")) {
            window.form().showButton->click();
            QCOMPARE(f.status(), 1);
            QTRY_VERIFY_WITH_TIMEOUT(!f.server->requests(QStringLiteral("/cdn/game.7z")).isEmpty(), 30000);
        } else if (work == QLatin1String("extraction")) {
            QVERIFY(writeSleeper(f.launcherPath(QStringLiteral("7z")), sevenZipPid));
            emit f.installer().extractPackages();
            QCOMPARE(f.status(), 5);
            QTRY_VERIFY_WITH_TIMEOUT(readPid(sevenZipPid) > 0, 30000);
        } else {
            const QString game = f.installDir->filePath(kGameDirName + QStringLiteral("/game"));
            QVERIFY(writeSleeper(game, gamePid));
            QFile program(game);
            QVERIFY(program.open(QIODevice::ReadOnly));
            f.store->SetValue(kGameExeMd5, QCryptographicHash::hash(program.readAll(), QCryptographicHash::Md5).toHex());
            f.installer().SetGameStatus(GameStatus::Ready);
            window.form().showButton->click();
            QTRY_COMPARE_WITH_TIMEOUT(f.status(), 10, 30000);
            QTRY_VERIFY_WITH_TIMEOUT(readPid(gamePid) > 0, 30000);
        }
        f.store->SetValue(QStringLiteral("closeMark"), work);

        // What holds when the process would end.
        struct AtExit
        {
            int calls = 0;
            int code = -1;
            bool writerRunning = true;
            bool sevenZipRunning = true;
            bool gameRunning = false;
            bool guardLockLeft = true;
            QString savedMark;
        } atExit;
        window.setProcessExit([&](int code) {
            ++atExit.calls;
            atExit.code = code;
            atExit.writerRunning = writer && writer->isRunning();
            atExit.sevenZipRunning = isAlive(readPid(sevenZipPid));
            atExit.gameRunning = isAlive(readPid(gamePid));
            atExit.guardLockLeft = QFile::exists(guard.lockFilePath());
            QFile saved(f.launcherPath(kConfigureFileName));
            if (saved.open(QIODevice::ReadOnly))
                atExit.savedMark = QJsonDocument::fromJson(ConfigCipher::decrypt(QString::fromLatin1(saved.readAll()),
                                                                                 kConfigAesKey, kConfigAesIv)
                                                               .toUtf8())
                                       .object()
                                       .value(QStringLiteral("closeMark"))
                                       .toString();
        });

        window.form().closeBtn->click();
        QCOMPARE(atExit.calls, 1);
        QCOMPARE(atExit.code, 0);
        QVERIFY(!window.isVisible());
        QVERIFY(!atExit.writerRunning);
        QVERIFY(!writer); // the downloader and its writer are gone
        QVERIFY(!atExit.sevenZipRunning);
        QCOMPARE(atExit.gameRunning, work == QLatin1String("game"));
        QVERIFY(!atExit.guardLockLeft);
        QCOMPARE(atExit.savedMark, work);
    }

    void mainButton_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("installDirExists");
        QTest::addColumn<QByteArray>("unpackSize");
        QTest::addColumn<QString>("box"); // "" for none
        QTest::addColumn<int>("statusAfter");
        QTest::newRow("install folder missing") << 0 << false << QByteArray("100")
                                                << "安装路径不存在，请重新指定安装路径" << 0;
        QTest::newRow("not enough space for the game") << 0 << true << QByteArray("9000000000000000000")
                                                       << "空间不足，请重新选择安装位置" << 0;
        QTest::newRow("not enough space for the update") << 8 << true << QByteArray("9000000000000000000")
                                                         << "空间不足，请重新选择安装位置" << 8;
        QTest::newRow("downloading pauses") << 1 << true << QByteArray("100") << "" << 2;
        QTest::newRow("extracting: nothing") << 5 << true << QByteArray("100") << "" << 5;
        QTest::newRow("playing: nothing") << 10 << true << QByteArray("100") << "" << 10;
    }

    void mainButton()
    {
        QFETCH(int, status);
        QFETCH(bool, installDirExists);
        QFETCH(QByteArray, unpackSize);
        QFETCH(QString, box);
        QFETCH(int, statusAfter);
        f.serveLauncherConfig();
        f.server->setJson(QStringLiteral("/cdn/Package.json"), manifest("8", unpackSize));
        f.makeWindow();
        QCOMPARE(f.window->GetDataFromPHPServer(), ErrorCode::Success);
        if (!installDirExists)
            f.store->SetValue(kGameInstallDir, f.installDir->filePath(QStringLiteral("gone")));
        f.installer().SetGameStatus(GameStatus(status));
        f.notifier->clear();
        f.server->clearRequests();

        QCOMPARE(f.window->onClickShowButton(GameStatus(status)), ErrorCode::Success);
        QCOMPARE(f.notifier->count(), box.isEmpty() ? 0 : 1);
        if (!box.isEmpty()) {
            QCOMPARE(f.notifier->notices().first().title, QStringLiteral("提示"));
            QCOMPARE(f.notifier->notices().first().text, box);
        }
        QCOMPARE(f.status(), statusAfter);
        QVERIFY(f.server->requests(QStringLiteral("/cdn/game.7z")).isEmpty());
    }

    // A package list of no use is told for what it is: a network failure when
    // it does not come, a broken list when it comes and is refused.
    void packageListOfNoUseIsToldForWhatItIs_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<bool>("served"); // the list comes, but is not JSON
        QTest::addColumn<QString>("notice");
        const QString network = QStringLiteral("网络异常：无法连接网络及更新程序，请检查网络情况");
        const QString broken = QStringLiteral("游戏资源列表已损坏，请联系官方客服");
        for (const char *when : {"start-up", "update", "press after a give-up"}) {
            QTest::addRow("%s, no list", when) << when << false << network;
            QTest::addRow("%s, a list that is not JSON", when) << when << true << broken;
        }
    }

    void packageListOfNoUseIsToldForWhatItIs()
    {
        QFETCH(QString, when);
        QFETCH(bool, served);
        QFETCH(QString, notice);
        const QString listPath = QStringLiteral("/cdn/Package.json");
        const auto spoil = [&] {
            if (served)
                f.server->setContent(listPath, "<html><body>" + QByteArray(7900, 'e') + "</body></html>", "text/html");
            else
                f.server->setResponse(listPath, 404, QByteArray());
        };
        f.serveLauncherConfig();
        f.server->setJson(listPath, manifest("9"));
        f.server->setResponse(QStringLiteral("/cdn/game.7z"), 404, QByteArray());
        f.store->SetValue(kCurrentGameVersion, QStringLiteral("8"));
        if (when == QLatin1String("update")) {
            f.store->SetValue(kGameStatus, QStringLiteral("6"));
            QVERIFY(writeFile(f.installDir->filePath(kGameDirName + QStringLiteral("/game.exe")), "game"));
        } else {
            f.store->SetValue(kGameStatus, QStringLiteral("0"));
        }
        ZarvekLauncher &window = f.makeWindow();
        if (when == QLatin1String("start-up")) {
            spoil();
            QCOMPARE(window.Init(), ErrorCode::ServerDataFailed);
            window.tellServerDataFailure(); // what the start sequence does then
        } else {
            QCOMPARE(window.Init(), ErrorCode::Success);
            if (when == QLatin1String("update")) {
                QCOMPARE(window.CheckGameVersion(), ErrorCode::Success);
                QCOMPARE(f.status(), 8);
            } else {
                // The package is gone from the server: the download gives up.
                window.form().showButton->click();
                QTRY_VERIFY_WITH_TIMEOUT(f.notifier->count() > 0, 60000);
                QCOMPARE(f.status(), 0);
            }
            spoil();
            f.notifier->clear();
            window.form().showButton->click();
        }
        QTRY_COMPARE(f.notifier->count(), 1);
        QCOMPARE(f.notifier->notices().first().text, notice);
        QCOMPARE(f.notifier->notices().first().title, QStringLiteral("警告"));
    }

    // The main button asks the volume only for what is still to come: a
    // package verified in "temp" counts for nothing (after a failed
    // extraction, a press unpacks what lies there). What cannot fit is
    // refused with the box, before anything is asked of the servers.
    void mainButtonAsksOnlyForWhatIsToCome_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("verified"); // the package, larger than the volume, lies verified in "temp"
        QTest::newRow("install, package verified: unpacks") << 0 << true;
        QTest::newRow("install, package to fetch: refused") << 0 << false;
        QTest::newRow("update, package verified: unpacks") << 8 << true;
        QTest::newRow("update, package to fetch: refused") << 8 << false;
    }

    void mainButtonAsksOnlyForWhatIsToCome()
    {
        QFETCH(int, status);
        QFETCH(bool, verified);
        const qint64 large = QStorageInfo(f.installDir->path()).bytesAvailable() + (qint64(1) << 40);
        const QByteArray md5 = "0123456789abcdef0123456789abcdef";
        f.serveLauncherConfig();
        f.server->setJson(QStringLiteral("/cdn/Package.json"), listOfOne(large, md5));
        if (status == 8)
            f.store->SetValue(kCurrentGameVersion, QStringLiteral("8"));
        if (verified) {
            // Sparse: listed larger than the volume, it holds no room.
            QDir().mkpath(f.installDir->filePath(QStringLiteral("temp")));
            QFile package(f.installDir->filePath(QStringLiteral("temp/game.7z")));
            QVERIFY(package.open(QIODevice::WriteOnly) && package.resize(large));
        }
        ZarvekLauncher &window = f.makeWindow();
        HeldDigest digest;
        // The window, and with it the check's thread, ends before the digest it reads with.
        const auto endWindow = qScopeGuard([this] { f.window.reset(); });
        digest.known.insert(QStringLiteral("game.7z"), md5);
        f.installer().setFileDigest(digest.function());
        QCOMPARE(window.GetDataFromPHPServer(), ErrorCode::Success);
        f.installer().SetGameStatus(GameStatus(status));
        f.notifier->clear();
        f.server->clearRequests();
        QSignalSpy extract(&f.installer(), &GameInstaller::extractPackages);

        window.form().showButton->click();
        if (verified) {
            QTRY_COMPARE_WITH_TIMEOUT(extract.count(), 1, 30000);
            for (const auto &box : f.notifier->notices())
                QVERIFY2(!box.text.contains(QStringLiteral("空间不足")), qPrintable(box.text));
        } else {
            QCOMPARE(f.notifier->count(), 1);
            QCOMPARE(f.notifier->notices().first().text, QStringLiteral("空间不足，请重新选择安装位置"));
            QCOMPARE(f.status(), status);
            QCOMPARE(extract.count(), 0);
        }
        QVERIFY(f.server->requests(QStringLiteral("/cdn/game.7z")).isEmpty());
    }

    // While the installer reads files, or the settings window moves the
    // installation, the window offers no press that would race that work.
    void nothingRacesTheWorkOnFiles_data()
    {
        QTest::addColumn<QString>("work");
        QTest::newRow("packages checked after a press") << "check";
        QTest::newRow("the installation moved") << "move";
    }

    void nothingRacesTheWorkOnFiles()
    {
        QFETCH(QString, work);
        const QByteArray bytes(10, 'p');
        const QByteArray md5 = QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
        f.serveLauncherConfig();
        f.server->setJson(QStringLiteral("/cdn/Package.json"), listOfOne(bytes.size(), md5));
        QVERIFY(writeFile(f.installDir->filePath(QStringLiteral("temp/game.7z")), bytes));
        ZarvekLauncher &window = f.makeWindow();
        HeldDigest digest;
        digest.held = true;
        f.installer().setFileDigest(digest.function());
        QSemaphore moveGate;
        QSemaphore moveEntered;
        // A failed row lets the held work go and ends the window, with the
        // threads that use these, before they go.
        const auto endWindow = qScopeGuard([&] {
            digest.gate.release(100);
            moveGate.release(100);
            f.window.reset();
        });
        CommonSettingsWindow *settings = window.uiController()->settingsWindow();
        settings->setFolderMove([&](const QString &, const QString &) {
            moveEntered.release();
            moveGate.acquire();
            return false; // moved nothing: the installation stays
        });
        QCOMPARE(window.Init(), ErrorCode::Success);
        QCOMPARE(f.status(), 0);
        QSignalSpy extract(&f.installer(), &GameInstaller::extractPackages);
        QSignalSpy handed(f.installer().downloader(), &MultithreadedDownloader::startTaskSignal);

        if (work == QLatin1String("check")) {
            window.form().showButton->click();
            QTRY_COMPARE_WITH_TIMEOUT(digest.entered.available(), 1, 30000);
            QCOMPARE(window.form().showButton->text(), QStringLiteral("正在校验"));
        } else {
            QDir().mkpath(f.installDir->filePath(QStringLiteral("elsewhere")));
            QVERIFY(settings->MoveInstallLocation(f.installDir->filePath(QStringLiteral("elsewhere"))));
            QTRY_COMPARE_WITH_TIMEOUT(moveEntered.available(), 1, 30000);
        }
        QVERIFY(!window.form().showButton->isEnabled());
        QVERIFY(!window.form().downloadControlButton->isEnabled());
        QVERIFY(!window.form().installDirButton->isEnabled());
        // Whatever reaches the window meanwhile starts nothing.
        const GameStatus before = f.installer().GetGameStatus();
        window.onClickShowButton(before);
        window.onClickDownloadControlButton();
        QCOMPARE(f.installer().GetGameStatus(), before);
        QCOMPARE(digest.entered.available(), work == QLatin1String("check") ? 1 : 0);

        digest.gate.release(100);
        moveGate.release(100);
        if (work == QLatin1String("check")) {
            QTRY_COMPARE_WITH_TIMEOUT(extract.count(), 1, 30000);
            QCOMPARE(digest.entered.available(), 1); // one reading, for the one check
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!settings->isMoving(), 30000);
            QVERIFY(window.form().showButton->isEnabled());
            QCOMPARE(window.form().showButton->text(), QStringLiteral("获得游戏"));
            QCOMPARE(extract.count(), 0);
        }
        QVERIFY(handed.isEmpty());
    }

    // A download the downloader gave up on goes on at the player's next press
    // of the main button, which the paused view offers enabled.
    void pressAfterTheDownloaderGaveUpGoesOn()
    {
        const QByteArray good(10, 'y');
        f.serveLauncherConfig();
        f.server->setJson(QStringLiteral("/cdn/Package.json"),
                          "{\"full_package_list\": [{\"unpack_size\": 100, \"game_version\": 8, "
                          "\"startup_exe_md5\": \"aa\", \"sub_package_list\": [{\"unpack_type\": \"7z\", \"md5\": \""
                              + QCryptographicHash::hash(good, QCryptographicHash::Md5).toHex()
                              + "\", \"file_size\": 10, \"sub_package_path\": \"game.7z\"}]}]}");
        // Damaged on the server: every attempt fails its digest.
        f.server->setContent(QStringLiteral("/cdn/game.7z"), QByteArray(10, 'x'));
        ZarvekLauncher &window = f.makeWindow();
        QCOMPARE(window.Init(), ErrorCode::Success);
        QSignalSpy statuses(&f.installer(), &GameInstaller::gameStatusChange);
        window.form().showButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(f.notifier->count() > 0, 60000); // the launcher gave up
        QCOMPARE(f.status(), 2);
        QVERIFY(window.form().showButton->isEnabled());
        QVERIFY(window.form().downloadControlButton->isChecked());

        f.server->setContent(QStringLiteral("/cdn/game.7z"), good);
        f.server->clearRequests();
        statuses.clear();
        window.form().showButton->click();
        // Downloaded and verified this time: on to the extraction.
        QTRY_VERIFY_WITH_TIMEOUT(!f.server->requests(QStringLiteral("/cdn/game.7z")).isEmpty(), 30000);
        const auto extracting = [&statuses] {
            for (const QList<QVariant> &args : qAsConst(statuses))
                if (args.value(0).value<GameStatus>() == GameStatus::Extracting)
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(extracting(), 60000);
    }

    void pauseButton_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("statusAfter");
        QTest::newRow("downloading pauses") << 1 << 2;
        QTest::newRow("updating pauses") << 7 << 2;
        QTest::newRow("ready: nothing") << 6 << 6;
        QTest::newRow("extracting: nothing") << 5 << 5;
    }

    void pauseButton()
    {
        QFETCH(int, status);
        QFETCH(int, statusAfter);
        ZarvekLauncher &window = f.makeWindow();
        f.installer().SetGameStatus(GameStatus(status));
        window.form().downloadControlButton->click();
        QCOMPARE(f.status(), statusAfter);
    }

    // The status follows what the downloader did: a server without byte
    // ranges cannot be paused, and the download shows as going on.
    void pauseFollowsTheDownloader_data()
    {
        QTest::addColumn<bool>("ranges");
        QTest::addColumn<bool>("mainButton"); // or the pause button
        QTest::addColumn<int>("statusAfter");
        QTest::newRow("main button, server with ranges: paused") << true << true << 2;
        QTest::newRow("main button, server without ranges: downloading on") << false << true << 1;
        QTest::newRow("pause button, server with ranges: paused") << true << false << 2;
        QTest::newRow("pause button, server without ranges: downloading on") << false << false << 1;
    }

    void pauseFollowsTheDownloader()
    {
        QFETCH(bool, ranges);
        QFETCH(bool, mainButton);
        QFETCH(int, statusAfter);
        f.serveLauncherConfig();
        f.server->setJson(QStringLiteral("/cdn/Package.json"), manifest("8"));
        f.server->setContent(QStringLiteral("/cdn/game.7z"), QByteArray(10, 'x'));
        if (!ranges)
            f.server->addFault(QStringLiteral("/cdn/game.7z"), TestHttpFault::noRanges());
        // The download stays under way until the test ends.
        f.server->addFault(QStringLiteral("/cdn/game.7z"), TestHttpFault::stallAfterBodyBytes(5).onlyGet());
        ZarvekLauncher &window = f.makeWindow();
        QCOMPARE(window.Init(), ErrorCode::Success);
        window.form().showButton->click();
        QCOMPARE(f.status(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!f.server->requests(QStringLiteral("/cdn/game.7z")).isEmpty(), 30000);

        if (mainButton)
            window.onClickShowButton(GameStatus::Downloading); // the button is disabled while downloading
        else
            window.form().downloadControlButton->click();
        QCOMPARE(f.status(), statusAfter);
        QCOMPARE(f.value(kGameStatus), QString::number(statusAfter));
        QCOMPARE(window.form().downloadControlButton->isChecked(), statusAfter == 2);
    }

    // A report may count a package whose digest is still to come; once it has
    // failed in every attempt and the downloader gives up, the bar and the line
    // above it show what is verified: never a finished download.
    void failedVerificationIsNoFinishedDownload()
    {
        f.serveLauncherConfig();
        f.server->setJson(QStringLiteral("/cdn/Package.json"), manifest("8"));
        ZarvekLauncher &window = f.makeWindow();
        QCOMPARE(window.Init(), ErrorCode::Success);
        f.installer().SetGameStatus(GameStatus::Downloading);
        MultithreadedDownloader *downloader = f.installer().downloader();
        emit downloader->downloadProgress(10, 10);
        QTRY_COMPARE(window.form().progressBar->value(), 100);

        emit downloader->error(MultithreadedDownloader::Md5MismatchError);
        QCOMPARE(f.status(), 2);
        QCOMPARE(window.form().progressBar->value(), 0);
        QCOMPARE(window.form().downloadStoreLabel->text(), QStringLiteral("下载游戏资源中： 0% (0 B/10 B)"));
    }

    void mainButtonStartsTheDownload()
    {
        f.serveLauncherConfig();
        f.server->setJson(QStringLiteral("/cdn/Package.json"), manifest("8"));
        f.server->setContent(QStringLiteral("/cdn/game.7z"), QByteArray(10, 'x'));
        // The package stays under way: the window shows the download's start.
        f.server->addFault(QStringLiteral("/cdn/game.7z"), TestHttpFault::stallAfterBodyBytes(5).onlyGet());
        ZarvekLauncher &window = f.makeWindow();
        QCOMPARE(window.Init(), ErrorCode::Success);
        QCOMPARE(f.status(), 0);
        QVERIFY(window.form().showButton->isEnabled());

        window.form().showButton->click();
        QVERIFY(f.notifier->notices().isEmpty());
        // The numbers show from the press on, not from the downloader's first report.
        QCOMPARE(window.form().downloadStoreLabel->text(), QStringLiteral("下载游戏资源中： 0% (0 B/10 B)"));
        QCOMPARE(window.form().remainTimeLabel->text(), QStringLiteral("未知"));
        QVERIFY(f.log().contains(QStringLiteral("下载游戏")));
        QTRY_VERIFY_WITH_TIMEOUT(!f.server->requests(QStringLiteral("/cdn/game.7z")).isEmpty(), 30000);
    }

    void gameStartAndEnd_data()
    {
        QTest::addColumn<bool>("tray");
        QTest::addColumn<bool>("normalEnd");
        QTest::addColumn<bool>("back"); // the window is back after the game's end
        QTest::newRow("tray, normal end: back from the tray") << true << true << true;
        // As ever with a tray: its icon brings the window back.
        QTest::newRow("tray, end with an error: stays in the tray") << true << false << false;
        QTest::newRow("no tray, normal end: back from the task bar") << false << true << true;
        QTest::newRow("no tray, end with an error: back from the task bar") << false << false << true;
    }

    void gameStartAndEnd()
    {
        QFETCH(bool, tray);
        QFETCH(bool, normalEnd);
        QFETCH(bool, back);
        f.serveLauncherConfig();
        f.server->setJson(QStringLiteral("/cdn/Package.json"), manifest("9"));
        f.store->SetValue(kGameCdnUrl, f.server->url(QStringLiteral("/cdn/")));
        f.store->SetValue(kCurrentGameVersion, QStringLiteral("8"));
        QVERIFY(QDir().mkpath(f.installDir->filePath(kGameDirName)));
        ZarvekLauncher &window = f.makeWindow();
        window.setTrayAvailability([tray] { return tray; });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.CreateTrayIcon();

        f.installer().SetGameStatus(GameStatus::Playing);
        emit f.installer().gameStarted();
        if (tray) {
            QVERIFY(window.isHidden());
            QVERIFY(window.trayIcon()->isVisible());
        } else {
            // Hidden, it could never be found again: minimised instead.
            QVERIFY(window.isVisible());
            QVERIFY(window.isMinimized());
            QVERIFY(!window.trayIcon()->isVisible());
        }

        f.server->clearRequests();
        if (normalEnd)
            f.installer().onGameClosed();
        else
            f.installer().onGameError(QStringLiteral("crashed"));
        QCOMPARE(f.status(), normalEnd ? 8 : 6);
        QCOMPARE(window.isVisible() && !window.isMinimized(), back);
        QCOMPARE(window.trayIcon()->isVisible(), tray && !back);
        // Back from a normal end, the version check runs again and finds the update.
        QCOMPARE(!f.server->requests(QStringLiteral("/cdn/Package.json")).isEmpty(), normalEnd);
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestMainWindowFlow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindowflow.moc"
