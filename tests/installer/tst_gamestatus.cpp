/*
 * Checks how GameInstaller's status follows downloads, pauses, failures and restarts of the
 * launcher, and what the player is told on the way. A local HTTP server hands out a package list
 * and the packages, with faults such as slow bodies or dropped connections added where a test
 * needs them. Most download tests load the list first, set the status to Downloading, call
 * DownloadGame and then wait in the event loop for extractPackages or an error. Statuses are
 * compared as plain numbers, and the latest one is also kept in the settings, from which
 * RestoreGameStatus resumes. The fixture sets up no 7-Zip, so a finished download goes no further
 * than the start of extraction.
 */
#include "InstallerFixture.h"
#include "MultithreadedDownloader.h"
#include "PiecePlanner.h"
#include "RetryTimer.h"
#include "TestFiles.h"

#include <QPointer>

#include <functional>
#include <utility>

using namespace Zarvek;
using InstallerTest::Fixture;

using StatusList = QList<int>;

namespace {

// Turns the recorded statuses into numbers in the order of emission, so they compare directly with
// the lists in the data rows and a failure can be read against them.
StatusList statusesOf(const QSignalSpy &spy)
{
    StatusList statuses;
    for (const QList<QVariant> &args : spy)
        statuses.append(toInt(args.value(0).value<GameStatus>()));
    return statuses;
}

} // namespace

// The downloader's waits between attempts, held until the test lets them go.
class HeldRetryTimer : public RetryTimer
{
public:
    // The delay is ignored: nothing runs until releaseAll, so a test can look at the time between
    // two attempts without really waiting.
    void callAfter(int, QObject *context, std::function<void()> call) override
    {
        m_calls.append({QPointer<QObject>(context), std::move(call)});
    }
    int held() const { return m_calls.size(); }
    void releaseAll()
    {
        // The list is emptied before the calls run. A call that fails again may ask for another
        // wait, and that one must land in a new list and not in the one being walked.
        const auto calls = std::exchange(m_calls, {});
        for (const auto &entry : calls)
            if (entry.first)
                entry.second();
    }

private:
    // The QPointer turns null when its context object is deleted, and releaseAll then skips the
    // call, which may refer to that object.
    QList<QPair<QPointer<QObject>, std::function<void()>>> m_calls;
};

// The fixture is set up again for each data row, so statuses, settings and server content do not
// carry over from one row to the next.
class GameStatusTest : public QObject
{
    Q_OBJECT

    Fixture f;

    // Serves and loads a manifest of one package file.
    void loadManifest(const QByteArray &md5, qint64 size, const QByteArray &unpackSize = "100")
    {
        // The address and the served list must both be in place before LoadPackageInfo fetches it
        // in the last line.
        f.store->SetValue(kGameCdnUrl, f.server->url(QStringLiteral("/cdn/")));
        // unpackSize goes into the JSON as an unquoted number. It is passed as text, so a test can
        // give 9000000000000000000, which still fits a signed 64-bit integer (at most about
        // 9.22e18) but no disk.
        f.server->setJson(QStringLiteral("/cdn/Package.json"),
                          "{\"full_package_list\": [{\"unpack_size\": " + unpackSize
                              + ", \"game_version\": 2, \"startup_exe_md5\": \"aa\", \"sub_package_list\": "
                                "[{\"unpack_type\": \"7z\", \"md5\": \"" + md5 + "\", \"file_size\": "
                              + QByteArray::number(size) + ", \"sub_package_path\": \"game.7z\"}]}]}");
        QCOMPARE(f.installer->LoadPackageInfo(f.installer->GetGameJsonUrlFromSource()), ErrorCode::Success);
    }

private slots:
    void initTestCase() { f.initOnce(); }
    void init() { f.setUp(false); } // no 7-Zip: extraction stops at its start
    void cleanup() { f.tearDown(); }

