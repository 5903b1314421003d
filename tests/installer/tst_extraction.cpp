/*
 * Runs the installer's extraction end to end against real 7-Zip archives and a local content
 * server, and checks what is left on disk, in the store, in the step and error reports and among
 * the notices. A test first puts packages into "temp" or on the server, then loads a manifest so
 * that the installer's queue points at them, and only then emits extractPackages or calls
 * DownloadGame. The installer works asynchronously, so results are awaited by polling with a
 * running event loop. Some tests swap the 7-Zip link, the folder removal or the folder rename for
 * their own versions, to force a failure or hold a step still. The fixture is shared by the whole
 * class and is set up and torn down around each test.
 */
#include "ExtractionJob.h"
#include "InstallerFixture.h"
#include "MultithreadedDownloader.h"
#include "MultithreadedDownloaderWriter.h"
#include "TestFiles.h"

#include <QScopeGuard>
#include <QSemaphore>

using namespace Zarvek;
using InstallerTest::Fixture;

namespace {

// File names are appended directly, so the slash at the end matters: "/cdn/" and "v1/game.7z" give
// "/cdn/v1/game.7z".
const QString kCdnPath = QStringLiteral("/cdn/");

} // namespace

// Calls back when a child of the watched object goes (a file's mission, once
// the file is in).
class MissionGone : public QObject
{
public:
    // The watcher has no parent and can live on a test's stack: Qt drops an event filter by itself
    // when the filter object is destroyed.
    MissionGone(QObject *watched, std::function<void()> call)
        : m_call(std::move(call))
    {
        watched->installEventFilter(this);
    }

protected:
    // Qt delivers ChildRemoved directly, so the callback runs in the middle of the child's
    // removal, before control returns to the event loop. It fires for any child of the watched
    // object, so the callback has to check for itself whether this is the moment it wants.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::ChildRemoved)
            m_call();
        // False passes the event on, so the watched object behaves as it would without a watcher.
        return false;
    }

private:
    std::function<void()> m_call;
};

// Two helpers prepare the queue: loadQueue() describes files a test has already put into "temp",
// while publish() makes the files itself from bytes and can also serve them. The first suits tests
// that only extract, the second those that go through DownloadGame().
class ExtractionTest : public QObject
{
    Q_OBJECT

    Fixture f;

    // Serves a manifest listing the given local packages (file name -> unpack
    // type) and loads it, so the installer's queue points at them.
    void loadQueue(const QString &installDir, const QList<QPair<QString, QString>> &packages)
    {
        // Install folder and server address go into the store before the list is loaded, as the
        // URL of the list is asked of the installer further down.
        f.store->SetValue(kGameInstallDir, installDir);
        f.store->SetValue(kGameCdnUrl, f.server->url(kCdnPath));
        QByteArray list;
        for (const auto &package : packages) {
            const QString path = QDir(installDir).filePath(QStringLiteral("temp/") + package.first);
            // The digest and size are read from the disk now, so a test must create, or damage,
            // its packages before it calls this. A missing file is listed with the digest "00",
            // which no file can have, and with size 0.
            const QByteArray md5 = QFileInfo::exists(path) ? TestFiles::md5OfFile(path) : QByteArray("00");
            // The explicit QByteArray makes this a joining of byte arrays; two bare literals would
            // be two pointers, which cannot be added. The comma goes before each entry but the
            // first, so the list has none at its end.
            list += (list.isEmpty() ? "" : ",") + QByteArray("{\"unpack_type\": \"") + package.second.toUtf8()
                    + "\", \"md5\": \"" + md5 + "\", \"file_size\": " + QByteArray::number(QFileInfo(path).size())
                    + ", \"sub_package_path\": \"v1/" + package.first.toUtf8() + "\"}";
        }
        // Version 2 is what the tests later expect as the current version after a successful
        // extraction.
        f.server->setJson(kCdnPath + QStringLiteral("Package.json"),
                          "{\"full_package_list\": [{\"unpack_size\": 100, \"game_version\": 2,"
                          " \"startup_exe_md5\": \"aa\", \"sub_package_list\": [" + list + "]}]}");
        // A failed check leaves only this helper: the test is marked as failed, but its own body
        // runs on from the call.
        QCOMPARE(f.installer->LoadPackageInfo(f.installer->GetGameJsonUrlFromSource()), ErrorCode::Success);
    }

    // One file of a published package: its bytes, whether they already lie in
    // "temp" and whether the content server has them.
    struct Published
    {
        // Used both below "temp" on the disk and below "v1/" on the server, so the two copies of a
        // file share one name.
        QString name;
        QByteArray bytes;
        // "7z" marks an archive to unpack, "None" a file that is only downloaded.
        QString unpackType;
        // The two flags are independent. True and false means a verified download that could not
        // be fetched again; false and true means a file still to be downloaded.
        bool inTemp;
        bool served;
    };