    void constructionAndSetting()
    {
        // A second installer on the same settings shows the state straight after construction,
        // before anything is restored.
        GameInstaller fresh(f.store.get());
        QSignalSpy spy(&fresh, &GameInstaller::gameStatusChange);
        QCOMPARE(fresh.GetGameStatus(), GameStatus::NotInstalled);
        // The rule itself has its rows beside the planner's.
        QCOMPARE(fresh.downloader()->threadCount(), PiecePlanner::defaultConnections());

        fresh.SetGameStatus(GameStatus::Ready);
        fresh.SetGameStatus(GameStatus::Ready);
        // Setting the same status again still sends the signal. Listeners therefore see 6 twice,
        // and nothing may rely on a signal meaning that the value changed.
        QCOMPARE(statusesOf(spy), (StatusList{6, 6}));
        QCOMPARE(f.value(kGameStatus), QStringLiteral("6"));
    }

    // A download runs for the player in 1 and 7 (the pause button pauses, the
    // speed is measured); a version check may move only 4, 6 and 8.
    void statusKinds_data()
    {
        // There is no row for 3, a number that is not assigned to a status; restore_data covers it
        // as a stored value.
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("downloading");
        QTest::addColumn<bool>("settled");
        QTest::newRow("nothing installed is neither") << 0 << false << false;
        QTest::newRow("the installation's download runs") << 1 << true << false;
        QTest::newRow("a paused download is not running") << 2 << false << false;
        QTest::newRow("an installed game of unknown newest version is settled") << 4 << false << true;
        QTest::newRow("an extraction is neither") << 5 << false << false;
        QTest::newRow("a ready game is settled") << 6 << false << true;
        QTest::newRow("an update's download runs") << 7 << true << false;
        QTest::newRow("a game with an update offered is settled") << 8 << false << true;
        QTest::newRow("a verification is neither") << 9 << false << false;
        QTest::newRow("a running game is neither") << 10 << false << false;
    }

    void statusKinds()
    {
        QFETCH(int, status);
        QFETCH(bool, downloading);
        QFETCH(bool, settled);
        QCOMPARE(isDownloading(static_cast<GameStatus>(status)), downloading);
        QCOMPARE(isSettled(static_cast<GameStatus>(status)), settled);
    }

    void downloaderStates_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("status");
        QTest::newRow("running") << int(AbstractMission::Running) << 1;
        QTest::newRow("paused") << int(AbstractMission::Paused) << 2;
        QTest::newRow("stopped") << int(AbstractMission::Stopped) << 2;
        // 7 stands for a state outside the three above. It must fall back to 0 and not be mistaken
        // for a download.
        QTest::newRow("unknown") << 7 << 0;
    }

    void downloaderStates()
    {
        QFETCH(int, state);
        QFETCH(int, status);
        const auto missionState = static_cast<AbstractMission::State>(state);
        // Stopped and Paused both map to 2, so the status alone does not tell whether the
        // downloader can continue or has ended.
        QCOMPARE(toInt(f.installer->StateToGameStatus(missionState)), status);
    }

    // The downloader stops after every file of a queue and while the last
    // file's digest completes: nobody paused, so no paused status shows (the
    // window would show the paused look). A stop that lasts with bytes still
    // missing does show.
    void statusAcrossAQueue()
    {
        // Builds three list entries whose digests and sizes match the served bodies, so the queue
        // runs through without an error. Only a.7z is marked as an archive; the other two have the
        // unpack type None.
        QByteArray list;
        for (const char *name : {"a.7z", "b.bin", "c.bin"}) {
            const QByteArray body = TestFiles::randomBytes(2000, quint32(name[0]));
            f.server->setContent(QStringLiteral("/cdn/") + QLatin1String(name), body);
            list += QByteArray(list.isEmpty() ? "" : ",") + "{\"unpack_type\": \""
                    + (name[0] == 'a' ? "7z" : "None") + "\", \"md5\": \""
                    + QCryptographicHash::hash(body, QCryptographicHash::Md5).toHex() + "\", \"file_size\": 2000, "
                    + "\"sub_package_path\": \"" + name + "\"}";
        }
        f.store->SetValue(kGameCdnUrl, f.server->url(QStringLiteral("/cdn/")));
        f.server->setJson(QStringLiteral("/cdn/Package.json"),
                          "{\"full_package_list\": [{\"unpack_size\": 100, \"game_version\": 2, "
                          "\"startup_exe_md5\": \"aa\", \"sub_package_list\": [" + list + "]}]}");
        QCOMPARE(f.installer->LoadPackageInfo(f.installer->GetGameJsonUrlFromSource()), ErrorCode::Success);
        // Both spies are made before the download starts, so the series they record is complete.
        QSignalSpy extract(f.installer.get(), &GameInstaller::extractPackages);
        QSignalSpy spy(f.installer.get(), &GameInstaller::gameStatusChange);

        f.installer->SetGameStatus(GameStatus::Downloading);
        QCOMPARE(f.installer->DownloadGame(GameInstaller::Outcome()), ErrorCode::Success);
        QTRY_COMPARE_WITH_TIMEOUT(extract.count(), 1, 30000);
        QCoreApplication::processEvents(); // whatever was queued behind the last file
        StatusList statuses = statusesOf(spy);
        // One paused status anywhere in the series fails the test, even if Downloading followed at
        // once.
        QVERIFY2(!statuses.contains(toInt(GameStatus::DownloadPaused)), qPrintable(QString::number(statuses.size())));
        QCOMPARE(statuses.last(), toInt(GameStatus::Extracting));

        // A stop that nobody told the status about, with bytes still missing.
        f.server->setContent(QStringLiteral("/cdn/b.bin"), TestFiles::randomBytes(2000, 1));
        // The slow body leaves bytes missing when stop is called below. The fault is limited to
        // GET, so other requests for the file are answered normally.
        f.server->addFault(QStringLiteral("/cdn/b.bin"), TestHttpFault::drip(100).onlyGet());
        QQueue<DownloadTask> slow;
        // Index 1 is b.bin, the second entry of the list and the one with the fault.
        slow.enqueue(f.installer->downloadTasks().at(1));
        // The first part of the test already downloaded this file. With it still on the disk there
        // would be nothing left to fetch.
        QFile::remove(slow.head().filePath);
        f.installer->SetGameStatus(GameStatus::Downloading);
        QCOMPARE(f.installer->DownloadGame(slow), ErrorCode::Success);
        // Waits until a transfer is really open; a stop before that would not test an interrupted
        // download.
        QTRY_VERIFY_WITH_TIMEOUT(f.server->openConnections() > 0, 10000);
        // Calls the downloader directly and not PauseDownload, so the status can only learn of the
        // stop from the downloader itself.
        f.installer->downloader()->stop();
        QTRY_COMPARE(f.installer->GetGameStatus(), GameStatus::DownloadPaused);
    }

    // The statuses column holds the whole series that RestoreGameStatus sends, not just the
    // result. For example {1, 0} means that the download was taken up again and then, with nothing
    // to continue, fell back to not installed.
    void restore_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("gameFolder");
        QTest::addColumn<bool>("downloadFolder");
        QTest::addColumn<StatusList>("statuses");
        QTest::addColumn<int>("versionChecks");

        // An empty text means that the setting is not written at all. This and the unusable values
        // below all end in 0.
        QTest::newRow("nothing stored") << "" << false << false << StatusList{0} << 0;
        QTest::newRow("0") << "0" << false << false << StatusList{0} << 0;
        QTest::newRow("3 never assigned") << "3" << false << false << StatusList{0} << 0;
        QTest::newRow("11 out of range") << "11" << false << false << StatusList{0} << 0;
        QTest::newRow("-1") << "-1" << false << false << StatusList{0} << 0;
        QTest::newRow("letters") << "abc" << false << false << StatusList{0} << 0;
        // 1, 2 and 5 behave alike: an interrupted extraction also goes back through the download,
        // because the packages have to be complete first.
        QTest::newRow("1 without download folder") << "1" << false << false << StatusList{1, 0} << 0;
        QTest::newRow("2 without download folder") << "2" << false << false << StatusList{1, 0} << 0;
        QTest::newRow("5 without download folder") << "5" << false << false << StatusList{1, 0} << 0;
        QTest::newRow("4 with game folder, no download: installed")
            << "4" << true << false << StatusList{6} << 0;
        // Without a game folder 4 cannot mean an installed game, so it is treated as an
        // interrupted extraction: 5 first, then 0 because no packages are there.
        QTest::newRow("4 without game folder") << "4" << false << false << StatusList{5, 0} << 0;
        QTest::newRow("4 with game folder and a download left: installed")
            << "4" << true << true << StatusList{6} << 0;
        QTest::newRow("7 without download folder") << "7" << true << false << StatusList{5, 0} << 0;
        QTest::newRow("6") << "6" << true << false << StatusList{6} << 0;
        // The launcher may have been closed while the game ran. 10 must not survive a restart, or
        // the game would seem to be running for good.
        QTest::newRow("10, game was running") << "10" << true << false << StatusList{6} << 0;
        // The check moves only a settled status: 8 starts from the game on the disk.
        QTest::newRow("8 with the game folder: ready, then the check") << "8" << true << false << StatusList{6} << 1;
        QTest::newRow("8 without the game folder: not installed, then the check")
            << "8" << false << false << StatusList{0} << 1;
        // An interrupted verification asks for the version check and tries an extraction as well,
        // which ends in 0 here for lack of packages.
        QTest::newRow("9") << "9" << true << false << StatusList{5, 0} << 1;
    }

    void restore()
    {
        QFETCH(QString, stored);
        QFETCH(bool, gameFolder);
        QFETCH(bool, downloadFolder);
        QFETCH(StatusList, statuses);
        QFETCH(int, versionChecks);

        if (!stored.isEmpty())
            f.store->SetValue(kGameStatus, stored);
        if (gameFolder)
            QDir().mkpath(f.installPath(kGameDirName));
        // temp inside the install folder is where downloaded packages are kept; its presence is
        // what the download folder rows are about.
        if (downloadFolder)
            QDir().mkpath(f.installPath(QStringLiteral("temp")));
        QSignalSpy spy(f.installer.get(), &GameInstaller::gameStatusChange);
        int checks = 0;
        f.installer->RestoreGameStatus([&checks] { ++checks; });
        // No event loop runs between the call and this comparison, so the statuses in the rows
        // must all be sent before RestoreGameStatus returns.
        QCOMPARE(statusesOf(spy), statuses);
        QCOMPARE(checks, versionChecks);
        // The stored value must follow the last status sent, or the next launch would start again
        // from the outdated one.
        if (!statuses.isEmpty())
            QCOMPARE(f.value(kGameStatus), QString::number(statuses.last()));
    }

    void restoreWithCompleteDownloadExtracts()
    {
        const QString package = f.installPath(QStringLiteral("temp/game.7z"));
        QDir().mkpath(QFileInfo(package).absolutePath());
        // The file gets the size and digest that the list names, so the download counts as
        // complete.
        const QByteArray md5 = TestFiles::writeRandomFile(package, 1000);
        QVERIFY(!md5.isEmpty());
        loadManifest(md5, 1000);
        f.store->SetValue(kGameStatus, QStringLiteral("4"));
        QSignalSpy extract(f.installer.get(), &GameInstaller::extractPackages);
        QSignalSpy spy(f.installer.get(), &GameInstaller::gameStatusChange);
        // An empty callback is enough, since a stored 4 asks for no version check, as the rows of
        // restore_data show.
        f.installer->RestoreGameStatus({});
        // No game folder, a download folder: the interrupted extraction resumes (from the event loop).
        QTRY_COMPARE(extract.count(), 1);
        QTRY_COMPARE(statusesOf(spy), (StatusList{5, 5}));
        // The package on the disk is used as it is; a request for it would mean that it was
        // downloaded again.
        QVERIFY(f.server->requests(QStringLiteral("/cdn/game.7z")).isEmpty());
    }

    void pauseAndRestartFollowTheDownloader()
    {
        QSignalSpy spy(f.installer.get(), &GameInstaller::gameStatusChange);
        // Nothing runs: pausing shows paused, restarting has nothing to restart.
        QCOMPARE(f.installer->PauseDownload(), ErrorCode::Success);
        QCOMPARE(f.installer->ReStartDownload(), ErrorCode::EmptyData);
        // The failed restart also leaves the status at paused, so the player can press again and
        // is not shown a download that does not run.
        QCOMPARE(statusesOf(spy), (StatusList{2, 2}));
    }

    void pauseAndResumeARunningDownload_data()
    {
        QTest::addColumn<bool>("ranges");
        QTest::addColumn<int>("pauseCode");
        QTest::addColumn<int>("statusAfterPause");
        QTest::newRow("server with ranges pauses") << true << 0 << 2;
        // Without range requests a broken transfer could only begin again at the first byte, so
        // the pause is refused with code 10 and the status stays at 1.
        QTest::newRow("server without ranges keeps running") << false << 10 << 1;
    }

    void pauseAndResumeARunningDownload()
    {
        QFETCH(bool, ranges);
        QFETCH(int, pauseCode);
        QFETCH(int, statusAfterPause);

        const QByteArray body = TestFiles::randomBytes(300000, 9);
        f.server->setContent(QStringLiteral("/cdn/game.7z"), body);
        // Slows the 300000 bytes down so that the pause arrives while the transfer is still going
        // on.
        f.server->addFault(QStringLiteral("/cdn/game.7z"), TestHttpFault::drip(200000));
        if (!ranges)
            f.server->addFault(QStringLiteral("/cdn/game.7z"), TestHttpFault::noRanges());
        loadManifest(QCryptographicHash::hash(body, QCryptographicHash::Md5).toHex(), body.size());
        QSignalSpy extract(f.installer.get(), &GameInstaller::extractPackages);

        f.installer->SetGameStatus(GameStatus::Downloading);
        QCOMPARE(f.installer->DownloadGame(GameInstaller::Outcome()), ErrorCode::Success);
        QCOMPARE(f.installer->GetGameStatus(), GameStatus::Downloading);
        QCOMPARE(toInt(f.installer->PauseDownload()), pauseCode);
        QCOMPARE(toInt(f.installer->GetGameStatus()), statusAfterPause);
        // Only the row with ranges has something to resume; in the other row the download was
        // never interrupted and finishes by itself.
        if (ranges) {
            QCOMPARE(f.installer->downloader()->state(), AbstractMission::Paused);
            QCOMPARE(f.installer->ReStartDownload(), ErrorCode::Success);
            QCOMPARE(f.installer->GetGameStatus(), GameStatus::Downloading);
        }
        QTRY_COMPARE_WITH_TIMEOUT(extract.count(), 1, 30000);
        // Comparing the whole file shows that the pause neither lost bytes nor wrote some twice
        // where the two parts meet.
        QCOMPARE(InstallerTest::readFile(f.installPath(QStringLiteral("temp/game.7z"))), body);
    }

    // While the downloader tries again by itself the download goes on for the
    // player: the status stays the download's, the window is told of the
    // attempt and then of the bytes that flow again, and no box is shown.
    void reconnectingKeepsTheDownloadGoing()
    {
        const QByteArray body = TestFiles::randomBytes(300000, 12);
        f.server->setContent(QStringLiteral("/cdn/game.7z"), body);
        // Qt asks once more by itself when a connection closes: two hang-ups are one failure.
        f.server->addFault(QStringLiteral("/cdn/game.7z"), TestHttpFault::hangUp().onlyGet().forFirst(2));
        loadManifest(QCryptographicHash::hash(body, QCryptographicHash::Md5).toHex(), body.size());
        HeldRetryTimer timer;
        // Must be set before DownloadGame, so that the first wait between attempts is already
        // held.
        f.installer->downloader()->setRetryTimer(&timer);
        QSignalSpy reconnecting(f.installer.get(), &GameInstaller::downloadReconnecting);
        QSignalSpy recovered(f.installer.get(), &GameInstaller::downloadRecovered);
        QSignalSpy extract(f.installer.get(), &GameInstaller::extractPackages);
        QSignalSpy statuses(f.installer.get(), &GameInstaller::gameStatusChange);

        f.installer->SetGameStatus(GameStatus::Downloading);
        QCOMPARE(f.installer->DownloadGame(GameInstaller::Outcome()), ErrorCode::Success);
        // Both conditions are needed: the downloader must be waiting for its next attempt, and the
        // window must have been told about it.
        QTRY_VERIFY_WITH_TIMEOUT(timer.held() > 0 && !reconnecting.isEmpty(), 20000);
        // Delivers queued signals first, so a paused status on its way would show up in the next
        // check.
        QCoreApplication::processEvents();
        QCOMPARE(f.installer->GetGameStatus(), GameStatus::Downloading);
        // The recovery is not announced while the wait is held, because no bytes have flowed again
        // yet.
        QVERIFY(recovered.isEmpty());

        timer.releaseAll();
        QTRY_COMPARE_WITH_TIMEOUT(extract.count(), 1, 20000);
        // Announced once for the whole download, not once for every piece or connection that
        // resumes.
        QCOMPARE(recovered.count(), 1);
        QVERIFY(!statusesOf(statuses).contains(toInt(GameStatus::DownloadPaused)));
        for (const auto &notice : f.notifier->notices())
            QVERIFY2(notice.text.contains(QStringLiteral("启动器不完整")), qPrintable(notice.text)); // only the missing 7-Zip's
    }

    void downloadGameReportsWhatHappened_data()
    {
        QTest::addColumn<QByteArray>("unpackSize");
        QTest::addColumn<bool>("servePackage");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("reportStep");

        // The list asks for 9000000000000000000 bytes of unpacked game, so the space check fails
        // with code 40 and is reported under step 140.
        QTest::newRow("disk too small") << QByteArray("9000000000000000000") << true << 40 << 140;
        // A reportStep of 0 means that the row makes no statement about error reports.
        QTest::newRow("package missing on the server") << QByteArray("100") << false << 52 << 0;
    }

    void downloadGameReportsWhatHappened()
    {
        QFETCH(QByteArray, unpackSize);
        QFETCH(bool, servePackage);
        QFETCH(int, code);
        QFETCH(int, reportStep);

        const QByteArray body = TestFiles::randomBytes(1000, 5);
        if (servePackage)
            f.server->setContent(QStringLiteral("/cdn/game.7z"), body);
        loadManifest(QCryptographicHash::hash(body, QCryptographicHash::Md5).toHex(), body.size(), unpackSize);
        f.installer->SetGameStatus(GameStatus::Downloading); // as the main button does

        // The failure comes back as the return value, so the caller knows of it without waiting
        // for a signal.
        QCOMPARE(toInt(f.installer->DownloadGame(GameInstaller::Outcome())), code);
        // The status was Downloading before the call. It must move to paused, or the window would
        // show a download that is not running.
        QCOMPARE(f.installer->GetGameStatus(), GameStatus::DownloadPaused);
        QCOMPARE(f.installer->downloader()->state(), AbstractMission::Stopped);
        if (reportStep) {
            QCOMPARE(f.errorReports().size(), 1);
            QCOMPARE(f.errorReports()[0].step, reportStep);
            QCOMPARE(f.errorReports()[0].code, code);
        }
    }

    void installDirectory()
    {
        QSignalSpy changed(f.installer.get(), &GameInstaller::modelChanged);
        const QString other = f.installPath(QStringLiteral("other"));
        QDir().mkpath(other);
        // No list is loaded yet, so no required size can speak against the folder.
        QVERIFY(f.installer->SetGameInstallDir(other));
        QCOMPARE(f.installer->GetGameInstallDir(), other);
        QCOMPARE(changed.count(), 1);

        loadManifest("aa", 10, "9000000000000000000");
        // With a list too large for the disk the folder is refused. The old one stays, and the
        // count of 1 shows that neither loading the list nor the refusal sends modelChanged.
        QVERIFY(!f.installer->SetGameInstallDir(f.installDir->path()));
        QCOMPARE(f.installer->GetGameInstallDir(), other);
        QCOMPARE(changed.count(), 1);
    }

    void downloadErrorBox_data()
    {
        QTest::addColumn<bool>("servePackage");
        QTest::addColumn<qint64>("listedSize");
        QTest::addColumn<QString>("text");

        QTest::newRow("package missing on the server")
            << false << qint64(1000) << QStringLiteral("网络异常：资源无法找到，请联系官方客服");
        // The body has 1000 bytes but the list says 999. The player is told that the file and the
        // list disagree, not that the network failed.
        QTest::newRow("server's file of another size than the list")
            << true << qint64(999) << QStringLiteral("服务器上的文件与资源列表不符，请联系官方客服");
    }

    // The downloader's error signal shows one box that says why.
    void downloadErrorBox()
    {
        QFETCH(bool, servePackage);
        QFETCH(qint64, listedSize);
        QFETCH(QString, text);

        const QByteArray body = TestFiles::randomBytes(1000, 6);
        if (servePackage)
            f.server->setContent(QStringLiteral("/cdn/game.7z"), body);
        loadManifest(QCryptographicHash::hash(body, QCryptographicHash::Md5).toHex(), listedSize);
        QSignalSpy errors(f.installer->downloader(), &MultithreadedDownloader::error);
        // The return value is left aside here, since this test is about the box that the error
        // signal brings up.
        f.installer->DownloadGame(GameInstaller::Outcome());
        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 20000);
        // Once the downloader's own handling of the error has returned.
        QTRY_COMPARE(f.notifier->count(), 1);
        QCOMPARE(f.notifier->notices()[0].title, QStringLiteral("提示"));
        QCOMPARE(f.notifier->notices()[0].text, text);
        QCOMPARE(f.installer->GetGameStatus(), GameStatus::DownloadPaused);
    }

    // The downloader gave up: the download shows paused, and the box that says
    // so comes once the downloader's own handling has returned (a modal box
    // would run the event loop inside it).
    void downloaderThatGivesUpPausesAndSaysSo()
    {
        // No download is started. The signal is sent by hand, so only the installer's reaction to
        // it is tested.
        f.installer->SetGameStatus(GameStatus::Downloading);
        emit f.installer->downloader()->error(MultithreadedDownloader::Md5MismatchError);
        // The status changes within the emit, whereas the box needs the event loop; the two count
        // checks below prove that order.
        QCOMPARE(f.installer->GetGameStatus(), GameStatus::DownloadPaused);
        QCOMPARE(f.notifier->count(), 0);
        QTRY_COMPARE(f.notifier->count(), 1);
        QCOMPARE(f.notifier->notices()[0].text, QStringLiteral("下载遇到未知错误，请重新下载"));
    }

    // After a give-up the player's next press reads the package list again and
    // goes on with what it says: a publisher who mended or republished it
    // meanwhile needs no restart of the launcher. Verified packages that the
    // new list still names are kept.
    void pressAfterAGiveUpReadsTheListAgain_data()
    {
        QTest::addColumn<QString>("press"); // "resume" (▶ or the paused main button) or "download"
        QTest::addColumn<QString>("failure");
        for (const char *press : {"resume", "download"}) {
            // Two presses and two kinds of failure give four rows; addRow puts the press into each
            // row's name.
            QTest::addRow("%s: a withdrawn package, the list republished", press) << press << "withdrawn";
            QTest::addRow("%s: a package failing its digest, the list mended", press) << press << "digest";
        }
    }

    void pressAfterAGiveUpReadsTheListAgain()
    {
        QFETCH(QString, press);
        QFETCH(QString, failure);
        const QByteArray kept = TestFiles::randomBytes(3000, 21);
        const QByteArray fresh = TestFiles::randomBytes(2000, 22);
        // The digest is passed separately from the bytes, so an entry can carry one that does not
        // belong to its file.
        const auto entry = [](const char *name, const QByteArray &bytes, const QByteArray &md5) {
            return "{\"unpack_type\": \"None\", \"md5\": \"" + md5 + "\", \"file_size\": "
                   + QByteArray::number(bytes.size()) + ", \"sub_package_path\": \"" + name + "\"}";
        };
        const auto list = [](const QByteArray &files) {
            return "{\"full_package_list\": [{\"unpack_size\": 100, \"game_version\": 2, "
                   "\"startup_exe_md5\": \"aa\", \"sub_package_list\": [" + files + "]}]}";
        };
        const auto md5 = [](const QByteArray &bytes) {
            return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
        };
        f.store->SetValue(kGameCdnUrl, f.server->url(QStringLiteral("/cdn/")));
        f.server->setContent(QStringLiteral("/cdn/kept.bin"), kept);
        // The first list: kept.bin, then a package that cannot be had.
        if (failure == QLatin1String("withdrawn")) {
            // old.bin is listed but never put on the server, so its download cannot succeed.
            f.server->setJson(QStringLiteral("/cdn/Package.json"),
                              list(entry("kept.bin", kept, md5(kept)) + "," + entry("old.bin", fresh, md5(fresh))));
        } else {
            // Here old.bin can be fetched, with the right size, but the digest in the list does
            // not fit its bytes. The download fails only at the verification.
            f.server->setContent(QStringLiteral("/cdn/old.bin"), fresh);
            f.server->setJson(QStringLiteral("/cdn/Package.json"),
                              list(entry("kept.bin", kept, md5(kept)) + ","
                                   + entry("old.bin", fresh, "0123456789abcdef0123456789abcdef")));
        }
        QCOMPARE(f.installer->LoadPackageInfo(f.installer->GetGameJsonUrlFromSource()), ErrorCode::Success);
        QSignalSpy errors(f.installer->downloader(), &MultithreadedDownloader::error);
        QSignalSpy extract(f.installer.get(), &GameInstaller::extractPackages);
        f.installer->SetGameStatus(GameStatus::Downloading);
        QCOMPARE(f.installer->DownloadGame(GameInstaller::Outcome()), ErrorCode::Success);
        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 60000);
        QCOMPARE(f.installer->GetGameStatus(), GameStatus::DownloadPaused);
        // kept.bin comes first in the queue and is complete before the failure, which makes it the
        // verified package that the next press must keep.
        QCOMPARE(InstallerTest::readFile(f.installPath(QStringLiteral("temp/kept.bin"))), kept);

        // Meanwhile the publisher mends the list: kept.bin stays, the other is fresh.bin.
        f.server->setContent(QStringLiteral("/cdn/fresh.bin"), fresh);
        f.server->setJson(QStringLiteral("/cdn/Package.json"),
                          list(entry("kept.bin", kept, md5(kept)) + "," + entry("fresh.bin", fresh, md5(fresh))));
        // From here on the server's record covers only the press, so the counts below are not
        // mixed with the requests of the first attempt.
        f.server->clearRequests();
        // Both ways of going on must behave alike, because the player may use either after a
        // failure.
        if (press == QLatin1String("resume"))
            QCOMPARE(f.installer->ReStartDownload(), ErrorCode::Success);
        else
            QCOMPARE(f.installer->DownloadGame(GameInstaller::Outcome()), ErrorCode::Success);
        QTRY_COMPARE_WITH_TIMEOUT(extract.count(), 1, 60000);
        // Exactly one request: the list is read again for the press, but not once for every
        // package.
        QCOMPARE(f.server->requests(QStringLiteral("/cdn/Package.json")).size(), 1);
        // kept.bin has the same name, size and digest in the new list, so the copy on the disk is
        // used without asking the server.
        QVERIFY(f.server->requests(QStringLiteral("/cdn/kept.bin")).isEmpty());
        // The new list no longer names old.bin, so a request for it would mean that the old queue
        // was still in use.
        QVERIFY(f.server->requests(QStringLiteral("/cdn/old.bin")).isEmpty());
        QCOMPARE(InstallerTest::readFile(f.installPath(QStringLiteral("temp/fresh.bin"))), fresh);
        // The spy still holds the error of the first attempt; a count of 1 means that the press
        // added none.
        QCOMPARE(errors.count(), 1);
    }

    void downloadErrorBoxWithoutReason()
    {
        // A null text stands for an error without a known reason. The box then shows the general
        // message, and on this direct call it is there as soon as the function returns.
        f.installer->onDownloadError(QString());
        QCOMPARE(f.notifier->count(), 1);
        QCOMPARE(f.notifier->notices()[0].text, QStringLiteral("下载遇到未知错误，请重新下载"));
    }
};

// Runs with a core application only. The fixture's notifier records the boxes, so the tests can
// read them without a window.
QTEST_GUILESS_MAIN(GameStatusTest)
#include "tst_gamestatus.moc"