    // Publishes a package of version 2 made of these files and loads its
    // manifest; files not served answer 404.
    void publish(const QString &installDir, const QList<Published> &files)
    {
        // With no file in "temp", nothing else here would create the install folder.
        QVERIFY(QDir().mkpath(installDir));
        f.store->SetValue(kGameInstallDir, installDir);
        f.store->SetValue(kGameCdnUrl, f.server->url(kCdnPath));
        QByteArray list;
        for (const Published &file : files) {
            if (file.inTemp)
                QVERIFY(InstallerTest::writeFile(QDir(installDir).filePath(QStringLiteral("temp/") + file.name),
                                                 file.bytes));
            if (file.served)
                f.server->setContent(kCdnPath + QStringLiteral("v1/") + file.name, file.bytes);
            // Digest and size come from the bytes, not from the disk, so the entry is right even
            // for a file that is not in "temp" yet.
            list += (list.isEmpty() ? "" : ",") + QByteArray("{\"unpack_type\": \"") + file.unpackType.toUtf8()
                    + "\", \"md5\": \"" + QCryptographicHash::hash(file.bytes, QCryptographicHash::Md5).toHex()
                    + "\", \"file_size\": " + QByteArray::number(file.bytes.size())
                    + ", \"sub_package_path\": \"v1/" + file.name.toUtf8() + "\"}";
        }
        f.server->setJson(kCdnPath + QStringLiteral("Package.json"),
                          "{\"full_package_list\": [{\"unpack_size\": 100, \"game_version\": 2,"
                          " \"startup_exe_md5\": \"aa\", \"sub_package_list\": [" + list + "]}]}");
        QCOMPARE(f.installer->LoadPackageInfo(f.installer->GetGameJsonUrlFromSource()), ErrorCode::Success);
    }

    // Returns the bytes of a 7z archive with these files, or an empty array if packing fails,
    // which callers can check. The archive is read before the staging folder goes at the end of
    // the function.
    static QByteArray archiveBytes(const QMap<QString, QByteArray> &files)
    {
        QTemporaryDir staging;
        const QString archive = staging.filePath(QStringLiteral("a.7z"));
        return InstallerTest::makeArchive(archive, files) ? InstallerTest::readFile(archive) : QByteArray();
    }

    // Replaces the 7-Zip link with a script that fails every run while the
    // file "broken" lies beside the launcher.
    void failWhileBroken()
    {
        // The link is removed first: writing through it would overwrite the real 7-Zip that it
        // points to.
        const QString path = f.launcherPath(InstallerTest::sevenZipName());
        QFile::remove(path);
        const QString flag = f.launcherPath(QStringLiteral("broken"));
        // "exec" puts 7-Zip in the place of the shell, so its output and exit code reach the
        // installer unchanged. "$@" in quotes hands on each argument whole, blanks included, and
        // the single quotes do the same for the paths in the script.
        InstallerTest::writeFile(path, "#!/bin/sh\nif [ -e '" + flag.toUtf8() + "' ]; then exit 2; fi\nexec '"
                                           + InstallerTest::builtSevenZip().toUtf8() + "' \"$@\"\n");
        // A newly written file is not executable, and without this the run would fail at its start
        // instead of in the script.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The flag is set from the beginning; a test mends 7-Zip by deleting this file.
        InstallerTest::writeFile(flag, "");
    }

    // Counts how often the status went to Extracting, which tells a single extraction from a
    // repeated one even when both have ended in Ready. The comparison adds 1 or 0: Extracting,
    // Ready, Extracting gives 2.
    static int extractionStarts(const QSignalSpy &statuses)
    {
        int count = 0;
        for (const QList<QVariant> &args : statuses)
            count += args.value(0).value<GameStatus>() == GameStatus::Extracting;
        return count;
    }

    // Replaces the 7-Zip link with a script that fails its first run and then
    // hands over to the real program.
    void failFirstRun()
    {
        // The first run finds no "runs" file, creates it and exits with 2. The second finds it and
        // becomes the real program, so the state between runs lies on the disk, not in the test.
        const QString path = f.launcherPath(InstallerTest::sevenZipName());
        QFile::remove(path);
        const QString counter = f.launcherPath(QStringLiteral("runs"));
        InstallerTest::writeFile(path, "#!/bin/sh\nif [ ! -e '" + counter.toUtf8() + "' ]; then touch '"
                                           + counter.toUtf8() + "'; exit 2; fi\nexec '"
                                           + InstallerTest::builtSevenZip().toUtf8() + "' \"$@\"\n");
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

private slots:
    // initTestCase() runs once for the program, init() and cleanup() around each test and each
    // data row, so rows of one test do not inherit each other's folders.
    void initTestCase() { f.initOnce(); }
    void init() { f.setUp(); }
    void cleanup() { f.tearDown(); }

    void firstPercentage_data()
    {
        // The expected value -1 stands for "no percentage in this chunk".
        QTest::addColumn<QString>("chunk");
        QTest::addColumn<int>("percent");
        QTest::newRow("blank, 45 and percent before a name") << " 45% Quarlo/game.exe" << 45;
        QTest::newRow("wiped with backspaces") << "\b\b\b\b  7% 3" << 7;
        // The digits count only after a blank, so a number at the very start of the chunk is
        // passed over.
        QTest::newRow("no blank before the digits") << "45% x" << -1;
        QTest::newRow("first of two") << " 10% a\b\b\b 20% b" << 10;
        QTest::newRow("no percentage") << "Everything is Ok" << -1;
        // Twenty digits exceed the int maximum of 2147483647, and the expected answer is "none",
        // not a wrapped or cut number.
        QTest::newRow("digits too long for an int") << " 99999999999999999999%" << -1;
    }

    void firstPercentage()
    {
        QFETCH(QString, chunk);
        QFETCH(int, percent);
        QCOMPARE(ExtractionJob::firstPercentage(chunk), percent);
    }

    void extractsIntoTheGameFolder_data()
    {
        // The folder name becomes part of each path handed to 7-Zip, which is why the rows vary
        // it. The second column decides whether "temp" must survive the cleanup.
        QTest::addColumn<QString>("folderName");
        QTest::addColumn<bool>("playerFileInTemp");
        QTest::newRow("plain folder") << "install" << false;
        QTest::newRow("blanks and quotes in the path") << "my \"games\" folder" << false;
        QTest::newRow("player's own file in temp stays") << "install" << true;
#ifndef Q_OS_WIN
        // "?" would match "instAll" beside it, and 7-Zip unpack that folder's package too.
        QTest::newRow("a wildcard in the path is no pattern") << "inst?ll" << false;
#endif
    }

    void extractsIntoTheGameFolder()
    {
        QFETCH(QString, folderName);
        QFETCH(bool, playerFileInTemp);
        const QString install = f.installPath(folderName);
        const QString temp = QDir(install).filePath(QStringLiteral("temp"));
        // Random bytes hardly compress, so the archive stays near 12 MiB and the unpacking has
        // real work to do.
        const QByteArray data = TestFiles::randomBytes(12 * 1024 * 1024, 7);
        QVERIFY(InstallerTest::makeArchive(QDir(temp).filePath(QStringLiteral("game.7z")),
                                           {{QStringLiteral("game.bin"), data},
                                            {QStringLiteral("data/readme.txt"), QByteArray("hello")}}));
        QVERIFY(InstallerTest::writeFile(QDir(temp).filePath(QStringLiteral("extra.dat")), "extra"));
        if (playerFileInTemp)
            QVERIFY(InstallerTest::writeFile(QDir(temp).filePath(QStringLiteral("player.txt")), "mine"));
        // "inst?ll" becomes "instAll", a neighbour that the name would match as a pattern. A name
        // without "?" comes out unchanged, equals the install folder and gets no decoy.
        const QString lookalike = f.installPath(QString(folderName).replace(QLatin1Char('?'), QLatin1Char('A')));
        if (lookalike != install)
            QVERIFY(InstallerTest::makeArchive(QDir(lookalike).filePath(QStringLiteral("temp/game.7z")),
                                               {{QStringLiteral("decoy.txt"), QByteArray("not this one")}}));
        // The archive is second in the list on purpose of the check: the extraction has to pick it
        // by its unpack type, not take the first package.
        loadQueue(install, {{QStringLiteral("extra.dat"), QStringLiteral("None")},
                            {QStringLiteral("game.7z"), QStringLiteral("7z")}});
        // Differs from the list's version 2, so the checks below can tell the state before the
        // extraction from the state after it.
        f.store->SetValue(kCurrentGameVersion, QStringLiteral("1"));

        // The spies must exist before the signal is emitted, because the first status change
        // happens inside the emit.
        QSignalSpy statuses(f.installer.get(), &GameInstaller::gameStatusChange);
        QSignalSpy progress(f.installer.get(), &GameInstaller::extractProgress);
        emit f.installer->extractPackages();
        // No event loop has run since the emit, so this also checks that the status changes at
        // once and not on a later turn.
        QCOMPARE(statuses.value(0).value(0).value<GameStatus>(), GameStatus::Extracting);
        QTRY_COMPARE_WITH_TIMEOUT(f.installer->GetGameStatus(), GameStatus::Ready, 60000);

        const QString game = QDir(install).filePath(kGameDirName);
        QCOMPARE(InstallerTest::readFile(QDir(game).filePath(QStringLiteral("game.bin"))), data);
        QCOMPARE(InstallerTest::readFile(QDir(game).filePath(QStringLiteral("data/readme.txt"))), QByteArray("hello"));
        // The decoy would be here if 7-Zip had expanded the "?" and unpacked the neighbour's
        // package as well.
        QVERIFY(!QFileInfo::exists(QDir(game).filePath(QStringLiteral("decoy.txt"))));
        QVERIFY(progress.count() >= 1);
        for (const QList<QVariant> &args : qAsConst(progress))
            QVERIFY(args.value(0).toInt() >= 0 && args.value(0).toInt() <= 100);

        // The copy in the game folder holds the configuration before the new version was applied.
        const QString copy = ConfigCipher::decrypt(
            QString::fromLatin1(InstallerTest::readFile(QDir(game).filePath(kConfigureFileName))), kConfigAesKey,
            kConfigAesIv);
        // Text that was not decrypted properly gives an empty object, and the two comparisons
        // below then fail on empty strings.
        const QJsonObject copied = QJsonDocument::fromJson(copy.toUtf8()).object();
        QCOMPARE(copied.value(kCurrentGameVersion).toString(), QStringLiteral("1"));
        QCOMPARE(copied.value(kGameStatus).toString(), QStringLiteral("6"));
        QCOMPARE(f.value(kCurrentGameVersion), QStringLiteral("2"));

        // Only what was downloaded goes; the folder goes when nothing else is left.
        QTRY_VERIFY(!QFileInfo::exists(QDir(temp).filePath(QStringLiteral("game.7z"))));
        // Polled, because the cleanup may still be running when the status is already Ready.
        QTRY_VERIFY(!QFileInfo::exists(QDir(temp).filePath(QStringLiteral("extra.dat"))));
        if (playerFileInTemp) {
            // Needs no polling: both downloaded files are gone by now, so the cleanup has already
            // passed through the folder.
            QCOMPARE(InstallerTest::readFile(QDir(temp).filePath(QStringLiteral("player.txt"))), QByteArray("mine"));
        } else {
            QTRY_VERIFY(!QFileInfo::exists(temp));
        }
        QTRY_VERIFY(f.stepReports().contains(181));
        // A successful run leaves neither an error report nor a notice to the player.
        QVERIFY(f.errorReports().isEmpty());
        QCOMPARE(f.notifier->count(), 0);
    }

    // A package whose name begins with "-" is a file to 7-Zip, not a switch.
    void packageNamedLikeASwitch_data()
    {
        // 7-Zip takes "-t" with the text after it as the archive type and "-o" as the output
        // folder, so these names would read as type "zip.7z" and folder ".7z", leaving no archive
        // to unpack.
        QTest::addColumn<QString>("name");
        QTest::newRow("read as the archive type") << "-tzip.7z";
        QTest::newRow("read as the output folder") << "-o.7z";
    }

    void packageNamedLikeASwitch()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        QVERIFY(InstallerTest::makeArchive(dir.filePath(name), {{QStringLiteral("a.txt"), QByteArray("a")}}));
        // The name as 7-Zip sees it: relative to the folder it runs in.
        const QString previous = QDir::currentPath();
        // The guard also restores the folder when a check returns early. It is declared after the
        // temporary folder and so runs before that one is deleted; the process is then no longer
        // inside the folder being removed.
        auto back = qScopeGuard([&previous] { QDir::setCurrent(previous); });
        QVERIFY(QDir::setCurrent(dir.path()));
        // Parent of the job, which therefore goes at the end of the test at the latest.
        QObject owner;
        auto *job = new ExtractionJob(InstallerTest::builtSevenZip(), name, dir.filePath(QStringLiteral("out")),
                                      QString(), &owner);
        // Both outcomes are watched before start(), so neither can be missed.
        QSignalSpy complete(job, &ExtractionJob::complete);
        QSignalSpy failed(job, &ExtractionJob::failed);
        job->start();
        // Waits for either outcome. A failed run then shows at once in the next check instead of
        // after the full 60 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(complete.count() + failed.count() == 1, 60000);
        QCOMPARE(complete.count(), 1);
        QCOMPARE(InstallerTest::readFile(dir.filePath(QStringLiteral("out/a.txt"))), QByteArray("a"));
    }

    void secondRunRescuesTheFirst()
    {
#ifdef Q_OS_WIN
        QSKIP("the failing stand-in for 7-Zip is a shell script");
#endif
        const QString install = f.installPath(QStringLiteral("install"));
        QVERIFY(InstallerTest::makeArchive(QDir(install).filePath(QStringLiteral("temp/game.7z")),
                                           {{QStringLiteral("a.txt"), QByteArray("a")}}));
        loadQueue(install, {{QStringLiteral("game.7z"), QStringLiteral("7z")}});
        // Comes after the package is made and listed, so the script's one failure is left for the
        // installer's own run.
        failFirstRun();

        emit f.installer->extractPackages();
        QTRY_COMPARE_WITH_TIMEOUT(f.installer->GetGameStatus(), GameStatus::Ready, 60000);
        QVERIFY(QFileInfo::exists(QDir(install).filePath(kGameDirName + QStringLiteral("/a.txt"))));
        // The failed first attempt must not show: one closing step 181 for both runs together, and
        // no error report.
        QTRY_COMPARE(f.stepReports().count(181), 1);
        QVERIFY(f.errorReports().isEmpty());
    }

    void failedRuns_data()
    {
        QTest::addColumn<QString>("damage"); // "truncated", "not executable", "no archive task"
        QTest::newRow("truncated archive") << "truncated";
        QTest::newRow("7-Zip not executable") << "not executable";
        QTest::newRow("no archive in the queue") << "no archive task";
    }

    void failedRuns()
    {
        QFETCH(QString, damage);
        const QString install = f.installPath(QStringLiteral("install"));
        const QString package = QDir(install).filePath(QStringLiteral("temp/game.7z"));
        // Random content keeps the archive large, so cutting it in half below really removes
        // packed data.
        QVERIFY(InstallerTest::makeArchive(package, {{QStringLiteral("big.bin"), TestFiles::randomBytes(200000, 3)}}));
        if (damage == QLatin1String("truncated")) {
            QFile file(package);
            // Cut before loadQueue() takes the digest: the list then describes the damaged file,
            // and the package fails in 7-Zip and not in a comparison with the list.
            QVERIFY(file.resize(file.size() / 2));
        }
        if (damage == QLatin1String("not executable")) {
            const QString sevenZip = f.launcherPath(InstallerTest::sevenZipName());
            QFile::remove(sevenZip);
            // The file must exist, since a missing 7-Zip is a different error with its own step
            // and code, tested in unpackerMissing(). Here it is there but cannot be started.
            QVERIFY(InstallerTest::writeFile(sevenZip, "not a program"));
            QFile::setPermissions(sevenZip, QFile::ReadOwner | QFile::WriteOwner);
        }
        // With "None" as the type of the only package, the queue is not empty but holds nothing to
        // unpack.
        loadQueue(install, {{QStringLiteral("game.7z"),
                             damage == QLatin1String("no archive task") ? QStringLiteral("None") : QStringLiteral("7z")}});

        emit f.installer->extractPackages();
        QTRY_COMPARE_WITH_TIMEOUT(f.installer->GetGameStatus(), GameStatus::NotInstalled, 60000);

        const auto reports = f.errorReports();
        // Two attempts give one report, sent once the last of them has failed.
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports[0].step, 181);
        QCOMPARE(reports[0].code, 12);
        QVERIFY2(reports[0].text.contains(QStringLiteral("Failed to extract after 2 attempts.")), qPrintable(reports[0].text));
        // Without an archive the path in the report is empty, so the comma follows the colon and
        // blank directly.
        if (damage == QLatin1String("no archive task")) {
            QVERIFY(reports[0].text.contains(QStringLiteral("Package path: , ")));
        } else {
            const DownloadTask task = f.installer->downloadTasks().first();
            // The doubled backslash is meant: the report's text holds a backslash and an "n", not
            // a line break.
            QVERIFY(reports[0].text.contains(QStringLiteral("Packages info:\\nPackage: %1, MD5: %2\\n").arg(task.url, task.md5)));
        }
        // The player too is told once, not once per attempt.
        QCOMPARE(f.notifier->count(), 1);
        QCOMPARE(f.notifier->notices()[0].title, QStringLiteral("提示"));
        QCOMPARE(f.notifier->notices()[0].text, QStringLiteral("解压失败，遇到未知错误，请重新下载"));
        QVERIFY(QFileInfo::exists(package)); // the download stays for a retry
    }

    void unpackerMissing()
    {
        QFile::remove(f.launcherPath(InstallerTest::sevenZipName()));
        const QString install = f.installPath(QStringLiteral("install"));
        QVERIFY(InstallerTest::makeArchive(QDir(install).filePath(QStringLiteral("temp/game.7z")),
                                           {{QStringLiteral("a.txt"), QByteArray("a")}}));
        loadQueue(install, {{QStringLiteral("game.7z"), QStringLiteral("7z")}});

        emit f.installer->extractPackages();
        // This and the checks below do not wait: status, report and notice are all in place when
        // the emit returns, as no 7-Zip process has to be awaited.
        QCOMPARE(f.installer->GetGameStatus(), GameStatus::Extracting);
        const auto reports = f.errorReports();
        QCOMPARE(reports.size(), 1);
        // Step 180 with code 28 sets this apart from a run that failed, which reports step 181
        // with code 12.
        QCOMPARE(reports[0].step, 180);
        QCOMPARE(reports[0].code, 28);
        QVERIFY(reports[0].text.contains(f.launcherPath(InstallerTest::sevenZipName())));
        QCOMPARE(f.notifier->count(), 1);
        QCOMPARE(f.notifier->notices()[0].text, QStringLiteral("启动器不完整，请卸载并重新安装启动器！"));
    }

    // A staging folder left by a cut extraction holds a part of some package:
    // the next extraction waits for its removal, so nothing of it ends in the game.
    void extractionWaitsForALeftoverStagingFolder()
    {
        const QString install = f.installPath(QStringLiteral("install"));
        const QString game = QDir(install).filePath(kGameDirName);
        // The new game is unpacked into this folder beside the installed one and later renamed, so
        // a stale file in it would move into the game.
        const QString staging = QDir(install).filePath(kGameDirName + QStringLiteral(".new"));
        QVERIFY(InstallerTest::writeFile(QDir(game).filePath(QStringLiteral("old/f.txt")), "old"));
        QVERIFY(InstallerTest::writeFile(QDir(staging).filePath(QStringLiteral("stale.txt")), "stale"));
        QVERIFY(InstallerTest::makeArchive(QDir(install).filePath(QStringLiteral("temp/game.7z")),
                                           {{QStringLiteral("new.txt"), QByteArray("new")}}));
        loadQueue(install, {{QStringLiteral("game.7z"), QStringLiteral("7z")}});
        f.store->SetValue(kCurrentGameVersion, QStringLiteral("1"));

        // The removal is held until the test lets it go, however fast the disk.
        QSemaphore gate;
        // A check that fails while the removal is held returns early; the guard then lets the
        // waiting removal go on. It is declared after the semaphore and so runs while that still
        // exists.
        auto release = qScopeGuard([&gate] { gate.release(); });
        // The acquire() blocks its thread until the test releases the semaphore further down, so
        // the installer has to call this away from the test's thread. Called on it, the emit below
        // would not return.
        f.installer->setFolderRemoval([&gate](const QString &folder) {
            gate.acquire();
            QDir(folder).removeRecursively();
        });
        emit f.installer->extractPackages();
        QCOMPARE(f.installer->GetGameStatus(), GameStatus::Extracting);
        QVERIFY(f.installer->isRemovingGameFolder());
        // Nothing unpacks into a folder that is still being removed.
        QVERIFY(f.installer->findChildren<ExtractionJob *>().isEmpty());

        // From here on the permits are given out by hand, so the guard is not to add one of its
        // own.
        release.dismiss();
        // Each removal takes one permit. With a single one the staging folder would go and the
        // game would install, but the ".old" folder would stay and the check for it below would
        // time out.
        gate.release(2); // the staging folder, then the replaced game
        QTRY_COMPARE_WITH_TIMEOUT(f.installer->GetGameStatus(), GameStatus::Ready, 60000);
        QCOMPARE(InstallerTest::readFile(QDir(game).filePath(QStringLiteral("new.txt"))), QByteArray("new"));
        QVERIFY(!QFileInfo::exists(QDir(game).filePath(QStringLiteral("stale.txt"))));
        QVERIFY(!QFileInfo::exists(QDir(game).filePath(QStringLiteral("old"))));
        QTRY_VERIFY(!QFileInfo::exists(QDir(install).filePath(kGameDirName + QStringLiteral(".old"))));
        // Gone because the rename turned it into the game folder, after the stale one had been
        // removed and a new one unpacked.
        QVERIFY(!QFileInfo::exists(staging));
    }

    void extractionAskedForTwiceRunsOnce()
    {
        const QString install = f.installPath(QStringLiteral("install"));
        QVERIFY(InstallerTest::makeArchive(QDir(install).filePath(QStringLiteral("temp/game.7z")),
                                           {{QStringLiteral("a.txt"), QByteArray("a")}}));
        loadQueue(install, {{QStringLiteral("game.7z"), QStringLiteral("7z")}});
        QSignalSpy statuses(f.installer.get(), &GameInstaller::gameStatusChange);

        emit f.installer->extractPackages();
        // Arrives while the first extraction is still running, as no event loop has turned in
        // between, and must be ignored.
        emit f.installer->extractPackages();
        QCOMPARE(f.installer->findChildren<ExtractionJob *>().size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(f.installer->GetGameStatus(), GameStatus::Ready, 60000);
        QCOMPARE(extractionStarts(statuses), 1);
        QTRY_COMPARE(f.stepReports().count(181), 1);
        // One step 180 beside one step 181: the second request did not even begin an extraction of
        // its own.
        QCOMPARE(f.stepReports().count(180), 1);

        // A later request, once that one has ended, extracts again (after the
        // installed game's removal).
        QTRY_VERIFY(!QFileInfo::exists(QDir(install).filePath(QStringLiteral("temp"))));
        // Made only once "temp" is gone. The cleanup after the first extraction deletes files of
        // this very name and could otherwise take the new package with it.
        QVERIFY(InstallerTest::makeArchive(QDir(install).filePath(QStringLiteral("temp/game.7z")),
                                           {{QStringLiteral("a.txt"), QByteArray("a")}}));
        emit f.installer->extractPackages();
        emit f.installer->extractPackages();
        // The second start is awaited first: the status may still be Ready from the first
        // extraction, and waiting for Ready alone could pass before anything has happened.
        QTRY_COMPARE_WITH_TIMEOUT(extractionStarts(statuses), 2, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(f.installer->GetGameStatus(), GameStatus::Ready, 60000);
    }

    void resumeDuringTheLastDigestExtractsOnce()
    {
        const QString install = f.installPath(QStringLiteral("install"));
        const QByteArray archive = archiveBytes({{QStringLiteral("game.bin"), TestFiles::randomBytes(300000, 4)}});
        QVERIFY(!archive.isEmpty());
        // Not in "temp" but served, so this goes through a real download with the digest completed
        // at its end.
        publish(install, {{QStringLiteral("game.7z"), archive, QStringLiteral("7z"), false, true}});
        MultithreadedDownloader *downloader = f.installer->downloader();
        auto *writer = downloader->findChild<MultithreadedDownloaderWriter *>();
        QVERIFY(writer);
        QSignalSpy statuses(f.installer.get(), &GameInstaller::gameStatusChange);
        QSignalSpy finished(downloader, &MultithreadedDownloader::downloadFinished);

        // The last file is in and its digest is being completed: the download
        // still shows running. The player pauses and resumes exactly then, once
        // the digest is ready but before its result has reached the GUI thread
        // (the file's mission goes once the file is in).
        bool resumed = false;
        // Everything captured by reference is declared before the watcher and so outlives it.
        MissionGone watch(downloader, [&] {
            // Other children may go earlier, so the callback waits until all bytes are in, and it
            // acts only once.
            if (resumed || downloader->bytesReceived() != archive.size())
                return;
            // Set before pausing and resuming, since these may remove children of the downloader
            // as well and bring the callback in again.
            resumed = true;
            QCOMPARE(f.installer->GetGameStatus(), GameStatus::Downloading);
            QVERIFY(writer->waitForIdle(30000));
            f.installer->PauseDownload();
            f.installer->ReStartDownload();
        });

        f.installer->SetGameStatus(GameStatus::Downloading);
        QCOMPARE(f.installer->DownloadGame(GameInstaller::Outcome()), ErrorCode::Success);
        QTRY_COMPARE_WITH_TIMEOUT(f.installer->GetGameStatus(), GameStatus::Ready, 60000);
        // Proves that the pause and resume took place. Without it the test would also pass if the
        // callback had not found its moment.
        QVERIFY(resumed);
        QCOMPARE(extractionStarts(statuses), 1);
        // The digest's own result, which arrived after the resume, ended the download once.
        QCOMPARE(finished.count(), 1);
        QTRY_COMPARE(f.stepReports().count(181), 1);
        QCOMPARE(f.stepReports().count(180), 1);
        // The file was fetched once (by one GET, which served as its probe), not again for the resume.
        QCOMPARE(f.server->requests(kCdnPath + QStringLiteral("v1/game.7z")).size(), 1);
    }

    void failedExtractionKeepsVerifiedPackages()
    {
#ifdef Q_OS_WIN
        QSKIP("the failing stand-in for 7-Zip is a shell script");
#endif
        const QString install = f.installPath(QStringLiteral("install"));
        const QByteArray archive = archiveBytes({{QStringLiteral("a.txt"), QByteArray("a")}});
        QVERIFY(!archive.isEmpty());
        // The archive was downloaded and verified; the extra file never arrived.
        publish(install, {{QStringLiteral("extra.dat"), QByteArray("extra"), QStringLiteral("None"), false, true},
                          {QStringLiteral("game.7z"), archive, QStringLiteral("7z"), true, false}});
        failWhileBroken();
        // Emitted directly, past the download, so the extraction runs although one listed file is
        // missing.
        emit f.installer->extractPackages();
        QTRY_COMPARE_WITH_TIMEOUT(f.installer->GetGameStatus(), GameStatus::NotInstalled, 60000);
        QCOMPARE(f.notifier->count(), 1);
        const QString package = f.installPath(QStringLiteral("install/temp/game.7z"));
        // Compared byte for byte: the failed extraction must leave the package as it was, or it
        // would no longer match its digest.
        QCOMPARE(InstallerTest::readFile(package), archive);

        // The player presses the main button again: what is verified stays, only
        // the missing file is fetched, then the extraction follows.
        QVERIFY(QFile::remove(f.launcherPath(QStringLiteral("broken"))));
        f.installer->SetGameStatus(GameStatus::Downloading);
        QCOMPARE(f.installer->DownloadGame(GameInstaller::Outcome()), ErrorCode::Success);
        QTRY_COMPARE_WITH_TIMEOUT(f.installer->GetGameStatus(), GameStatus::Ready, 60000);
        QVERIFY(f.server->requests(kCdnPath + QStringLiteral("v1/game.7z")).isEmpty());
        // The missing file was asked for, so the download did run and skipped only what was
        // already there.
        QVERIFY(!f.server->requests(kCdnPath + QStringLiteral("v1/extra.dat")).isEmpty());
        QCOMPARE(InstallerTest::readFile(QDir(install).filePath(kGameDirName + QStringLiteral("/a.txt"))),
                 QByteArray("a"));
        QCOMPARE(f.value(kCurrentGameVersion), QStringLiteral("2"));
    }

    // Verified packages that do not unpack are the publisher's mistake: once
    // it republishes, the player's next press reads the list again and
    // installs the new package, without a restart of the launcher.
    void pressAfterAFailedExtractionReadsTheListAgain()
    {
        const QString install = f.installPath(QStringLiteral("install"));
        // Its digest is the list's, but it is no archive.
        publish(install, {{QStringLiteral("game.7z"), QByteArray(2000, 'z'), QStringLiteral("7z"), true, true}});
        emit f.installer->extractPackages();
        QTRY_COMPARE_WITH_TIMEOUT(f.installer->GetGameStatus(), GameStatus::NotInstalled, 60000);

        const QByteArray archive = archiveBytes({{QStringLiteral("a.txt"), QByteArray("mended")}});
        QVERIFY(!archive.isEmpty());
        f.server->setContent(kCdnPath + QStringLiteral("v1/mended.7z"), archive);
        // Replaces the list on the server only. The test does not load it, so version 3 and the
        // new file name can reach the installer only if DownloadGame() reads the list again.
        f.server->setJson(kCdnPath + QStringLiteral("Package.json"),
                          "{\"full_package_list\": [{\"unpack_size\": 100, \"game_version\": 3, \"startup_exe_md5\": "
                          "\"aa\", \"sub_package_list\": [{\"unpack_type\": \"7z\", \"md5\": \""
                              + QCryptographicHash::hash(archive, QCryptographicHash::Md5).toHex()
                              + "\", \"file_size\": " + QByteArray::number(archive.size())
                              + ", \"sub_package_path\": \"v1/mended.7z\"}]}]}");
        f.installer->SetGameStatus(GameStatus::Downloading);
        QCOMPARE(f.installer->DownloadGame(GameInstaller::Outcome()), ErrorCode::Success);
        QTRY_COMPARE_WITH_TIMEOUT(f.installer->GetGameStatus(), GameStatus::Ready, 60000);
        QCOMPARE(InstallerTest::readFile(QDir(install).filePath(kGameDirName + QStringLiteral("/a.txt"))),
                 QByteArray("mended"));
        QCOMPARE(f.value(kCurrentGameVersion), QStringLiteral("3"));
    }

    void pressWithEveryPackageVerifiedOnlyExtracts()
    {
        const QString install = f.installPath(QStringLiteral("install"));
        const QByteArray archive = archiveBytes({{QStringLiteral("a.txt"), QByteArray("a")}});
        // In "temp" but not served, so a needless fetch would fail with a 404 as well as show in
        // the request log.
        publish(install, {{QStringLiteral("game.7z"), archive, QStringLiteral("7z"), true, false}});
        f.installer->SetGameStatus(GameStatus::Downloading);
        QCOMPARE(f.installer->DownloadGame(GameInstaller::Outcome()), ErrorCode::Success);
        QTRY_COMPARE_WITH_TIMEOUT(f.installer->GetGameStatus(), GameStatus::Ready, 60000);
        QVERIFY(f.server->requests(kCdnPath + QStringLiteral("v1/game.7z")).isEmpty());
    }

    // An update whose packages are all in "temp" already: the installed game
    // stays whole in its folder while the new one is unpacked beside it, and
    // gives way only once the new one is whole.
    void updateKeepsTheOldGameUntilTheNewIsWhole()
    {
        const QString install = f.installPath(QStringLiteral("install"));
        const QString game = QDir(install).filePath(kGameDirName);
        QVERIFY(InstallerTest::writeFile(QDir(game).filePath(QStringLiteral("old/f.txt")), "old"));
        const QByteArray archive = archiveBytes({{QStringLiteral("new.txt"), QByteArray("new")}});
        publish(install, {{QStringLiteral("game.7z"), archive, QStringLiteral("7z"), true, false}});
        f.store->SetValue(kCurrentGameVersion, QStringLiteral("1"));
        QStringList seenAtRenames;
        // Records what lies on the disk just before each rename and then carries it out. The
        // result is handed back, so the installer goes on as with its own rename.
        f.installer->setFolderRename([&](const QString &from, const QString &to) {
            seenAtRenames << QStringLiteral("%1 -> %2: old %3, new %4")
                                 .arg(QFileInfo(from).fileName(), QFileInfo(to).fileName(),
                                      InstallerTest::readFile(QDir(game).filePath(QStringLiteral("old/f.txt"))),
                                      InstallerTest::readFile(QDir(install).filePath(
                                          kGameDirName + QStringLiteral(".new/new.txt"))));
            return QDir().rename(from, to);
        });

        QSignalSpy statuses(f.installer.get(), &GameInstaller::gameStatusChange);
        QCOMPARE(f.installer->DownloadGame(GameInstaller::Outcome()), ErrorCode::Success);
        QTRY_COMPARE_WITH_TIMEOUT(f.installer->GetGameStatus(), GameStatus::Ready, 60000);
        // Unpacked, not taken over: Extracting came before Ready. (Polling
        // for Extracting would miss a short extraction, or give up while the
        // packages are still being checked.)
        QVERIFY(statuses.size() >= 2);
        QCOMPARE(statuses.at(statuses.size() - 2).value(0).value<GameStatus>(), GameStatus::Extracting);
        // At the first rename both games are whole: "old old" is the label and the file's content.
        // At the second the old game has already moved away, its file reads as empty and nothing
        // stands between "old" and the comma. The folder names are written out here, so a change
        // of kGameDirName has to be made in these strings too.
        QCOMPARE(seenAtRenames, (QStringList{QStringLiteral("Quarlo -> Quarlo.old: old old, new new"),
                                             QStringLiteral("Quarlo.new -> Quarlo: old , new new")}));
        QCOMPARE(InstallerTest::readFile(QDir(game).filePath(QStringLiteral("new.txt"))), QByteArray("new"));
        QVERIFY(!QFileInfo::exists(QDir(game).filePath(QStringLiteral("old"))));
        QTRY_VERIFY(!QFileInfo::exists(QDir(install).filePath(kGameDirName + QStringLiteral(".old"))));
        QCOMPARE(f.value(kCurrentGameVersion), QStringLiteral("2"));
    }

    // The settings window moves the install folder with its download folder and
    // stores the new place itself: the verified packages are found there, not
    // fetched again into the old place.
    void packagesMovedWithTheInstallFolderAreFound()
    {
        const QString before = f.installPath(QStringLiteral("before"));
        const QString after = f.installPath(QStringLiteral("after"));
        const QByteArray archive = archiveBytes({{QStringLiteral("a.txt"), QByteArray("a")}});
        // Served this time, so a wrong second download would succeed and be caught by the request
        // log below.
        publish(before, {{QStringLiteral("game.7z"), archive, QStringLiteral("7z"), true, true}});
        QVERIFY(QDir().mkpath(after));
        // Moves only the download folder. The loaded queue was built for the old place, and the
        // installer is told of the new one through the store alone.
        QVERIFY(QDir().rename(QDir(before).filePath(QStringLiteral("temp")), QDir(after).filePath(QStringLiteral("temp"))));
        f.store->SetValue(kGameInstallDir, after);

        f.installer->SetGameStatus(GameStatus::Downloading);
        QCOMPARE(f.installer->DownloadGame(GameInstaller::Outcome()), ErrorCode::Success);
        QTRY_COMPARE_WITH_TIMEOUT(f.installer->GetGameStatus(), GameStatus::Ready, 60000);
        QVERIFY(f.server->requests(kCdnPath + QStringLiteral("v1/game.7z")).isEmpty());
        QCOMPARE(InstallerTest::readFile(QDir(after).filePath(kGameDirName + QStringLiteral("/a.txt"))), QByteArray("a"));
        // The old place must not come back either, as it would if the queue's former paths were
        // still used for writing.
        QVERIFY(!QFileInfo::exists(QDir(before).filePath(QStringLiteral("temp"))));
    }

    void recordsTheVersionOfTheExtractedPackage()
    {
        // Two versions are in play: 2 from the loaded list, whose package is unpacked, and 5 as
        // the newest one known. Recording 5 after the extraction would hide the update that is
        // still due.
        const QString install = f.installPath(QStringLiteral("install"));
        QVERIFY(InstallerTest::makeArchive(QDir(install).filePath(QStringLiteral("temp/game.7z")),
                                           {{QStringLiteral("a.txt"), QByteArray("a")}}));
        loadQueue(install, {{QStringLiteral("game.7z"), QStringLiteral("7z")}}); // version 2
        // The manifest changed during the download: a version request learnt of 5.
        f.store->SetValue(kNewGameVersion, QStringLiteral("5"));

        emit f.installer->extractPackages();
        QTRY_COMPARE_WITH_TIMEOUT(f.installer->GetGameStatus(), GameStatus::Ready, 60000);
        QCOMPARE(f.value(kCurrentGameVersion), QStringLiteral("2"));
        QCOMPARE(f.value(kNewGameVersion), QStringLiteral("5")); // so the update is still offered
    }
};

// The tests need an event loop for polling, signals and processes but no windows, so a main
// without GUI is enough. The include after it brings in the generated code for the Q_OBJECT class,
// which is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(ExtractionTest)
#include "tst_extraction.moc"
